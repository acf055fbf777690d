#pragma once
// The tracker's state, and the one record the page and the status item render.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/records.h"
#include "state/settings.h"

namespace tq {

enum class Phase { kLoading, kSignedOut, kNeedsPolicy, kReady, kRunning, kRecovery };
std::string_view phase_text(Phase p);

struct RunningInfo {
  std::string entry_id;
  std::string project_id;
  std::string project_name;  // empty when unknown
  int64_t started_at_ms = 0;  // server time
  bool operator==(const RunningInfo&) const = default;
};

struct RecoveryInfo {
  std::string entry_id;
  std::string project_name;
  int64_t started_at_ms = 0;
  int64_t duration_seconds = 0;
  bool this_device = false;
  bool operator==(const RecoveryInfo&) const = default;
};

// Who replaces the installed copy: the agent itself (a per-user directory, "Restart to
// update") or the system's package manager (updates come through its software updates).
enum class InstallManager { kSelf, kPackage };
const char* install_manager_name(InstallManager m);  // "self", "package"

struct UpdateInfo {
  std::string version;
  bool installing = false;
  InstallManager managed_by = InstallManager::kSelf;
  bool operator==(const UpdateInfo&) const = default;
};

struct LastShot {
  std::optional<std::string> id;
  int64_t at_ms = 0;  // local clock when written
  std::string status;
  std::optional<int64_t> deletable_until_ms;
  bool operator==(const LastShot&) const = default;
};

struct PendingIdle {
  std::string entry_id;
  int64_t from_ms = 0;  // server time
  int64_t to_ms = 0;
  bool operator==(const PendingIdle&) const = default;
};

struct Snapshot {
  Phase phase = Phase::kLoading;
  std::optional<Me> user;
  std::optional<Policy> policy;
  std::optional<RunningInfo> running;
  std::optional<RecoveryInfo> recovery;
  std::vector<Project> projects;
  int64_t today_seconds = 0;
  int64_t week_seconds = 0;
  int64_t totals_at_ms = 0;
  int64_t server_offset_ms = 0;
  bool online = true;
  std::optional<std::string> notice;
  std::optional<UpdateInfo> update;
  std::string app_url;
  std::string version;
  std::string platform;
  Settings settings;
  uint64_t queued_manual = 0;
  std::optional<LastShot> last_shot;
  bool screen_permission = false;
  std::optional<PendingIdle> pending_idle;
  bool operator==(const Snapshot&) const = default;
};

ojson to_json(const RunningInfo& r);
ojson to_json(const RecoveryInfo& r);
ojson to_json(const UpdateInfo& u);
ojson to_json(const LastShot& s);
ojson to_json(const PendingIdle& p);
// All 21 keys in their fixed order, null ones included.
ojson to_json(const Snapshot& s);

}  // namespace tq

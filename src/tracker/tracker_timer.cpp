// Starting, stopping and switching the running entry, and pinning projects.
#include "api/endpoints.h"
#include "tracker/tracker.h"
#include "util/rfc3339.h"
#include "util/uuid.h"

namespace tq {
namespace {
constexpr int kAttempts = 3;
constexpr const char* kStartUnreachable =
    "Can't reach the server, so the timer didn't start. Check your connection and try again.";
constexpr const char* kStoppedOffline = "Stopped while offline. Your offline time will sync when you reconnect.";
}  // namespace

template <typename Attempt>
auto Tracker::with_retries(Attempt attempt) -> decltype(attempt()) {
  // Attempts that cannot reach the server are each followed by a wait of 1, 2, then 4 s.
  auto r = attempt();
  for (int i = 1; !r && r.error().is_network(); ++i) {
    if (!services_.clock.sleep_for(Seconds(1 << (i - 1)), stop_.get_token())) break;
    if (i == kAttempts) break;
    r = attempt();
  }
  return r;
}

ApiResult<Entry> Tracker::stop_request(const std::string& entry_id, StopAt at) {
  const std::string key = new_uuid_v4();
  return with_retries([&] { return endpoints::stop_entry(api_, entry_id, at, key); });
}

std::optional<std::string> Tracker::start_request(const std::string& project_id) {
  const StartRequest body{project_id, format_rfc3339(services_.clock.now())};
  const std::string key = new_uuid_v4();
  auto r = with_retries([&] { return endpoints::start_entry(api_, body, key); });
  if (!r) {
    note_failure(r.error());
    if (r.error().is_network()) return std::string(kStartUnreachable);
    if (r.error().is_rejected("timer_running")) open_entry_check();
    return r.error().display_text();
  }
  reset_activity();
  const Entry& entry = *r;
  const int64_t now_ms = services_.clock.now_ms();
  edit([&](Snapshot& s) {
    std::string name;
    for (const Project& p : s.projects)
      if (p.id == project_id) name = p.name;
    s.running = RunningInfo{entry.id, entry.project_id, name, parse_rfc3339_ms(entry.started_at, now_ms)};
    s.recovery.reset();
    s.phase = Phase::kRunning;
    s.online = true;
    s.notice.reset();
  });
  return std::nullopt;
}

std::optional<std::string> Tracker::start_timer(const std::string& project_id) {
  std::lock_guard op(op_lock_);
  if (phase() == Phase::kRunning) return std::string("The timer is already running.");
  return start_request(project_id);
}

std::optional<std::string> Tracker::stop_timer() {
  std::lock_guard op(op_lock_);
  const std::optional<RunningInfo> run = running();
  if (!run) return std::nullopt;
  auto r = stop_request(run->entry_id, StopAt::kNow);
  if (r) {
    edit([&](Snapshot& s) {
      s.running.reset();
      s.phase = Phase::kReady;
      s.online = true;
    });
    refresh_totals();
    return std::nullopt;
  }
  if (!r.error().is_network()) {
    note_failure(r.error());
    return r.error().display_text();
  }
  // The server is out of reach: end the entry here and let the offline sync tell it later.
  std::optional<OfflineBuffer> current = offline_buffer();
  OfflineBuffer buffer = current && current->entry_id == run->entry_id ? *current : OfflineBuffer{run->entry_id, {}, {}};
  buffer.heartbeats.push_back(take_activity_sample(run->entry_id));
  buffer.stopped_at = format_rfc3339(services_.clock.now());
  write_buffer(buffer);
  reset_activity();
  edit([&](Snapshot& s) {
    s.running.reset();
    s.phase = Phase::kReady;
    s.online = false;
    s.notice = kStoppedOffline;
  });
  return std::nullopt;
}

std::optional<std::string> Tracker::switch_project(const std::string& project_id) {
  std::lock_guard op(op_lock_);
  const std::optional<RunningInfo> run = running();
  if (run && run->project_id == project_id) return std::nullopt;
  if (run) {
    auto r = stop_request(run->entry_id, StopAt::kNow);
    if (!r) {
      note_failure(r.error());
      return r.error().display_text();
    }
    edit([&](Snapshot& s) {
      s.running.reset();
      s.phase = Phase::kReady;
    });
  }
  auto started = start_request(project_id);
  refresh_totals();
  return started;
}

std::optional<std::string> Tracker::set_pinned(const std::string& project_id, bool pinned) {
  auto r = pinned ? endpoints::pin_project(api_, project_id) : endpoints::unpin_project(api_, project_id);
  if (!r) return r.error().display_text();
  if (auto reloaded = reload_projects(); !reloaded) return reloaded.error().display_text();
  return std::nullopt;
}

void Tracker::stop_locally(const std::string& entry_id, const std::string& notice) {
  {
    std::optional<RunningInfo> run = running();
    if (!run || run->entry_id != entry_id) return;
  }
  reset_activity();
  edit_if([&](Snapshot& s) {
    if (!s.running || s.running->entry_id != entry_id) return false;
    s.running.reset();
    s.phase = Phase::kReady;
    s.notice = notice;
    return true;
  });
}

}  // namespace tq

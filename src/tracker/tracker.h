#pragma once
// The one holder of the agent's business state. The state is the Snapshot the page
// renders: every operation edits it under `state_m_`, copies it, releases the lock and
// only then hands the copy to the sink.
//
// Locks: `state_m_` and the side-store locks are short-held and never held across a
// request, a sleep or the sink; no operation holds two of them at once. `op_lock_` is held
// across the requests of the operations that change who is signed in or which entry is
// open.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <map>

#include "activity/activity.h"
#include "api/api_client.h"
#include "platform/input_monitor.h"
#include "platform/login_item.h"
#include "platform/notifier.h"
#include "platform/screen_source.h"
#include "platform/session_store.h"
#include "platform/system_info.h"
#include "queue/manual_queue.h"
#include "util/result.h"
#include "tracker/offline_buffer.h"
#include "tracker/snapshot.h"
#include "util/clock.h"

namespace tq {

struct TrackerConfig {
  std::filesystem::path settings_path;  // its siblings hold the offline buffer and the queue
  ApiConfig api;
  std::string app_url;  // dashboard origin
  std::string version;
  std::string platform;  // operating-system name reported to the page and the server
};

// Platform services the tracker borrows; they outlive it.
struct TrackerServices {
  Clock& clock;
  ScreenSource& screen;
  LoginItem& login_item;
  SessionStore& session_store;
  Notifier& notifier;
  SystemInfo& system_info;
  InputMonitor& input;
};

// What the tracker asks of the app shell; set once by the shell before tasks start.
struct ShellHooks {
  // Opens the main window on a view ("idle" after an idle span); posted to the main thread.
  std::function<void(const std::string& view)> open_main_window;
};

using SnapshotSink = std::function<void(const Snapshot&)>;

class Tracker {
 public:
  // Loads settings.json, manual_queue.json and offline_heartbeats.json (missing or damaged
  // files count as empty) and builds the initial snapshot. Emits nothing.
  Tracker(TrackerConfig config, TrackerServices services, SnapshotSink sink);
  Tracker(const Tracker&) = delete;
  Tracker& operator=(const Tracker&) = delete;

  // Accessors: each copies under the state lock.
  Snapshot snapshot() const;  // with the current server offset
  Phase phase() const;
  std::optional<RunningInfo> running() const;
  std::optional<RecoveryInfo> recovery() const;
  Settings settings() const;
  // The rules of a listed project, or the defaults when it is not listed.
  ProjectRules project_rules(std::string_view project_id) const;

  // Setters; each emits once (set_online and set_screen_permission only on a change).
  void set_notice(std::optional<std::string> text);
  void dismiss_notice() { set_notice(std::nullopt); }
  void set_online(bool online);
  void set_screen_permission(bool allowed);
  void set_update(std::string version, bool installing);
  void set_last_shot(LastShot shot);
  // "autostart" (through the login item first), "menu_bar_seconds" or
  // "show_zero_when_stopped": sets it, saves settings.json and emits. Returns the error
  // text ("Unknown setting" or the login item's failure) when nothing changed.
  std::optional<std::string> set_preference(std::string_view key, bool value);
  // Stores the running entry's id (or null) as the entry to resume after an update restart.
  void remember_running_entry_for_restart();

  // --- Session: sign-in, bootstrap, refresh (tracker_session.cpp) ---
  // True when finished, false when it must be retried later.
  bool bootstrap();
  std::optional<std::string> sign_in(const std::string& email, const std::string& password);
  std::optional<std::string> accept_policy();
  void sign_out();
  std::optional<std::string> refresh_data();
  // The page's authenticated pass-through: the server's JSON answer or the error text.
  Result<nlohmann::json, std::string> pass_through(const std::string& method, const std::string& path,
                                                   const std::optional<nlohmann::json>& body);
  // Bookkeeping after a failed request: offline, signed out, or back online.
  void note_failure(const ApiError& e);
  void go_signed_out(std::optional<std::string> notice);

  // Day and week totals in the system's time zone ("UTC" when it is unknown, empty or
  // longer than 64 bytes). On success sets today_seconds, week_seconds and totals_at_ms
  // and emits; on failure returns the error and leaves the state untouched.
  Result<void, ApiError> refresh_totals();
  // Marks the one-time login-item registration done; saves and emits.
  void set_autostart_initialized();

  // --- Timer (tracker_timer.cpp) ---
  std::optional<std::string> start_timer(const std::string& project_id);
  std::optional<std::string> stop_timer();
  std::optional<std::string> switch_project(const std::string& project_id);
  std::optional<std::string> set_pinned(const std::string& project_id, bool pinned);
  // Ends the running entry here when the server reports it closed; nothing when another
  // entry runs by now.
  void stop_locally(const std::string& entry_id, const std::string& notice);

  // --- Heartbeats and offline buffer (tracker_heartbeat.cpp) ---
  void heartbeat_tick();
  // kUnreachable: the buffer stays for a later try (no connection, an ended session, which
  // also signs out, or a 429 "try again later"). Any other answer of the server ends it.
  enum class SyncOutcome { kNothing, kDone, kUnreachable };
  SyncOutcome sync_offline();

  // --- Recovery (tracker_recovery.cpp) ---
  std::optional<std::string> resume_recovered();
  std::optional<std::string> stop_recovered();

  // --- Manual time (tracker_manual.cpp) ---
  // "saved", "pending" or "queued", or the error text.
  Result<std::string, std::string> add_manual_time(const ojson& body);
  // Sends the queued entries oldest first; stops at the first that cannot reach the server,
  // finds the session ended or is asked to wait (429); a refusal drops the entry with a
  // notification.
  void flush_manual_queue();

  // --- Idle (tracker_idle.cpp) ---
  // Keeps (discard false) or discards the pending idle span. Discarding asks the server to
  // take the span off the entry; on failure the span stays pending and the error's display
  // text is returned.
  std::optional<std::string> resolve_idle(bool discard);

  // Cuts short the retry waits of operations in progress; for process exit.
  void shutdown() { stop_.request_stop(); }

  // The emission primitive: runs `change` on the snapshot under the state lock and emits
  // the result. `change` must not block or call back into the tracker. Every snapshot reaches
  // the sink, in the order of the edits; when edits race, the sink may run for this edit on
  // another editing thread, after this call returned.
  void edit(const std::function<void(Snapshot&)>& change);
  // As edit(), but emits only when `change` returns true.
  void edit_if(const std::function<bool(Snapshot&)>& change);

  void set_shell_hooks(ShellHooks hooks) { hooks_ = std::move(hooks); }
  const ShellHooks& shell_hooks() const { return hooks_; }
  const TrackerServices& services() const { return services_; }

  Clock& clock() const { return services_.clock; }
  ApiClient& api() { return api_; }
  ManualQueue& queue() { return queue_; }
  const std::filesystem::path& offline_path() const { return offline_path_; }
  std::optional<OfflineBuffer> offline_buffer() const;
  ClockMutex& op_lock() { return op_lock_; }
  Activity& activity() { return activity_; }

 private:
  struct PendingHeartbeat {
    Heartbeat heartbeat;
    std::string key;  // idempotency key, reused while the same heartbeat is resent
  };

  // The session refresh: user, policy or device, projects, totals and the open entry.
  Result<void, ApiError> session_refresh();
  Result<void, ApiError> register_device();
  Result<void, ApiError> reload_projects();
  // Brings an open entry into the snapshot: adopted, offered for recovery, or none.
  Result<void, ApiError> open_entry_check();
  std::string computer_name();
  // Start and stop requests with their three attempts; REQUIRES: op_lock_ held.
  std::optional<std::string> start_request(const std::string& project_id);
  ApiResult<Entry> stop_request(const std::string& entry_id, StopAt at);
  template <typename Attempt>
  auto with_retries(Attempt attempt) -> decltype(attempt());
  // The offline buffer: disk first, then memory.
  void write_buffer(const std::optional<OfflineBuffer>& buffer);
  void append_to_buffer(const std::string& entry_id, Heartbeat heartbeat);
  Result<SyncOutcome, ApiError> sync_buffer();
  Heartbeat take_activity_sample(const std::string& entry_id);
  void reset_activity();

  // Hands `snapshot`, the state after edit `number`, to the sink in edit order.
  void deliver(uint64_t number, Snapshot snapshot);
  // Saves settings.json while the state lock is held so saves never interleave.
  void save_settings_locked();  // REQUIRES: state_m_ held
  Snapshot copy_locked();        // REQUIRES: state_m_ held

  const TrackerConfig config_;
  TrackerServices services_;
  const SnapshotSink sink_;
  ShellHooks hooks_;
  ApiClient api_;
  ManualQueue queue_;
  const std::filesystem::path offline_path_;

  mutable std::mutex state_m_;
  Snapshot state_;     // GUARDED_BY(state_m_)
  uint64_t edits_ = 0;  // GUARDED_BY(state_m_): numbers the emitted states

  std::mutex emit_m_;  // never held while the sink runs
  std::map<uint64_t, Snapshot> waiting_;  // GUARDED_BY(emit_m_): by edit number
  uint64_t delivered_ = 0;                 // GUARDED_BY(emit_m_): the last number delivered
  bool delivering_ = false;                // GUARDED_BY(emit_m_)

  ClockMutex op_lock_;
  std::stop_source stop_;

  std::mutex pending_m_;
  std::optional<PendingHeartbeat> pending_heartbeat_;  // GUARDED_BY(pending_m_)

  mutable std::mutex offline_m_;
  std::optional<OfflineBuffer> offline_;  // GUARDED_BY(offline_m_)

  Activity activity_;  // the activity baseline, accumulator and idle tracker, each locked
};

}  // namespace tq

#pragma once
// The core, assembled: the state store, the side stores that own their files (settings,
// offline time, manual queue), the API client, and the services, each given only what it
// uses. Tracker owns them and forwards the operations the app's commands, the tasks and
// the tests call; it holds no state of its own.
//
// Locks: the store's and the side stores' locks are short-held leaves, never held across a
// request, a sleep or the sink. `op_lock` is held across the requests of the operations
// that change who is signed in or which entry is open (sign-in, bootstrap, sign-out,
// start, stop, switch, recovery).

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "activity/activity.h"
#include "api/api_client.h"
#include "platform/input_monitor.h"
#include "platform/login_item.h"
#include "platform/notifier.h"
#include "platform/screen_source.h"
#include "platform/session_store.h"
#include "platform/system_info.h"
#include "queue/manual_queue.h"
#include "state/snapshot.h"
#include "state/state_store.h"
#include "tracker/entry_requests.h"
#include "tracker/heartbeat_service.h"
#include "tracker/idle_service.h"
#include "tracker/manual_time_service.h"
#include "tracker/offline_store.h"
#include "tracker/op_error.h"
#include "tracker/recovery_service.h"
#include "tracker/session_service.h"
#include "tracker/settings_store.h"
#include "tracker/timer_service.h"
#include "tracker/totals_service.h"
#include "util/clock.h"

namespace tq {

struct TrackerConfig {
  std::filesystem::path settings_path;  // its siblings hold the offline store and the queue
  ApiConfig api;
  std::string app_url;  // dashboard origin
  std::string version;
  std::string platform;  // operating-system name reported to the page and the server
};

// Platform services the core borrows; they outlive it.
struct TrackerServices {
  Clock& clock;
  ScreenSource& screen;
  LoginItem& login_item;
  SessionStore& session_store;
  Notifier& notifier;
  SystemInfo& system_info;
  InputMonitor& input;
};

class Tracker {
 public:
  // Loads settings.json, manual_queue.json and offline_heartbeats.json (missing or damaged
  // files count as empty) and builds the initial state. Emits nothing.
  Tracker(TrackerConfig config, TrackerServices services, StateSink sink);
  Tracker(const Tracker&) = delete;
  Tracker& operator=(const Tracker&) = delete;

  // Reading.
  Snapshot snapshot() const { return store_.snapshot(); }
  Phase phase() const { return store_.phase(); }
  std::optional<RunningInfo> running() const { return store_.running(); }
  std::optional<RecoveryInfo> recovery() const { return store_.recovery(); }
  Settings settings() const { return settings_.get(); }
  ProjectRules project_rules(std::string_view project_id) const { return store_.project_rules(project_id); }
  // The oldest entry whose time waits for the server.
  std::optional<OfflineBuffer> offline_buffer() const;

  // Session.
  bool bootstrap() { return session_.bootstrap(); }
  OpStatus sign_in(const std::string& email, const std::string& password) { return session_.sign_in(email, password); }
  OpStatus accept_policy() { return session_.accept_policy(); }
  void sign_out() { session_.sign_out(); }
  OpStatus refresh_data() { return session_.refresh_data(); }
  OpStatus set_pinned(const std::string& project_id, bool pinned) { return session_.set_pinned(project_id, pinned); }
  OpResult<nlohmann::json> pass_through(const std::string& method, const std::string& path,
                                        const std::optional<nlohmann::json>& body) {
    return session_.pass_through(method, path, body);
  }
  Result<void, ApiError> refresh_totals() { return totals_.refresh(); }

  // Timer, heartbeats, recovery.
  OpStatus start_timer(const std::string& project_id) { return timer_.start(project_id); }
  OpStatus stop_timer() { return timer_.stop(); }
  void stop_before_quit(Millis limit) { timer_.stop_before_quit(limit); }
  OpStatus switch_project(const std::string& project_id) { return timer_.switch_project(project_id); }
  void heartbeat_tick() { heartbeats_.tick(); }
  using SyncOutcome = HeartbeatService::SyncOutcome;
  SyncOutcome sync_offline() { return heartbeats_.sync_offline(); }
  // Resumes the offered entry and lets the server see it alive at once.
  OpStatus resume_recovered();
  OpStatus stop_recovered() { return recovery_.stop(); }

  // Manual time and idle.
  OpResult<std::string> add_manual_time(const ojson& body) { return manual_.add(body); }
  void flush_manual_queue() { manual_.flush(); }
  OpStatus resolve_idle(bool discard) { return idle_.resolve(discard); }

  // "autostart" (through the login item first), "menu_bar_seconds" or
  // "show_zero_when_stopped". Refused "unknown_setting", or "login_item" with the
  // platform's words, when nothing changed.
  OpStatus set_preference(std::string_view key, bool value);
  void set_notice(std::optional<std::string> text) { store_.notice_changed(std::move(text)); }
  void dismiss_notice() { store_.notice_changed(std::nullopt); }

  // Cuts short the retry waits of operations in progress; for process exit.
  void shutdown() { stop_.request_stop(); }
  // Ends what is under way at once, retries and requests alike: each operation settles
  // as it does without a connection (a stop is kept for the sync, a manual entry is
  // queued, a minute is buffered). For the update restart, which must not cut them off.
  void interrupt() {
    requests_.interrupt();
    api_.cancel_in_flight();
  }

  // The parts, for the app that wires tasks and other modules to them.
  StateStore& store() { return store_; }
  ApiClient& api() { return api_; }
  Clock& clock() const { return services_.clock; }
  SettingsStore& settings_store() { return settings_; }
  OfflineStore& offline() { return offline_; }
  ManualQueue& queue() { return queue_; }
  Activity& activity() { return activity_; }
  TotalsService& totals() { return totals_; }
  ClockMutex& op_lock() { return op_lock_; }

 private:
  const TrackerConfig config_;
  const TrackerServices services_;
  std::stop_source stop_;
  ClockMutex op_lock_;
  ApiClient api_;
  SettingsStore settings_;
  OfflineStore offline_;
  ManualQueue queue_;
  StateStore store_;
  Activity activity_;
  EntryRequests requests_;
  TotalsService totals_;
  RecoveryService recovery_;
  HeartbeatService heartbeats_;
  TimerService timer_;
  SessionService session_;
  ManualTimeService manual_;
  IdleService idle_;
};

}  // namespace tq

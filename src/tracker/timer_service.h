#pragma once
// Starting, stopping and switching the running entry. A stop that cannot reach the server
// ends the entry here and leaves the stop in the offline store for the sync; so do the
// stops of sign-out and quit, whatever keeps them from the server.

#include <optional>
#include <string>

#include "activity/activity.h"
#include "api/api_client.h"
#include "state/state_store.h"
#include "tracker/entry_requests.h"
#include "tracker/heartbeat_service.h"
#include "tracker/offline_store.h"
#include "tracker/op_error.h"
#include "tracker/recovery_service.h"
#include "tracker/totals_service.h"
#include "util/clock.h"

namespace tq {

inline constexpr const char* kStoppedOfflineNotice =
    "Stopped while offline. Your offline time will sync when you reconnect.";

class TimerService {
 public:
  TimerService(ApiClient& api, Clock& clock, StateStore& store, OfflineStore& offline, Activity& activity,
               TotalsService& totals, RecoveryService& recovery, EntryRequests& requests, HeartbeatService& heartbeats,
               ClockMutex& op_lock)
      : api_(api), clock_(clock), store_(store), offline_(offline), activity_(activity), totals_(totals),
        recovery_(recovery), requests_(requests), heartbeats_(heartbeats), op_lock_(op_lock) {}

  // REQUIRES (all three): op_lock not held.
  OpStatus start(const std::string& project_id);
  OpStatus stop();
  OpStatus switch_project(const std::string& project_id);

  // Quitting: the stop gets one attempt of at most `limit` (real time, a renewal it meets
  // included), and whatever the network does the entry ends here; a stop the server did
  // not get waits in the offline store. Work under way is interrupted so the operation
  // lock comes free; after about a second without it the entry ends here regardless. The
  // API client is shut down before the lock is let go, so nothing queued behind the quit
  // sends a request after its stop. REQUIRES: op_lock not held.
  void stop_before_quit(Millis limit);

  // Signing out: the running entry is stopped as any stop is (three attempts, each of at
  // most `attempt_limit`). A stop the server did not get is kept as the user's offline
  // stop and synced at their next sign-in, so the time signed out is never counted.
  // REQUIRES: op_lock held by the caller when `have_lock`; without it (the holder would
  // not let go) the entry ends here at once and its stop waits.
  void end_for_sign_out(bool have_lock, Millis attempt_limit);

 private:
  OpStatus start_locked(const std::string& project_id);  // REQUIRES: op_lock held
  // What the stop's answer means: stopped, refused (the entry runs on), or out of reach
  // (ended here, the stop left for the offline sync).
  OpStatus settle_stop(Generation g, const RunningInfo& run, const std::optional<std::string>& user,
                       const ApiResult<Entry>& answer);
  // After a stop the server took: when minutes of the entry still wait, its stop time is
  // kept with them for the sync.
  void keep_stop_with_waiting_minutes(const std::string& entry_id, const std::optional<std::string>& user);
  // Ends the entry here and keeps its stop for the sync.
  void stop_offline(Generation g, const std::string& entry_id, const std::optional<std::string>& user);
  // Sign-out and quit: the entry ends here whatever the answer; its stop is kept unless the
  // server gave its verdict on the entry.
  void settle_leaving(Generation g, const RunningInfo& run, const std::optional<std::string>& user,
                      const ApiResult<Entry>& answer);

  ApiClient& api_;
  Clock& clock_;
  StateStore& store_;
  OfflineStore& offline_;
  Activity& activity_;
  TotalsService& totals_;
  RecoveryService& recovery_;
  EntryRequests& requests_;
  HeartbeatService& heartbeats_;
  ClockMutex& op_lock_;
};

}  // namespace tq

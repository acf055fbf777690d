#pragma once
// Starting, stopping and switching the running entry. A stop that cannot reach the server
// ends the entry here and leaves the stop in the offline store for the sync.

#include <string>

#include "activity/activity.h"
#include "api/api_client.h"
#include "tracker/entry_requests.h"
#include "tracker/offline_store.h"
#include "tracker/op_error.h"
#include "tracker/recovery_service.h"
#include "tracker/state_store.h"
#include "tracker/totals_service.h"
#include "util/clock.h"

namespace tq {

inline constexpr const char* kStoppedOfflineNotice =
    "Stopped while offline. Your offline time will sync when you reconnect.";

class TimerService {
 public:
  TimerService(ApiClient& api, Clock& clock, StateStore& store, OfflineStore& offline, Activity& activity,
               TotalsService& totals, RecoveryService& recovery, EntryRequests& requests, ClockMutex& op_lock)
      : api_(api), clock_(clock), store_(store), offline_(offline), activity_(activity), totals_(totals),
        recovery_(recovery), requests_(requests), op_lock_(op_lock) {}

  // REQUIRES (all three): op_lock not held.
  OpStatus start(const std::string& project_id);
  OpStatus stop();
  OpStatus switch_project(const std::string& project_id);

  // Quitting: the stop gets one attempt of at most `limit` (real time), and whatever
  // the network does the entry ends here; a stop the server did not get waits in the
  // offline store. Work under way is cancelled so the operation lock comes free; after
  // about a second without it the entry ends here regardless (the process is leaving).
  OpStatus stop_before_quit(Millis limit);

  // Ends the running entry here when it is still `entry_id` (the server closed it); false
  // when another entry runs by now.
  bool stop_locally(Generation g, const std::string& entry_id, std::string notice);

 private:
  OpStatus start_locked(const std::string& project_id);  // REQUIRES: op_lock held
  // What the stop's answer means: stopped, refused (the entry runs on), or out of reach
  // (ended here, the stop left for the offline sync).
  OpStatus settle_stop(Generation g, const std::string& entry_id, const ApiResult<Entry>& answer);
  void stop_offline(Generation g, const std::string& entry_id);

  ApiClient& api_;
  Clock& clock_;
  StateStore& store_;
  OfflineStore& offline_;
  Activity& activity_;
  TotalsService& totals_;
  RecoveryService& recovery_;
  EntryRequests& requests_;
  ClockMutex& op_lock_;
};

}  // namespace tq

#pragma once
// An entry found open at start-up, at sign-in or after a refused start: adopted (the
// entry this computer was running before an update restart), or offered for recovery,
// which the user resumes or stops at its last heartbeat.

#include "api/api_client.h"
#include "state/state_store.h"
#include "tracker/entry_requests.h"
#include "tracker/offline_store.h"
#include "tracker/op_error.h"
#include "tracker/settings_store.h"
#include "tracker/totals_service.h"
#include "util/clock.h"

namespace tq {

class RecoveryService {
 public:
  RecoveryService(ApiClient& api, Clock& clock, StateStore& store, SettingsStore& settings, OfflineStore& offline,
                  TotalsService& totals, EntryRequests& requests, ClockMutex& op_lock)
      : api_(api), clock_(clock), store_(store), settings_(settings), offline_(offline), totals_(totals),
        requests_(requests), op_lock_(op_lock) {}

  // Asks the server for the open entry and says how to show it. Uses up the entry
  // remembered for an update restart, whatever is open. An entry whose stop waits in the
  // offline store counts as closed: the user stopped it, and the sync will say so.
  ApiResult<FoundEntry> check();
  // Makes the offered entry the running one (when the server still has it open).
  // REQUIRES: op_lock not held.
  OpStatus resume();
  // Stops the offered entry at its last heartbeat. REQUIRES: op_lock not held.
  OpStatus stop();

 private:
  ApiClient& api_;
  Clock& clock_;
  StateStore& store_;
  SettingsStore& settings_;
  OfflineStore& offline_;
  TotalsService& totals_;
  EntryRequests& requests_;
  ClockMutex& op_lock_;
};

}  // namespace tq

#pragma once
// The heartbeat every minute, and the sync of the entries whose time waits in the offline
// store: each waiting entry is synced with its own request, oldest first.

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "activity/activity.h"
#include "api/api_client.h"
#include "tracker/offline_store.h"
#include "tracker/state_store.h"
#include "tracker/timer_service.h"
#include "tracker/totals_service.h"
#include "util/clock.h"

namespace tq {

class HeartbeatService {
 public:
  HeartbeatService(ApiClient& api, Clock& clock, StateStore& store, OfflineStore& offline, Activity& activity,
                   TotalsService& totals, TimerService& timer)
      : api_(api), clock_(clock), store_(store), offline_(offline), activity_(activity), totals_(totals),
        timer_(timer) {}

  void tick();
  // kUnreachable: what waits stays for a later try (no connection, an ended session, which
  // also signs out, or a 429 "try again later"). Any other answer of the server ends the
  // time it was asked about.
  enum class SyncOutcome { kNothing, kDone, kUnreachable };
  SyncOutcome sync_offline();

 private:
  struct PendingHeartbeat {
    Heartbeat heartbeat;
    std::string key;  // idempotency key, reused while the same heartbeat is resent
  };
  // What the syncs of one round have to tell the user.
  struct Verdicts {
    std::vector<std::string> notices;
    std::optional<std::string> stop_notice;  // the running entry ends here
    bool refresh_totals = false;
  };

  Result<SyncOutcome, ApiError> sync_all();
  // One entry's sync; an error only when it must wait.
  Result<void, ApiError> sync_one(const OfflineBuffer& buffer, bool still_running, Verdicts& verdicts);
  void tell(Generation g, const std::optional<RunningInfo>& run, Verdicts verdicts);

  ApiClient& api_;
  Clock& clock_;
  StateStore& store_;
  OfflineStore& offline_;
  Activity& activity_;
  TotalsService& totals_;
  TimerService& timer_;

  std::mutex pending_m_;
  std::optional<PendingHeartbeat> pending_;  // GUARDED_BY(pending_m_)
};

}  // namespace tq

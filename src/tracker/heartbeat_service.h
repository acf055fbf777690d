#pragma once
// The heartbeat every minute, and the sync of the entries whose time waits in the offline
// store. One path: ticks and syncs, from whichever task or command, run one at a time, so
// a heartbeat is never taken by two ticks and a sync never removes what another sent.
//
// Each waiting entry is synced on its own: one whose sync must wait holds back only
// itself. The running entry's minute goes out live unless its own earlier minutes still
// wait; then it joins them, so the server always gets an entry's minutes in order.

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "activity/activity.h"
#include "api/api_client.h"
#include "state/state_store.h"
#include "tracker/offline_store.h"
#include "tracker/totals_service.h"
#include "util/clock.h"

namespace tq {

class HeartbeatService {
 public:
  HeartbeatService(ApiClient& api, Clock& clock, StateStore& store, OfflineStore& offline, Activity& activity,
                   TotalsService& totals)
      : api_(api), clock_(clock), store_(store), offline_(offline), activity_(activity), totals_(totals),
        path_m_(clock) {}

  void tick();
  // kUnreachable: something waits for a later try (no connection, an ended session, which
  // also signs out, or a 429 "try again later"). Any other answer of the server ends the
  // time it was asked about.
  enum class SyncOutcome { kNothing, kDone, kUnreachable };
  // Syncs the waiting entries of the signed-in user.
  SyncOutcome sync_offline();
  // Syncs the waiting time of one entry of the signed-in user, as before its stop: the
  // server is told the minutes before it hears the entry has ended.
  void sync_entry(const std::string& entry_id);
  // Syncs the entries of `user_id` that wait with a stop, for a session of generation `g`
  // being loaded (its user is not in the state yet): so that an entry the user stopped is
  // closed before the server is asked what is open.
  void sync_stops(Generation g, const std::string& user_id);

  // Ends the running entry here when it is still `entry_id` in generation `g` (the server
  // closed it); false when another entry runs by now.
  bool stop_locally(Generation g, const std::string& entry_id, std::string notice);

 private:
  struct PendingHeartbeat {
    Heartbeat heartbeat;
    std::string key;  // idempotency key, reused while the same heartbeat is resent
  };
  // What the syncs of one round found.
  struct Round {
    std::vector<std::string> notices;
    std::optional<std::string> stop_notice;  // the running entry ends here
    bool refresh_totals = false;
    bool sent = false;                         // something was answered
    std::optional<ApiError> waits;             // the first failure of an entry that must wait
    bool running_waits = false;                // the running entry's own time waits
    bool session_ended = false;
  };

  // REQUIRES: path_m_ held. Syncs the waiting entries of `user` that `which` picks,
  // oldest first; nothing without a user.
  Round sync_round(Generation g, const std::optional<std::string>& user, const std::optional<RunningInfo>& run,
                   const std::function<bool(const OfflineBuffer&)>& which);
  // Everything of one entry; an error only when it must wait. `still_running`: what the
  // batches say of the entry (it runs here, or waits for the user's choice in recovery).
  Result<void, ApiError> sync_one(const std::string& entry_id, bool runs_here, bool still_running, Round& round);
  // One batch (or a lone stop) and what its answer says; `ends` becomes what ends the
  // running entry here, if this answer ends it.
  Result<void, ApiError> send_batch(const OfflineBuffer& out, bool runs_here, Round& round,
                                    std::optional<std::string>& ends);
  void tell(Generation g, const std::optional<RunningInfo>& run, Round& round);
  // REQUIRES: path_m_ held. The running entry's heartbeat.
  void send_live(Generation g, const RunningInfo& run);
  // Keeps a minute that could not be sent, only while its entry still runs in the same
  // session.
  void buffer_minute(Generation g, const RunningInfo& run, Heartbeat hb);

  ApiClient& api_;
  Clock& clock_;
  StateStore& store_;
  OfflineStore& offline_;
  Activity& activity_;
  TotalsService& totals_;

  ClockMutex path_m_;  // held across a tick or a sync, requests included
  std::mutex pending_m_;
  std::optional<PendingHeartbeat> pending_;  // GUARDED_BY(pending_m_)
};

}  // namespace tq

#pragma once
// Manual time: sent at once, or queued on disk while the server is out of reach and sent
// later, oldest first.

#include <string>

#include "api/api_client.h"
#include "platform/notifier.h"
#include "queue/manual_queue.h"
#include "state/state_store.h"
#include "tracker/op_error.h"
#include "tracker/totals_service.h"
#include "util/clock.h"

namespace tq {

class ManualTimeService {
 public:
  ManualTimeService(ApiClient& api, Clock& clock, StateStore& store, ManualQueue& queue, Notifier& notifier,
                    TotalsService& totals)
      : api_(api), clock_(clock), store_(store), queue_(queue), notifier_(notifier), totals_(totals) {}

  // "saved", "pending" or "queued".
  OpResult<std::string> add(const ojson& body);
  // Sends the queued entries oldest first; stops at the first that cannot reach the server,
  // finds the session ended or is asked to wait (429); a refusal drops the entry with a
  // notification.
  void flush();

 private:
  void publish_count();

  ApiClient& api_;
  Clock& clock_;
  StateStore& store_;
  ManualQueue& queue_;
  Notifier& notifier_;
  TotalsService& totals_;
};

}  // namespace tq

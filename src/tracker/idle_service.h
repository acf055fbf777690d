#pragma once
// Keeping or discarding the pending idle span.

#include "api/api_client.h"
#include "state/state_store.h"
#include "tracker/offline_store.h"
#include "tracker/op_error.h"
#include "tracker/totals_service.h"

namespace tq {

class IdleService {
 public:
  IdleService(ApiClient& api, StateStore& store, OfflineStore& offline, TotalsService& totals)
      : api_(api), store_(store), offline_(offline), totals_(totals) {}

  // Keeps (discard false) or discards the span. Discarding asks the server to take the
  // span off the entry; a refusal leaves the span pending. A request that got no answer
  // may have been applied: the discard is then the user's choice made, kept in the
  // offline store and sent again (same key) until the server answers, so that a later
  // "keep" can never contradict what the server did.
  OpStatus resolve(bool discard);

 private:
  ApiClient& api_;
  StateStore& store_;
  OfflineStore& offline_;
  TotalsService& totals_;
};

}  // namespace tq

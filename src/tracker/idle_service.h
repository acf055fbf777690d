#pragma once
// Keeping or discarding the pending idle span.

#include "api/api_client.h"
#include "tracker/op_error.h"
#include "tracker/state_store.h"
#include "tracker/totals_service.h"

namespace tq {

class IdleService {
 public:
  IdleService(ApiClient& api, StateStore& store, TotalsService& totals) : api_(api), store_(store), totals_(totals) {}

  // Keeps (discard false) or discards the span. Discarding asks the server to take the
  // span off the entry; on failure the span stays pending.
  OpStatus resolve(bool discard);

 private:
  ApiClient& api_;
  StateStore& store_;
  TotalsService& totals_;
};

}  // namespace tq

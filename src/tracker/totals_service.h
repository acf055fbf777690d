#pragma once
// Day and week totals in the system's time zone ("UTC" when it is unknown, empty or
// longer than 64 bytes).

#include "api/api_client.h"
#include "platform/system_info.h"
#include "state/state_store.h"
#include "util/clock.h"

namespace tq {

class TotalsService {
 public:
  TotalsService(ApiClient& api, Clock& clock, SystemInfo& system_info, StateStore& store)
      : api_(api), clock_(clock), system_info_(system_info), store_(store) {}

  ApiResult<Totals> fetch();
  // Fetches and shows them; on failure the state keeps the last totals.
  Result<void, ApiError> refresh();

 private:
  ApiClient& api_;
  Clock& clock_;
  SystemInfo& system_info_;
  StateStore& store_;
};

}  // namespace tq

#pragma once
// The start and stop requests of the timer, recovery and sign-out, with their retries:
// attempts that cannot reach the server are each followed by a wait of 1, 2, then 4 s
// (three attempts in all). Waits end at once when the stop token is triggered.

#include <stop_token>
#include <string>

#include "api/api_client.h"
#include "api/records.h"
#include "util/clock.h"

namespace tq {

class EntryRequests {
 public:
  EntryRequests(ApiClient& api, Clock& clock, std::stop_token stop) : api_(api), clock_(clock), stop_(stop) {}

  ApiResult<Entry> start(const std::string& project_id);
  ApiResult<Entry> stop(const std::string& entry_id, StopAt at);

 private:
  template <typename Attempt>
  auto with_retries(Attempt attempt) -> decltype(attempt());

  ApiClient& api_;
  Clock& clock_;
  const std::stop_token stop_;
};

}  // namespace tq

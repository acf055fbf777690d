#pragma once
// The start and stop requests of the timer, recovery and sign-out, with their retries:
// attempts that cannot reach the server (or are asked to come back later, 429) are each
// followed by a wait of 1, 2, then 4 s (three attempts in all). The waits end at once when the tracker shuts down; attempts
// and waits both end at once when interrupt() is called.

#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "api/api_client.h"
#include "api/records.h"
#include "util/clock.h"

namespace tq {

class EntryRequests {
 public:
  EntryRequests(ApiClient& api, Clock& clock, std::stop_token shutdown)
      : api_(api), clock_(clock), shutdown_(std::move(shutdown)) {}

  ApiResult<Entry> start(const std::string& project_id);
  // `attempt_limit`: the real time one attempt may take (renewals included).
  ApiResult<Entry> stop(const std::string& entry_id, StopAt at, std::optional<Millis> attempt_limit = std::nullopt);

  // Ends the retries under way, their requests and their waits, at once (each returns
  // kNetwork "cancelled"); later ones go ahead. For sign-out and quit, which must have the
  // operation lock without waiting out a holder's retries.
  void interrupt();

 private:
  // `attempt(stop)` makes one request that ends at once when `stop` is requested.
  template <typename Attempt>
  auto with_retries(Attempt attempt) -> decltype(attempt(std::stop_token{}));

  ApiClient& api_;
  Clock& clock_;
  const std::stop_token shutdown_;  // ends the waits only: a quit's own request still goes out
  std::mutex m_;
  std::stop_source interrupt_;  // GUARDED_BY(m_): replaced by every interrupt()
};

}  // namespace tq

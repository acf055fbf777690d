#include "tracker/entry_requests.h"

#include "api/endpoints.h"
#include "util/rfc3339.h"
#include "util/uuid.h"

namespace tq {
namespace {
constexpr int kAttempts = 3;
}  // namespace

void EntryRequests::interrupt() {
  std::lock_guard lk(m_);
  interrupt_.request_stop();
  interrupt_ = std::stop_source();
}

template <typename Attempt>
auto EntryRequests::with_retries(Attempt attempt) -> decltype(attempt(std::stop_token{})) {
  std::stop_token interrupted;
  {
    std::lock_guard lk(m_);
    interrupted = interrupt_.get_token();
  }
  std::stop_source waits;
  const std::stop_callback on_interrupt(interrupted, [&] { waits.request_stop(); });
  const std::stop_callback on_shutdown(shutdown_, [&] { waits.request_stop(); });
  auto r = attempt(interrupted);
  // "Try again later" (429) is retried like a failed connection: it is no verdict.
  for (int i = 1; !r && r.error().is_undecided() && !r.error().is_cancelled(); ++i) {
    if (!clock_.sleep_for(Seconds(1 << (i - 1)), waits.get_token())) break;
    if (i == kAttempts) break;
    r = attempt(interrupted);
  }
  // Interrupted during a wait: the holder of the operation lock is asked to let go, and
  // what it could not send says nothing about the connection.
  if (!r && interrupted.stop_requested() && !r.error().is_cancelled())
    return err(ApiError::network(ApiError::kCancelledDetail));
  return r;
}

ApiResult<Entry> EntryRequests::start(const std::string& project_id) {
  const StartRequest body{project_id, format_rfc3339(clock_.now())};
  const std::string key = new_uuid_v4();
  return with_retries([&](std::stop_token stop) { return endpoints::start_entry(api_, body, key, {.stop = stop}); });
}

ApiResult<Entry> EntryRequests::stop(const std::string& entry_id, StopAt at, std::optional<Millis> attempt_limit) {
  const std::string key = new_uuid_v4();
  return with_retries([&](std::stop_token stop) {
    return endpoints::stop_entry(api_, entry_id, at, key, {.time_limit = attempt_limit, .stop = stop});
  });
}

}  // namespace tq

#include "tracker/entry_requests.h"

#include "api/endpoints.h"
#include "util/rfc3339.h"
#include "util/uuid.h"

namespace tq {
namespace {
constexpr int kAttempts = 3;
}  // namespace

template <typename Attempt>
auto EntryRequests::with_retries(Attempt attempt) -> decltype(attempt()) {
  auto r = attempt();
  for (int i = 1; !r && r.error().is_network() && !r.error().is_cancelled(); ++i) {
    if (!clock_.sleep_for(Seconds(1 << (i - 1)), stop_)) break;
    if (i == kAttempts) break;
    r = attempt();
  }
  return r;
}

ApiResult<Entry> EntryRequests::start(const std::string& project_id) {
  const StartRequest body{project_id, format_rfc3339(clock_.now())};
  const std::string key = new_uuid_v4();
  return with_retries([&] { return endpoints::start_entry(api_, body, key); });
}

ApiResult<Entry> EntryRequests::stop(const std::string& entry_id, StopAt at) {
  const std::string key = new_uuid_v4();
  return with_retries([&] { return endpoints::stop_entry(api_, entry_id, at, key); });
}

}  // namespace tq

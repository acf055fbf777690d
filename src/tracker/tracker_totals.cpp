#include "api/endpoints.h"
#include "tracker/tracker.h"

namespace tq {
namespace {

constexpr size_t kMaxTimeZoneBytes = 64;

std::string totals_time_zone(SystemInfo& info) {
  std::optional<std::string> name = info.time_zone_name();
  if (!name || name->empty() || name->size() > kMaxTimeZoneBytes) return "UTC";
  return *name;
}

}  // namespace

Result<void, ApiError> Tracker::refresh_totals() {
  auto totals = endpoints::totals(api_, totals_time_zone(services_.system_info));
  if (!totals) return err(std::move(totals.error()));
  const int64_t now_ms = services_.clock.now_ms();
  edit([&](Snapshot& s) {
    s.today_seconds = totals->today_seconds;
    s.week_seconds = totals->week_seconds;
    s.totals_at_ms = now_ms;
  });
  return Ok{};
}

}  // namespace tq

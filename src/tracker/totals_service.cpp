#include "tracker/totals_service.h"

#include "api/endpoints.h"

namespace tq {
namespace {

constexpr size_t kMaxTimeZoneBytes = 64;

std::string totals_time_zone(SystemInfo& info) {
  std::optional<std::string> name = info.time_zone_name();
  if (!name || name->empty() || name->size() > kMaxTimeZoneBytes) return "UTC";
  return *name;
}

}  // namespace

ApiResult<Totals> TotalsService::fetch() { return endpoints::totals(api_, totals_time_zone(system_info_)); }

Result<void, ApiError> TotalsService::refresh() {
  const Generation g = store_.generation();
  const uint64_t request = store_.next_totals_request();
  auto totals = fetch();
  if (!totals) return err(std::move(totals.error()));
  (void)store_.totals_loaded(g, request, totals->today_seconds, totals->week_seconds, clock_.now_ms());
  return Ok{};
}

}  // namespace tq

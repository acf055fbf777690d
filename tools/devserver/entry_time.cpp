#include "entry_time.h"

#include <algorithm>
#include <chrono>
#include <exception>

#include <date/tz.h>

namespace tq::dev {

std::vector<Span> counted_spans(const Entry& e, int64_t now) {
  const int64_t end = e.ended_ms.value_or(std::max(now, e.started_ms));
  std::vector<Span> cuts;
  for (const Deduction& d : e.deductions) cuts.emplace_back(d.from_ms, d.to_ms);
  std::sort(cuts.begin(), cuts.end());
  std::vector<Span> out;
  int64_t at = e.started_ms;
  for (const auto& [from, to] : cuts) {
    if (to <= at) continue;
    if (from >= end) break;
    if (from > at) out.emplace_back(at, from);
    at = std::max(at, to);
  }
  if (at < end) out.emplace_back(at, end);
  return out;
}

int64_t counted_ms(const Entry& e, int64_t now) {
  int64_t sum = 0;
  for (const auto& [from, to] : counted_spans(e, now)) sum += to - from;
  return sum;
}

int64_t counted_ms_within(const Entry& e, int64_t now, int64_t from, int64_t to) {
  int64_t sum = 0;
  for (const auto& [a, b] : counted_spans(e, now)) {
    const int64_t lo = std::max(a, from), hi = std::min(b, to);
    if (hi > lo) sum += hi - lo;
  }
  return sum;
}

std::optional<TotalsWindows> totals_windows(const std::string& tz, int64_t now) {
  using namespace std::chrono;
  const date::time_zone* zone = nullptr;
  try {
    zone = date::locate_zone(tz);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  const date::sys_time<milliseconds> t{milliseconds(now)};
  const auto local = zone->to_local(t);
  const auto day = date::floor<date::days>(local);
  const date::weekday wd{day};
  const auto monday = day - date::days((wd.c_encoding() + 6) % 7);
  auto at = [&](date::local_days d) {
    return zone->to_sys(date::local_time<milliseconds>(d), date::choose::earliest)
        .time_since_epoch()
        .count();
  };
  return TotalsWindows{{at(day), at(day + date::days(1))},
                       {at(monday), at(monday + date::days(7))}};
}

}  // namespace tq::dev

#pragma once
// How much of an entry counts: its span up to its end (or now while open) minus its
// deductions; and the day and week windows of a time zone for the totals.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "dev_model.h"

namespace tq::dev {

using Span = std::pair<int64_t, int64_t>;  // [from, to) in ms

// The parts of the entry that count, sorted and disjoint.
std::vector<Span> counted_spans(const Entry& e, int64_t now);
int64_t counted_ms(const Entry& e, int64_t now);
// The counted part of the entry inside [from, to).
int64_t counted_ms_within(const Entry& e, int64_t now, int64_t from, int64_t to);

struct TotalsWindows {
  Span day;   // the current day of the zone
  Span week;  // the current week, Monday 00:00 to Monday 00:00
};
// Nothing when the zone is unknown.
std::optional<TotalsWindows> totals_windows(const std::string& tz, int64_t now);

}  // namespace tq::dev

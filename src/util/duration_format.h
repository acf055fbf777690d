#pragma once
// Durations for display, the same two forms the page uses. Negative durations count as 0.

#include <cstdint>
#include <string>

namespace tq {

// "H:MM": hours unpadded and uncapped, minutes two digits ("0:00", "3:49", "100:00").
std::string format_hours_minutes(int64_t seconds);
// "HH:MM:SS": each part at least two digits, hours uncapped ("03:49:00", "100:00:00").
std::string format_clock(int64_t seconds);

// floor(a / b) for b > 0, also for negative a (elapsed times can be negative on skew).
constexpr int64_t floor_div(int64_t a, int64_t b) {
  const int64_t q = a / b;
  return (a % b != 0 && a < 0) ? q - 1 : q;
}
// The non-negative remainder of a by b > 0.
constexpr int64_t floor_mod(int64_t a, int64_t b) {
  const int64_t r = a % b;
  return r < 0 ? r + b : r;
}

}  // namespace tq

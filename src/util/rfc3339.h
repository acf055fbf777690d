#pragma once
// RFC 3339 times as the agent sends and reads them.

#include <optional>
#include <string>
#include <string_view>

#include "util/clock.h"

namespace tq {

// The whole days a WallTime holds (64-bit nanoseconds: 1677-09-22 up to 2262-04-11).
// Times read from outside are refused beyond them: converting one would overflow.
inline constexpr std::chrono::sys_days kWallTimeFirstDay = std::chrono::ceil<std::chrono::days>(WallTime::min());
inline constexpr std::chrono::sys_days kWallTimeEndDay = std::chrono::floor<std::chrono::days>(WallTime::max());

// UTC with the offset "+00:00" and as many fractional digits as the time needs: none,
// 3, 6 or 9 (2024-05-01T10:20:00.250+00:00).
std::string format_rfc3339(WallTime t);
std::string format_rfc3339_ms(int64_t unix_ms);
// Whole seconds (floored) with the letter Z (2024-05-01T10:20:00Z).
std::string format_rfc3339_seconds_z(WallTime t);

// Accepts "T"/"t"/" " between date and time, any number of fractional digits (beyond
// nine they are dropped), "Z"/"z" or a numeric offset. Nothing for times outside the
// days a WallTime holds (kWallTimeFirstDay up to kWallTimeEndDay).
std::optional<WallTime> parse_rfc3339(std::string_view text);
// Milliseconds since the epoch, or `fallback_ms` when the text does not parse.
int64_t parse_rfc3339_ms(std::string_view text, int64_t fallback_ms);

}  // namespace tq

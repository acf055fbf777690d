#pragma once
// The server's clock as read from a response's Date header.

#include <cstdint>
#include <optional>
#include <string_view>

#include "util/clock.h"

namespace tq {

// An RFC 2822 date-time ("Tue, 01 May 2024 10:00:00 GMT", also numeric zones, the
// obsolete zone names, two-digit years and a missing day name or seconds) as
// milliseconds since the epoch. Nothing when the text is not one, or holds characters
// other than visible ASCII, space and tab, or is a date outside the days a WallTime holds.
std::optional<int64_t> parse_http_date_ms(std::string_view text);

// Server clock minus local clock: the header's second is taken as its middle (+500 ms)
// and compared with the middle of the exchange, both truncated to whole milliseconds.
int64_t clock_offset_ms(int64_t date_ms, WallTime sent, WallTime received);

}  // namespace tq

#pragma once
#include <string>
#include <string_view>

namespace tq {

// The text with every invalid UTF-8 sequence replaced by U+FFFD (one per maximal invalid
// subpart, as browsers and most libraries do). Valid text comes back unchanged.
std::string utf8_lossy(std::string_view bytes);

// The text without leading and trailing spaces and control bytes (0x00 to 0x20).
std::string trim_blank(std::string_view text);

}  // namespace tq

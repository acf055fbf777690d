#pragma once
#include <string>
#include <string_view>

namespace tq {

// The text with every invalid UTF-8 sequence replaced by U+FFFD (one per maximal invalid
// subpart, as browsers and most libraries do). Valid text comes back unchanged.
std::string utf8_lossy(std::string_view bytes);

}  // namespace tq

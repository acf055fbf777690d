#pragma once
// JSON parsing with a limit on nesting. nlohmann parses without recursion, but copying,
// comparing and writing a value recurse once per level, so a value nested deep enough
// overflows the stack there: text from outside is read with a limit.

#include <string_view>

namespace tq {

// `Json` is nlohmann::json or ordered_json. A value nested more than `max_depth` levels
// deep (counting objects and arrays) comes back discarded, like text that is not JSON;
// once the limit is passed the rest is dropped as it is read. `too_deep_out`, when given,
// tells which of the two it was.
template <typename Json>
Json parse_json_within_depth(std::string_view text, int max_depth, bool* too_deep_out = nullptr) {
  bool too_deep = false;
  auto limit = [&](int depth, typename Json::parse_event_t event, Json&) {
    if (depth >= max_depth &&
        (event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start))
      too_deep = true;
    return !too_deep;
  };
  Json j = Json::parse(text.begin(), text.end(), limit, /*allow_exceptions=*/false);
  if (too_deep_out != nullptr) *too_deep_out = too_deep;
  if (too_deep) return Json(Json::value_t::discarded);
  return j;
}

}  // namespace tq

#include "platform/linux/status_item_text.h"

namespace tq {

std::string dbusmenu_label(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '_') out += '_';
    out += c;
  }
  return out;
}

std::pair<std::string, std::string> status_tooltip(const std::optional<std::string>& title,
                                                   const std::string& tooltip) {
  if (title && !title->empty()) return {*title, tooltip};
  return {tooltip, ""};
}

}  // namespace tq

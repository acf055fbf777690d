#include "backend/linux/status_item_text.h"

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
  if (title && !title->empty()) {
    const auto first = title->find(':');
    const auto last = title->rfind(':');
    return {first != last ? title->substr(0, last) : *title, tooltip};
  }
  return {tooltip, ""};
}

std::vector<uint8_t> to_network_argb(const RgbaImage& image) {
  std::vector<uint8_t> out(image.pixels.size());
  for (size_t i = 0; i + 3 < image.pixels.size(); i += 4) {
    out[i] = image.pixels[i + 3];
    out[i + 1] = image.pixels[i];
    out[i + 2] = image.pixels[i + 1];
    out[i + 3] = image.pixels[i + 2];
  }
  return out;
}

}  // namespace tq

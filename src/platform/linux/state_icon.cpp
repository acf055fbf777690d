#include "platform/linux/state_icon.h"

#include <algorithm>
#include <cmath>

namespace tq {
namespace {

struct Colour {
  uint8_t r, g, b;
};

Colour colour_for(std::string_view state) {
  if (state == "running") return {0x26, 0x89, 0x4c};
  if (state == "offline") return {0xe7, 0x00, 0x0b};
  if (state == "attention") return {0xd9, 0x8a, 0x1c};
  return {0x8c, 0x8c, 0x8c};
}

}  // namespace

StateIcon state_icon(std::string_view state) {
  constexpr int kSize = 32;
  constexpr double kRadius = 12.0;
  const Colour c = colour_for(state);
  StateIcon icon{kSize, kSize, std::vector<uint8_t>(kSize * kSize * 4, 0)};
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      const double dx = x + 0.5 - kSize / 2.0;
      const double dy = y + 0.5 - kSize / 2.0;
      // One pixel of soft edge keeps the circle from looking jagged at small sizes.
      const double coverage = std::clamp(kRadius + 0.5 - std::sqrt(dx * dx + dy * dy), 0.0, 1.0);
      uint8_t* p = &icon.rgba[(static_cast<size_t>(y) * kSize + x) * 4];
      p[0] = c.r;
      p[1] = c.g;
      p[2] = c.b;
      p[3] = static_cast<uint8_t>(std::lround(coverage * 255));
    }
  }
  return icon;
}

std::vector<uint8_t> to_network_argb(const StateIcon& icon) {
  std::vector<uint8_t> out(icon.rgba.size());
  for (size_t i = 0; i + 3 < icon.rgba.size(); i += 4) {
    out[i] = icon.rgba[i + 3];
    out[i + 1] = icon.rgba[i];
    out[i + 2] = icon.rgba[i + 1];
    out[i + 3] = icon.rgba[i + 2];
  }
  return out;
}

}  // namespace tq

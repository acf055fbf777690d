#include "statusitem/tray_icons.h"

#include <string>

#include "util/log.h"

namespace tq {
namespace {

constexpr std::array<IconState, 4> kStates = {IconState::kIdle, IconState::kRunning, IconState::kOffline,
                                              IconState::kAttention};

using IconSet = std::array<std::array<RgbaImage, kPixmapSizes.size()>, kStates.size()>;

// The images are part of the build and the tests decode every one, so a failure here is a
// broken build: it is logged and the icon drawn transparent rather than ending the process.
IconSet decode_set(const char* variant) {
  IconSet set;
  for (IconState s : kStates) {
    for (size_t i = 0; i < kPixmapSizes.size(); ++i) {
      const int size = kPixmapSizes[i];
      const std::string name = std::string(icon_state_name(s)) + variant + "-" + std::to_string(size) + ".png";
      auto decoded = decode_png(find_embedded(tray_icon_files(), name));
      RgbaImage& slot = set[static_cast<size_t>(s)][i];
      if (decoded && decoded->width == size && decoded->height == size) {
        slot = std::move(decoded.value());
      } else {
        log::error(log::kTray, "embedded tray icon {}: {}", name,
                   decoded ? std::string("unexpected size") : decoded.error());
        slot = RgbaImage::transparent(size, size);
      }
    }
  }
  return set;
}

size_t size_index(int size) {
  for (size_t i = 0; i < kPixmapSizes.size(); ++i) {
    if (kPixmapSizes[i] >= size) return i;
  }
  return kPixmapSizes.size() - 1;
}

}  // namespace

const RgbaImage& coloured_icon(IconState state, int size) {
  static const IconSet set = decode_set("");  // thread-safe one-time initialisation
  return set[static_cast<size_t>(state)][size_index(size)];
}

const RgbaImage& template_icon(IconState state, int size) {
  static const IconSet set = decode_set("-template");
  return set[static_cast<size_t>(state)][size_index(size)];
}

RgbaImage tinted(const RgbaImage& mask, Rgb ink) {
  RgbaImage out = mask;
  for (size_t i = 0; i + 3 < out.pixels.size(); i += 4) {
    out.pixels[i] = ink.r;
    out.pixels[i + 1] = ink.g;
    out.pixels[i + 2] = ink.b;
  }
  return out;
}

}  // namespace tq

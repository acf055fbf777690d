#include "menubar/tray_icons.h"

#include <array>
#include <mutex>
#include <string>

#include "util/log.h"

namespace tq {
namespace {

constexpr std::array<IconState, 4> kStates = {IconState::kIdle, IconState::kRunning,
                                              IconState::kOffline, IconState::kAttention};

using IconSet = std::array<RgbaImage, 4>;

// The images are part of the build and the tests decode every one, so a failure here is a
// broken build: it is logged and the icon drawn transparent rather than ending the process.
IconSet decode_set(const char* suffix, int size) {
  IconSet set;
  for (IconState s : kStates) {
    const std::string name = std::string(icon_state_name(s)) + suffix + ".png";
    auto decoded = decode_png(find_embedded(tray_icon_files(), name));
    RgbaImage& slot = set[static_cast<size_t>(s)];
    if (decoded && decoded->width == size && decoded->height == size) {
      slot = std::move(decoded.value());
    } else {
      log::error(log::kTray, "embedded tray icon {}: {}", name,
                 decoded ? std::string("unexpected size") : decoded.error());
      slot = RgbaImage::transparent(size, size);
    }
  }
  return set;
}

}  // namespace

const RgbaImage& coloured_icon(IconState state) {
  static const IconSet set = decode_set("", 32);  // thread-safe one-time initialisation
  return set[static_cast<size_t>(state)];
}

const RgbaImage& template_icon(IconState state) {
  static const IconSet set = decode_set("-template", 36);
  return set[static_cast<size_t>(state)];
}

}  // namespace tq

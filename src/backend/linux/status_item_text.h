#pragma once
// The texts and pictures of the status item as the D-Bus tray protocols carry them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/rgba_image.h"

namespace tq {

// A label as dbusmenu shows it: underscores mark access keys there, so each literal one is
// doubled.
std::string dbusmenu_label(std::string_view text);

// The tooltip's title and text: the time and the tooltip when a time is shown, otherwise
// the tooltip alone as the title. The time goes to the minute ("1:23:45" reads "1:23"):
// a tooltip is only read on hover, and one that changed every second would have every
// host fetch it (and the tiles' copies) every second.
std::pair<std::string, std::string> status_tooltip(const std::optional<std::string>& title,
                                                   const std::string& tooltip);

// ARGB32 in network byte order (A, R, G, B bytes per pixel), straight alpha: the byte
// layout of IconPixmap.
std::vector<uint8_t> to_network_argb(const RgbaImage& image);

}  // namespace tq

#pragma once
// The status item's picture per icon state, and its conversion to the StatusNotifierItem
// pixmap format.

#include <cstdint>
#include <string_view>
#include <vector>

namespace tq {

struct StateIcon {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgba;  // straight alpha, rows top to bottom
};

// 32 x 32: a filled circle in the state's colour ("idle", "running", "offline",
// "attention"; anything else draws as idle). Stands in until the artwork is embedded.
StateIcon state_icon(std::string_view state);

// ARGB32 in network byte order (A, R, G, B bytes per pixel), straight alpha: the byte
// layout of IconPixmap.
std::vector<uint8_t> to_network_argb(const StateIcon& icon);

}  // namespace tq

#pragma once
// Where the popover goes for a click on the status item. The hosts report only the point of
// the click (no item rectangle), so the window is centred on it horizontally and hangs from
// it: below the point for a panel in the upper half of the screen, above it for a panel in
// the lower half, and always inside the monitor's work area.

#include <optional>

namespace tq {

struct ScreenRect {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const ScreenRect&) const = default;
};

struct ScreenPoint {
  int x = 0, y = 0;
  bool operator==(const ScreenPoint&) const = default;
};

// `click`: the point the host reported, or nothing when there was none (the menu entry),
// which puts the window in the top right corner, under the usual place of the tray.
ScreenPoint place_popover(std::optional<ScreenPoint> click, int width, int height,
                          const ScreenRect& work_area);

}  // namespace tq

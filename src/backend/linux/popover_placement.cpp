#include "backend/linux/popover_placement.h"

#include <algorithm>

namespace tq {

ScreenPoint place_popover(std::optional<ScreenPoint> click, int width, int height,
                          const ScreenRect& area) {
  const int right = area.x + area.width;
  const int bottom = area.y + area.height;
  if (!click) return {std::max(area.x, right - width), area.y};
  int x = click->x - width / 2;
  int y = click->y < area.y + area.height / 2 ? click->y : click->y - height;
  // Clamp right/bottom first so that a window larger than the area keeps its top left.
  x = std::max(area.x, std::min(x, right - width));
  y = std::max(area.y, std::min(y, bottom - height));
  return {x, y};
}

}  // namespace tq

#include "tray/popover_toggle.h"

#include "util/log.h"

namespace tq {

ScreenPoint tray_bottom_centre(const ScreenRect& item, double window_width) {
  return {item.x + item.width / 2 - window_width / 2, item.y + item.height};
}

void PopoverToggle::on_mouse_event(const TrayMouseEvent& e) {
  using K = TrayMouseEvent::Kind;
  // The platform also reports each click of a double click as a single click; those act.
  if (e.kind == K::kDoubleClick) return;
  item_rect_ = e.item_rect;
  if (e.kind != K::kClick || e.button != TrayMouseEvent::Button::kLeft ||
      e.state != TrayMouseEvent::State::kUp) {
    return;
  }
  if (windows_.popover_exists()) {
    close();
    return;
  }
  // The click that took focus from the popover closed it a moment ago: leave it closed.
  if (clock_.now_ms() - last_popover_close_ms_ < kRefocusGuardMs) return;
  open();
}

void PopoverToggle::open() {
  if (windows_.create_popover()) {  // the failure's text is not part of the record
    log::error(log::kTray, "could not open popover");
    return;
  }
  if (item_rect_) {
    const ScreenPoint p = tray_bottom_centre(*item_rect_, popover_window::kWidth);
    windows_.move_popover(p.x, p.y);
  }
  windows_.show_and_focus_popover();
}

void PopoverToggle::close() {
  if (windows_.popover_exists()) windows_.destroy_popover();
}

void PopoverToggle::on_focus_lost() {
  last_popover_close_ms_ = clock_.now_ms();
  close();
}

}  // namespace tq

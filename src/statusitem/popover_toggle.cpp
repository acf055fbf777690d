#include "statusitem/popover_toggle.h"

namespace tq {

void PopoverToggle::on_click() {
  if (windows_.popover_exists()) {
    close();
    return;
  }
  // The click that took focus from the popover closed it a moment ago: leave it closed.
  if (clock_.now_ms() - last_popover_close_ms_ < kRefocusGuardMs) return;
  open();
}

void PopoverToggle::close() {
  if (windows_.popover_exists()) windows_.destroy_popover();
}

void PopoverToggle::on_focus_lost() {
  last_popover_close_ms_ = clock_.now_ms();
  close();
}

}  // namespace tq

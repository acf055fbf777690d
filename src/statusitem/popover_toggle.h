#pragma once
// Opening and closing the popover from the status item. A primary click on the item
// toggles it; a click that arrives just after the popover closed itself on losing focus
// (the click took the focus) must not re-open it. Where the popover goes is the desktop's
// business: panel hosts report only the point of a click, which the desktop keeps. Main
// thread only.

#include <cstdint>

#include "util/clock.h"

namespace tq {

// The shell's popover window (label "popover", page "index.html#popover", 320 x 500, not
// resizable, undecorated, always on top, focused when shown).
class PopoverWindows {
 public:
  virtual ~PopoverWindows() = default;
  virtual bool popover_exists() = 0;
  // Builds, places and shows the popover; the desktop logs a failure and the next click
  // tries again.
  virtual void present_popover() = 0;
  virtual void destroy_popover() = 0;
};

class PopoverToggle {
 public:
  static constexpr int64_t kRefocusGuardMs = 250;

  PopoverToggle(Clock& clock, PopoverWindows& windows) : clock_(clock), windows_(windows) {}

  // A primary click on the status item: closes an open popover or opens one.
  void on_click();
  void open() { windows_.present_popover(); }
  void close();
  // The popover lost focus: remember when, and close it.
  void on_focus_lost();

  int64_t last_popover_close_ms() const { return last_popover_close_ms_; }

 private:
  Clock& clock_;
  PopoverWindows& windows_;
  int64_t last_popover_close_ms_ = 0;
};

}  // namespace tq

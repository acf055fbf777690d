#pragma once
// The process-wide "menu bar is dark" flag that picks the pill colour. It is false at
// start, set by the check at set-up and again whenever the desktop says its preference
// changed (nothing polls it), and read by each draw; a draw that races with a check sees
// the old or the new value.

#include <atomic>
#include <functional>

#include "platform/appearance.h"

namespace tq {

class DarkMode {
 public:
  explicit DarkMode(Appearance& appearance) : appearance_(appearance) {}
  // Asks the desktop and stores the answer. Runs on the caller's thread.
  void check() { dark_.store(appearance_.is_dark(), std::memory_order_relaxed); }
  bool is_dark() const { return dark_.load(std::memory_order_relaxed); }
  // Follows the desktop's changes from now on, calling `redraw` after each (on the main
  // thread). Main thread, once.
  void watch(std::function<void()> redraw) {
    appearance_.watch([this, redraw = std::move(redraw)] {
      check();
      if (redraw) redraw();
    });
  }

 private:
  Appearance& appearance_;
  std::atomic<bool> dark_{false};
};

}  // namespace tq

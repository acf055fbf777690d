#pragma once
// The process-wide "menu bar is dark" flag that picks the pill colour. It is false at
// start, set by the check at set-up and at every minute boundary, and read by each draw;
// a draw that races with a check sees the old or the new value.

#include <atomic>

#include "platform/appearance.h"

namespace tq {

class DarkMode {
 public:
  explicit DarkMode(Appearance& appearance) : appearance_(appearance) {}
  // Asks the desktop and stores the answer. Runs on the caller's thread.
  void check() { dark_.store(appearance_.is_dark(), std::memory_order_relaxed); }
  bool is_dark() const { return dark_.load(std::memory_order_relaxed); }

 private:
  Appearance& appearance_;
  std::atomic<bool> dark_{false};
};

}  // namespace tq

#pragma once
// The desktop's light or dark appearance, which the drawn menu-bar title follows.

#include <functional>

namespace tq {

class Appearance {
 public:
  virtual ~Appearance() = default;
  // Whether the desktop prefers a dark appearance now. False when it cannot tell (no
  // desktop, no settings service). Returns quickly and may be called from any thread.
  virtual bool is_dark() = 0;
  // Calls `changed` whenever the preference may have changed, on the main thread, for as
  // long as the object lives. Call once, on the main thread. A desktop that cannot tell
  // never calls it.
  virtual void watch(std::function<void()> changed) { (void)changed; }
};

}  // namespace tq

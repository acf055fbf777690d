#pragma once
// The desktop's light or dark appearance, which the drawn menu-bar title follows.

namespace tq {

class Appearance {
 public:
  virtual ~Appearance() = default;
  // Whether the desktop prefers a dark appearance now. False when it cannot tell (no
  // desktop, no settings service). Returns quickly and may be called from any thread.
  virtual bool is_dark() = 0;
};

}  // namespace tq

#pragma once
#include <atomic>

#include "platform/appearance.h"

namespace tq {

class FakeAppearance final : public Appearance {
 public:
  bool is_dark() override {
    ++checks;
    return dark.load();
  }
  std::atomic<bool> dark{false};
  std::atomic<int> checks{0};
};

}  // namespace tq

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
  void watch(std::function<void()> changed) override { on_change = std::move(changed); }
  // Switches the preference as a desktop would, telling the watcher.
  void set_dark(bool value) {
    dark = value;
    if (on_change) on_change();
  }
  std::atomic<bool> dark{false};
  std::atomic<int> checks{0};
  std::function<void()> on_change;
};

}  // namespace tq

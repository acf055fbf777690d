#pragma once
#include <mutex>
#include <vector>

#include "platform/login_item.h"

namespace tq {

// Records every call; fails with `failure` when set.
class FakeLoginItem final : public LoginItem {
 public:
  std::optional<std::string> set_enabled(bool enabled) override {
    std::lock_guard lk(m);
    calls.push_back(enabled);
    if (failure) return failure;
    this->enabled = enabled;
    return std::nullopt;
  }
  std::mutex m;
  std::vector<bool> calls;
  bool enabled = false;
  std::optional<std::string> failure;
};

}  // namespace tq

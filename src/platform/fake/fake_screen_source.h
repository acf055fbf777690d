#pragma once
#include <atomic>

#include "platform/screen_source.h"

namespace tq {

class FakeScreenSource final : public ScreenSource {
 public:
  bool preflight() override { return permission; }
  bool request_access() override {
    ++requests;
    permission = grant_on_request.load();
    return permission;
  }
  std::atomic<bool> permission = true;
  std::atomic<bool> grant_on_request = true;
  std::atomic<int> requests = 0;
};

}  // namespace tq

#pragma once
#include <mutex>

#include "platform/system_info.h"

namespace tq {

// Answers with whatever the test put in.
class FakeSystemInfo final : public SystemInfo {
 public:
  std::optional<std::string> time_zone_name() override {
    std::lock_guard lk(m);
    return time_zone;
  }
  std::optional<std::string> computer_name() override {
    std::lock_guard lk(m);
    return name;
  }
  std::mutex m;
  std::optional<std::string> time_zone = std::string("Europe/Berlin");
  std::optional<std::string> name = std::string("Test Computer");
};

}  // namespace tq

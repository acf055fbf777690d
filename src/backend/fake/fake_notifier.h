#pragma once
#include <mutex>
#include <utility>
#include <vector>

#include "platform/notifier.h"

namespace tq {

class FakeNotifier final : public Notifier {
 public:
  void notify(const std::string& title, const std::string& body) override {
    std::lock_guard lk(m_);
    shown_.emplace_back(title, body);
  }
  std::vector<std::pair<std::string, std::string>> shown() {
    std::lock_guard lk(m_);
    return shown_;
  }

 private:
  std::mutex m_;
  std::vector<std::pair<std::string, std::string>> shown_;
};

}  // namespace tq

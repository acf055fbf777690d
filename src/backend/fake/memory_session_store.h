#pragma once
#include <mutex>

#include "platform/session_store.h"

namespace tq {

// The session store of tests and the simulation driver; `failure` makes writes fail.
class MemorySessionStore final : public SessionStore {
 public:
  std::optional<std::string> load() override {
    std::lock_guard lk(m);
    return token;
  }
  std::optional<std::string> store(const std::string& refresh_token) override {
    std::lock_guard lk(m);
    if (failure) return failure;
    token = refresh_token;
    return std::nullopt;
  }
  void erase() override {
    std::lock_guard lk(m);
    token.reset();
  }
  std::mutex m;
  std::optional<std::string> token;
  std::optional<std::string> failure;
};

}  // namespace tq

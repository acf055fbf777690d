#pragma once
// The simulated keyring: the refresh token in a file of the data directory, so a tq-sim
// that was killed and started again comes back signed in, as the agent does from the
// user's keyring.

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "platform/session_store.h"

namespace tq::sim {

class FileSessionStore final : public SessionStore {
 public:
  explicit FileSessionStore(std::filesystem::path file) : file_(std::move(file)) {}

  std::optional<std::string> load() override;
  std::optional<std::string> store(const std::string& refresh_token) override;
  void erase() override;

 private:
  std::mutex m_;
  std::filesystem::path file_;
};

}  // namespace tq::sim

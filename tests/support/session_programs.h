#pragma once
// Where a desktop session test finds the programs it starts. tests/support/with_sway.sh
// copies the test and its helpers into the session's folder (TQ_SWAY_BIN), which its
// unprivileged user can read wherever the build lives; elsewhere they run where the build
// put them.

#include <cstdlib>
#include <filesystem>
#include <string>

namespace tq::test {

inline std::string session_program(const std::string& built) {
  if (const char* bin = std::getenv("TQ_SWAY_BIN"); bin != nullptr && *bin != '\0') {
    const auto copy = std::filesystem::path(bin) / std::filesystem::path(built).filename();
    if (std::filesystem::exists(copy)) return copy.string();
  }
  return built;
}

}  // namespace tq::test

#pragma once
// Logs a file's failed writes once: the first failure, then nothing until a write of that
// file succeeds again. Thread-safe.

#include <atomic>
#include <filesystem>

namespace tq {

class WriteFailureLog {
 public:
  // `ok` is the outcome of a write of `path`.
  void note(bool ok, const std::filesystem::path& path);

 private:
  std::atomic<bool> failing_{false};
};

}  // namespace tq

#include "util/write_failure_log.h"

#include "util/log.h"

namespace tq {

void WriteFailureLog::note(bool ok, const std::filesystem::path& path) {
  if (ok) {
    failing_.store(false, std::memory_order_relaxed);
    return;
  }
  if (!failing_.exchange(true, std::memory_order_relaxed))
    log::error(log::kAgent, "could not write {}", path.filename().string());
}

}  // namespace tq

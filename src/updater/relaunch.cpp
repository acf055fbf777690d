// The default restart step of an installed update.

#include <unistd.h>
#ifdef __linux__
#include <linux/close_range.h>
#include <sys/syscall.h>
#endif

#include <cerrno>
#include <cstring>

#include "updater/updater.h"
#include "util/log.h"

namespace tq {

void exec_new_binary(const std::filesystem::path& exe) {
#ifdef __linux__
  // Nothing of this process (log file, display and bus connections) leaks into the new
  // one; the flag only acts if the exec succeeds.
  ::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC);
#endif
  const std::string path = exe.string();
  char* const argv[] = {const_cast<char*>(path.c_str()), nullptr};
  ::execv(path.c_str(), argv);
  log::error(log::kUpdater, "restart into {} failed: {}", path, std::strerror(errno));
}

}  // namespace tq

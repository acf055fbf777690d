#include "shared_time.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace tq {

static_assert(std::atomic_ref<int64_t>::is_always_lock_free,
              "a lock-free 64-bit atomic is what makes the mapping safe to share");

Result<std::unique_ptr<SharedTime>, std::string> SharedTime::open(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return err(path.string() + ": " + std::strerror(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || (st.st_size < static_cast<off_t>(sizeof(int64_t)) &&
                                ::ftruncate(fd, sizeof(int64_t)) != 0)) {
    const std::string why = std::strerror(errno);
    ::close(fd);
    return err(path.string() + ": " + why);
  }
  void* p = ::mmap(nullptr, sizeof(int64_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  const int mmap_errno = errno;
  ::close(fd);  // the mapping keeps the file
  if (p == MAP_FAILED) return err(path.string() + ": " + std::strerror(mmap_errno));
  return std::unique_ptr<SharedTime>(new SharedTime(static_cast<int64_t*>(p)));
}

SharedTime::~SharedTime() { ::munmap(cell_, sizeof(int64_t)); }

void SharedTime::store(int64_t unix_ms) { std::atomic_ref<int64_t>(*cell_).store(unix_ms); }

int64_t SharedTime::load() const { return std::atomic_ref<int64_t>(*cell_).load(); }

}  // namespace tq

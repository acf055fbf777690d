#include "updater/app_dir.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "updater/install_info.h"

namespace tq {
namespace fs = std::filesystem;

UpdateWorkArea work_area_for(const fs::path& app_dir) {
  UpdateWorkArea a;
  a.root = app_dir.parent_path() / ("." + app_dir.filename().string() + ".update");
  a.archive = a.root / "update.tar";
  a.staging = a.root / "staging";
  return a;
}

Result<void, std::string> prepare_work_area(const UpdateWorkArea& area) {
  std::error_code ec;
  fs::remove_all(area.root, ec);
  if (ec) return err("cannot clear " + area.root.string() + ": " + ec.message());
  fs::create_directories(area.staging, ec);
  if (ec) return err("cannot create " + area.staging.string() + ": " + ec.message());
  return Ok{};
}

void remove_work_area(const UpdateWorkArea& area) {
  std::error_code ec;
  fs::remove_all(area.root, ec);
}

Result<void, std::string> check_app_layout(const fs::path& dir, const std::string& executable) {
  const auto info = read_install_info(dir);
  if (!info) return err(info.error());
  if (info->managed_by != InstallManager::kSelf)
    return err(dir.string() + " is managed by the system's package manager");
  const fs::path exe = dir / executable;
  struct stat st {};
  if (::lstat(exe.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & S_IXUSR) == 0)
    return err(dir.string() + " has no executable " + executable);
  return Ok{};
}

Result<void, std::string> swap_in(const fs::path& staging, const fs::path& app_dir) {
#ifdef __linux__
  // One atomic exchange where the filesystem supports it.
  if (::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, app_dir.c_str(), RENAME_EXCHANGE) == 0) return Ok{};
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
    return err("cannot replace " + app_dir.string() + ": " + std::strerror(errno));
#endif
  const fs::path old = staging.parent_path() / "previous";
  std::error_code ec;
  fs::remove_all(old, ec);
  fs::rename(app_dir, old, ec);
  if (ec) return err("cannot move " + app_dir.string() + " aside: " + ec.message());
  fs::rename(staging, app_dir, ec);
  if (ec) {
    std::error_code back;
    fs::rename(old, app_dir, back);
    return err("cannot move the new copy in place: " + ec.message());
  }
  fs::rename(old, staging, ec);  // the old copy goes where the caller expects it
  return Ok{};
}

fs::path running_app_dir() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return exe.parent_path();
}

}  // namespace tq

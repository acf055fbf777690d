#include <dlfcn.h>

#include <filesystem>
#include <system_error>

#include "backend/linux/page_view.h"

namespace tq {

Result<PageViews*, std::string> PageModule::views() {
  if (views_) return views_.get();
  // A failure to load is not retried: the files will not mend themselves while this
  // process runs, and each window would wait on the disk again.
  if (!error_.empty()) return err(error_);
  // From beside the running program only, never from a search path.
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) {
    error_ = "cannot find the running program: " + ec.message();
    return err(error_);
  }
  const std::string file = (self.parent_path() / kPageModuleFile).string();
  void* module = dlopen(file.c_str(), RTLD_LAZY | RTLD_LOCAL);
  if (module == nullptr) {
    const char* why = dlerror();
    error_ = why != nullptr ? why : file + ": cannot be loaded";
    return err(error_);
  }
  auto entry = reinterpret_cast<PageModuleEntry>(dlsym(module, kPageModuleEntry));
  if (entry == nullptr) {
    error_ = file + " has no " + kPageModuleEntry;
    return err(error_);
  }
  views_.reset(entry(host_));
  return views_.get();
}

}  // namespace tq

#pragma once
// The installed application is one directory (the install target's layout): the
// executable, its resources and the marker file "install.json". An update is downloaded
// and unpacked in a work area beside it, then swapped in with renames, so the installed
// copy stays whole until the new one is complete.

#include <filesystem>
#include <string>

#include "util/result.h"

namespace tq {

// Written by the install target; only a directory holding it is ever replaced.
inline constexpr const char* kInstallMarker = "install.json";

// `<parent>/.<name>.update`, holding the downloaded archive and the staging directory.
struct UpdateWorkArea {
  std::filesystem::path root;
  std::filesystem::path archive;
  std::filesystem::path staging;
};
UpdateWorkArea work_area_for(const std::filesystem::path& app_dir);

// Removes what an earlier attempt left and creates an empty work area.
Result<void, std::string> prepare_work_area(const UpdateWorkArea& area);
// Best effort.
void remove_work_area(const UpdateWorkArea& area);

// `dir` holds a readable marker of a copy the agent manages itself (read_install_info)
// and `executable` as an executable regular file.
Result<void, std::string> check_app_layout(const std::filesystem::path& dir, const std::string& executable);

// Puts `staging` in place of `app_dir`. The old copy ends up at `staging` (or is restored
// when the second step fails), so `app_dir` never goes missing for longer than a rename.
Result<void, std::string> swap_in(const std::filesystem::path& staging, const std::filesystem::path& app_dir);

// The directory of the running executable (Linux: /proc/self/exe); empty when unknown.
std::filesystem::path running_app_dir();

}  // namespace tq

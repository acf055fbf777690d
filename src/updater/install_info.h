#pragma once
// What the install marker (install.json) says about the installed copy beside the agent:
// who manages it and how the desktop starts it.
//
//   {"name": ..., "version": ..., "target": ..., "arch": ...,
//    "managed_by": "self" | "package",   absent: "self" (files written before the key)
//    "command": "/usr/bin/tessaro-dorvik"}  absent: the agent's own path
//
// "self" is the per-user directory, which the updater replaces with a signed update;
// "package" is the system's package manager, whose files a user's process never
// replaces: updates come through the system's software updates.

#include <filesystem>
#include <string>

#include "state/snapshot.h"
#include "util/result.h"

namespace tq {

struct InstallInfo {
  InstallManager managed_by = InstallManager::kSelf;
  // How the desktop starts this copy (the package's link on the PATH); empty: the agent's
  // own path.
  std::filesystem::path command;
  bool operator==(const InstallInfo&) const = default;
};

// Reads `dir`/install.json. Fails with a sentence naming the file when it is missing
// (not an installed copy: a build tree), is not a JSON object, or holds a "managed_by"
// other than "self" and "package" or a "command" that is not an absolute path. Other
// keys are not interpreted here.
Result<InstallInfo, std::string> read_install_info(const std::filesystem::path& dir);

}  // namespace tq

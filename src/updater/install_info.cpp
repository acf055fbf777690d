#include "updater/install_info.h"

#include <nlohmann/json.hpp>

#include "updater/app_dir.h"
#include "util/atomic_file.h"
#include "util/json_depth.h"

namespace tq {

Result<InstallInfo, std::string> read_install_info(const std::filesystem::path& dir) {
  const std::filesystem::path file = dir / kInstallMarker;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec))
    return err(dir.string() + " is not an installed copy (no " + kInstallMarker + ")");
  const auto text = read_file(file);
  if (!text) return err("cannot read " + file.string());
  // The marker is flat; anything nested deeper is not one.
  const auto j = parse_json_within_depth<nlohmann::json>(*text, 4);
  if (!j.is_object()) return err(file.string() + " is not a JSON object");

  InstallInfo info;
  if (const auto it = j.find("managed_by"); it != j.end()) {
    if (*it == "package") info.managed_by = InstallManager::kPackage;
    else if (*it != "self") return err(file.string() + ": \"managed_by\" is neither \"self\" nor \"package\"");
  }
  if (const auto it = j.find("command"); it != j.end()) {
    if (!it->is_string() || !std::filesystem::path(it->get<std::string>()).is_absolute())
      return err(file.string() + ": \"command\" is not an absolute path");
    info.command = it->get<std::string>();
  }
  return info;
}

}  // namespace tq

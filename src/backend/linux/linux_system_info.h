#pragma once
// Time zone and computer name on Linux, read from the files systemd and Debian keep.

#include <filesystem>
#include <optional>
#include <string>

#include "platform/system_info.h"

namespace tq {

struct LinuxSystemInfoSources {
  std::filesystem::path etc = "/etc";  // localtime, timezone, machine-info
  // The TZ environment variable; read from the process environment when not given.
  std::optional<std::optional<std::string>> tz_variable;
  std::filesystem::path zoneinfo = "/usr/share/zoneinfo";
};

class LinuxSystemInfo final : public SystemInfo {
 public:
  explicit LinuxSystemInfo(LinuxSystemInfoSources sources = {});
  // TZ when it names a zone (":Europe/Berlin", a path into a zoneinfo tree), else the
  // target of /etc/localtime under its zoneinfo directory, else /etc/timezone.
  std::optional<std::string> time_zone_name() override;
  // PRETTY_HOSTNAME of /etc/machine-info, else the host name.
  std::optional<std::string> computer_name() override;

 private:
  const LinuxSystemInfoSources sources_;
};

}  // namespace tq

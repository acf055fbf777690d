#pragma once
// The computer's name and the IANA name of its time zone, as Linux reports them.

#include <filesystem>
#include <optional>
#include <string>

namespace tq {

// The name the user gave the computer: PRETTY_HOSTNAME of /etc/machine-info (what
// hostnamectl and the desktop's settings show), else the host name. Nothing when both are
// empty.
std::optional<std::string> linux_computer_name();

// The current zone, e.g. "Europe/Berlin": from TZ when it names a zone file, else the
// target of /etc/localtime below a zoneinfo directory, else /etc/timezone. Nothing when
// none of them gives a name (a POSIX rule in TZ, a copied /etc/localtime).
std::optional<std::string> linux_time_zone_name();

// The pieces, with the files as parameters for tests.
std::optional<std::string> pretty_hostname_from(const std::filesystem::path& machine_info);
std::optional<std::string> time_zone_name_from(const char* tz_env, const std::filesystem::path& localtime,
                                               const std::filesystem::path& timezone_file);

}  // namespace tq

#include "backend/linux/linux_system_info.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string_view>

namespace tq {
namespace {

namespace fs = std::filesystem;

std::string trim(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(" \t\r\n");
  return std::string(s.substr(first, last - first + 1));
}

// "…/zoneinfo/Europe/Berlin" -> "Europe/Berlin"; the posix/ and right/ variants of the
// tree hold the same zones.
std::optional<std::string> zone_from_path(std::string_view path) {
  constexpr std::string_view kMarker = "zoneinfo/";
  const auto at = path.rfind(kMarker);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view name = path.substr(at + kMarker.size());
  for (std::string_view prefix : {"posix/", "right/"})
    if (name.substr(0, prefix.size()) == prefix) name.remove_prefix(prefix.size());
  if (name.empty()) return std::nullopt;
  return std::string(name);
}

}  // namespace

LinuxSystemInfo::LinuxSystemInfo(LinuxSystemInfoSources sources) : sources_(std::move(sources)) {}

std::optional<std::string> LinuxSystemInfo::time_zone_name() {
  std::optional<std::string> tz;
  if (sources_.tz_variable) {
    tz = *sources_.tz_variable;
  } else if (const char* env = std::getenv("TZ")) {
    tz = env;
  }
  if (tz && !tz->empty()) {
    std::string_view name = *tz;
    if (name.front() == ':') name.remove_prefix(1);
    if (!name.empty() && name.front() == '/') {
      if (auto zone = zone_from_path(name)) return zone;
    } else if (!name.empty() && name.find("..") == std::string_view::npos) {
      std::error_code ec;
      // A zone file of that name; a POSIX rule such as "CET-1CEST" is no zone name.
      if (fs::is_regular_file(sources_.zoneinfo / std::string(name), ec)) return std::string(name);
    }
  }

  std::error_code ec;
  const fs::path localtime = sources_.etc / "localtime";
  if (fs::is_symlink(fs::symlink_status(localtime, ec))) {
    const fs::path target = fs::read_symlink(localtime, ec);
    if (!ec) {
      if (auto zone = zone_from_path((localtime.parent_path() / target).lexically_normal().string())) return zone;
    }
  }

  std::ifstream in(sources_.etc / "timezone");
  std::string line;
  if (in && std::getline(in, line)) {
    std::string name = trim(line);
    if (!name.empty()) return name;
  }
  return std::nullopt;
}

std::optional<std::string> LinuxSystemInfo::computer_name() {
  std::ifstream in(sources_.etc / "machine-info");
  std::string line;
  while (in && std::getline(in, line)) {
    constexpr std::string_view kKey = "PRETTY_HOSTNAME=";
    if (line.compare(0, kKey.size(), kKey) != 0) continue;
    std::string value = trim(std::string_view(line).substr(kKey.size()));
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    std::string unescaped;
    for (size_t i = 0; i < value.size(); ++i) {
      if (value[i] == '\\' && i + 1 < value.size()) ++i;
      unescaped.push_back(value[i]);
    }
    if (!unescaped.empty()) return unescaped;
  }
  char host[256] = {};
  if (gethostname(host, sizeof host - 1) == 0 && host[0] != '\0') return std::string(host);
  return std::nullopt;
}

}  // namespace tq

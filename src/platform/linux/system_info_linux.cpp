#include "platform/linux/system_info_linux.h"

#include <unistd.h>

#include <climits>
#include <fstream>
#include <string_view>
#include <system_error>

namespace tq {
namespace {

std::string trim(std::string_view s) {
  const auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string_view::npos) return {};
  const auto e = s.find_last_not_of(" \t\r\n");
  return std::string(s.substr(b, e - b + 1));
}

// "Area/Location" style names only: letters, digits and "/_-+", no "..", not absolute.
bool looks_like_zone_name(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.find("..") != std::string_view::npos) return false;
  for (char c : name) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '/' || c == '_' || c == '-' || c == '+';
    if (!ok) return false;
  }
  return true;
}

// Shell-style value of machine-info: optionally quoted, with backslash escapes.
std::string unquote(std::string_view v) {
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
    v = v.substr(1, v.size() - 2);
  }
  std::string out;
  for (size_t i = 0; i < v.size(); ++i) {
    if (v[i] == '\\' && i + 1 < v.size()) ++i;
    out += v[i];
  }
  return out;
}

std::optional<std::string> zone_from_path(std::string_view path) {
  constexpr std::string_view kMarker = "zoneinfo/";
  const auto at = path.rfind(kMarker);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view name = path.substr(at + kMarker.size());
  // Debian also ships the zones under "posix/" and "right/"; the name is the same.
  for (std::string_view prefix : {"posix/", "right/"}) {
    if (name.starts_with(prefix)) name.remove_prefix(prefix.size());
  }
  if (!looks_like_zone_name(name)) return std::nullopt;
  return std::string(name);
}

}  // namespace

std::optional<std::string> pretty_hostname_from(const std::filesystem::path& machine_info) {
  std::ifstream in(machine_info);
  for (std::string line; std::getline(in, line);) {
    constexpr std::string_view kKey = "PRETTY_HOSTNAME=";
    if (!line.starts_with(kKey)) continue;
    std::string name = trim(unquote(trim(std::string_view(line).substr(kKey.size()))));
    if (!name.empty()) return name;
  }
  return std::nullopt;
}

std::optional<std::string> linux_computer_name() {
  if (auto pretty = pretty_hostname_from("/etc/machine-info")) return pretty;
  char host[HOST_NAME_MAX + 1] = {};
  if (gethostname(host, sizeof host - 1) != 0) return std::nullopt;
  std::string name = trim(host);
  if (name.empty()) return std::nullopt;
  return name;
}

std::optional<std::string> time_zone_name_from(const char* tz_env, const std::filesystem::path& localtime,
                                               const std::filesystem::path& timezone_file) {
  if (tz_env != nullptr && *tz_env != '\0') {
    std::string_view tz(tz_env);
    if (tz.front() == ':') tz.remove_prefix(1);
    if (tz.starts_with("/")) return zone_from_path(tz);
    // A zone name; a POSIX rule such as "CET-1CEST" names no zone the server knows.
    if (looks_like_zone_name(tz) && tz.find('/') != std::string_view::npos) return std::string(tz);
    if (tz == "UTC" || tz == "GMT") return std::string(tz);
    return std::nullopt;
  }
  std::error_code ec;
  const auto target = std::filesystem::read_symlink(localtime, ec);
  if (!ec) {
    if (auto name = zone_from_path(target.string())) return name;
  }
  std::ifstream in(timezone_file);
  std::string line;
  if (std::getline(in, line)) {
    line = trim(line);
    if (looks_like_zone_name(line)) return line;
  }
  return std::nullopt;
}

std::optional<std::string> linux_time_zone_name() {
  return time_zone_name_from(std::getenv("TZ"), "/etc/localtime", "/etc/timezone");
}

}  // namespace tq

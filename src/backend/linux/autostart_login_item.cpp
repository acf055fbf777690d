#include "backend/linux/autostart_login_item.h"

#include <cstdlib>
#include <system_error>

#include "build_config.h"
#include "util/atomic_file.h"

namespace tq {
namespace {

const std::string kEntryName = std::string(build::kAppId) + ".desktop";

std::filesystem::path absolute_env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return {};
  std::filesystem::path p(v);
  return p.is_absolute() ? p : std::filesystem::path();
}

}  // namespace

std::filesystem::path autostart_directory() {
  auto config = absolute_env("XDG_CONFIG_HOME");
  if (config.empty()) {
    auto home = absolute_env("HOME");
    if (home.empty()) return {};
    config = home / ".config";
  }
  return config / "autostart";
}

std::filesystem::path running_program() {
  std::error_code ec;
  std::string path = std::filesystem::read_symlink("/proc/self/exe", ec).string();
  if (ec) return {};
  constexpr std::string_view kDeleted = " (deleted)";
  if (path.size() > kDeleted.size() && path.ends_with(kDeleted)) path.resize(path.size() - kDeleted.size());
  return path;
}

std::string desktop_exec_argument(std::string_view arg) {
  static constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
  const bool quote = arg.empty() || arg.find_first_of(kReserved) != std::string_view::npos;
  std::string exec;
  if (quote) exec += '"';
  for (char c : arg) {
    if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) exec += '\\';
    if (c == '%') exec += '%';
    exec += c;
  }
  if (quote) exec += '"';
  // The key's value is a string first: its own escapes apply on top of the quoting.
  return desktop_string_value(exec);
}

std::string desktop_string_value(std::string_view text) {
  std::string value;
  for (char c : text) {
    switch (c) {
      case '\\': value += "\\\\"; break;
      case '\n': value += "\\n"; break;
      case '\t': value += "\\t"; break;
      case '\r': value += "\\r"; break;
      default: value += c;
    }
  }
  return value;
}

std::string autostart_entry(const std::filesystem::path& program) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Tessaro Dorvik\n"
         "Comment=Tessaro Dorvik time tracker\n"
         "Exec=" + desktop_exec_argument(program.string()) + "\n"
         // Once the program is gone (the package removed), the session skips the entry.
         "TryExec=" + desktop_string_value(program.string()) + "\n"
         "Terminal=false\n"
         "NoDisplay=true\n"
         "X-GNOME-Autostart-enabled=true\n";
}

AutostartLoginItem::AutostartLoginItem(std::filesystem::path program)
    : AutostartLoginItem(autostart_directory(), std::move(program)) {}

AutostartLoginItem::AutostartLoginItem(std::filesystem::path autostart_dir, std::filesystem::path program)
    : entry_(autostart_dir.empty() ? std::filesystem::path() : autostart_dir / kEntryName),
      program_(std::move(program)) {}

std::optional<std::string> AutostartLoginItem::set_enabled(bool enabled) {
  if (entry_.empty()) return "No autostart directory (neither XDG_CONFIG_HOME nor HOME is set)";
  if (!enabled) {
    std::error_code ec;
    std::filesystem::remove(entry_, ec);
    if (ec) return "Could not remove " + entry_.string() + ": " + ec.message();
    return std::nullopt;
  }
  if (program_.empty() || !program_.is_absolute()) return std::string("Could not find the agent's program file");
  if (!replace_file_atomically(entry_, autostart_entry(program_))) return "Could not write " + entry_.string();
  return std::nullopt;
}

}  // namespace tq

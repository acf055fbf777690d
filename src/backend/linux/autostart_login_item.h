#pragma once
// Launch at login as an XDG autostart entry: $XDG_CONFIG_HOME/autostart/com.tessaro.dorvik.desktop
// whose Exec is the absolute path of the program as it was installed: the package's link
// on the PATH (/usr/bin/tessaro-dorvik), or the per-user directory's binary.

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/login_item.h"

namespace tq {

class AutostartLoginItem final : public LoginItem {
 public:
  // The entry for the current user that starts `program` (absolute).
  explicit AutostartLoginItem(std::filesystem::path program);
  // The autostart directory and the program the entry starts.
  AutostartLoginItem(std::filesystem::path autostart_dir, std::filesystem::path program);

  std::optional<std::string> set_enabled(bool enabled) override;

  const std::filesystem::path& entry_path() const { return entry_; }

 private:
  std::filesystem::path entry_;
  std::filesystem::path program_;
};

// $XDG_CONFIG_HOME/autostart, or ~/.config/autostart when the variable is unset or not an
// absolute path.
std::filesystem::path autostart_directory();

// The running binary's real path (/proc/self/exe), without the " (deleted)" that Linux
// appends once the file was replaced, as an update does.
std::filesystem::path running_program();

// One Exec argument written per the Desktop Entry rules: quoted when it holds a reserved
// character, with '"', '`', '$' and '\' escaped inside the quotes, '%' doubled, then the
// string-value escapes (\\, \n, \t, \r) applied over the result.
std::string desktop_exec_argument(std::string_view arg);

// A string value of a desktop entry: \\, \n, \t and \r escaped.
std::string desktop_string_value(std::string_view text);

// The whole entry file.
std::string autostart_entry(const std::filesystem::path& program);

}  // namespace tq

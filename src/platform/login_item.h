#pragma once
// Launch at login for the current user (macOS login item, XDG autostart entry on Linux).

#include <optional>
#include <string>

namespace tq {

class LoginItem {
 public:
  virtual ~LoginItem() = default;
  // Registers (true) or removes (false) the agent; nothing on success, else the
  // platform's failure text. Registration has no extra launch arguments.
  virtual std::optional<std::string> set_enabled(bool enabled) = 0;
};

}  // namespace tq

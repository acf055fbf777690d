#pragma once
// Facts about the machine the agent runs on.

#include <optional>
#include <string>

namespace tq {

class SystemInfo {
 public:
  virtual ~SystemInfo() = default;
  // The IANA name of the system's time zone ("Europe/Berlin"); nothing when it cannot be
  // determined.
  virtual std::optional<std::string> time_zone_name() = 0;
  // The name the user gave the computer (falling back to its host name); nothing when
  // there is none.
  virtual std::optional<std::string> computer_name() = 0;
};

}  // namespace tq

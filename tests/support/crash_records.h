#pragma once
// The records the crash writer writes, so tests can tell which write a file holds.
#include <string>

#include "tracker/settings.h"

namespace tq::test {

inline Settings crash_settings_record(long n) {
  Settings s = Settings::no_file_defaults();
  s.email = "user" + std::to_string(n) + "@example.com";
  s.device_id = std::string(static_cast<size_t>(n % 97) * 13, 'd');  // sizes vary
  s.autostart = n % 2 == 0;
  return s;
}

}  // namespace tq::test

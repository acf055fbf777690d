#include "util/duration_format.h"

#include <fmt/format.h>

namespace tq {

std::string format_hours_minutes(int64_t seconds) {
  if (seconds < 0) seconds = 0;
  return fmt::format("{}:{:02}", seconds / 3600, seconds % 3600 / 60);
}

std::string format_clock(int64_t seconds) {
  if (seconds < 0) seconds = 0;
  return fmt::format("{:02}:{:02}:{:02}", seconds / 3600, seconds % 3600 / 60, seconds % 60);
}

}  // namespace tq

#include <gtest/gtest.h>

#include "util/duration_format.h"

namespace tq {
namespace {

TEST(DurationFormatTest, HoursMinutesAndClock) {
  struct Case {
    int64_t seconds;
    const char* hours_minutes;
    const char* clock;
  };
  const Case cases[] = {
      {0, "0:00", "00:00:00"},
      {59, "0:00", "00:00:59"},
      {60, "0:01", "00:01:00"},
      {3 * 3600 + 49 * 60, "3:49", "03:49:00"},
      {3599, "0:59", "00:59:59"},
      {100 * 3600, "100:00", "100:00:00"},
      {-1, "0:00", "00:00:00"},
      {INT64_MIN, "0:00", "00:00:00"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(format_hours_minutes(c.seconds), c.hours_minutes) << c.seconds;
    EXPECT_EQ(format_clock(c.seconds), c.clock) << c.seconds;
  }
}

TEST(DurationFormatTest, FloorDivisionAndModulo) {
  EXPECT_EQ(floor_div(1999, 1000), 1);
  EXPECT_EQ(floor_div(-1, 1000), -1);
  EXPECT_EQ(floor_div(-1000, 1000), -1);
  EXPECT_EQ(floor_div(-1001, 1000), -2);
  EXPECT_EQ(floor_mod(-1, 60'000), 59'999);
  EXPECT_EQ(floor_mod(120'000, 60'000), 0);
  EXPECT_EQ(floor_mod(61'500, 60'000), 1'500);
}

}  // namespace
}  // namespace tq

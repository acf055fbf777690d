#include <gtest/gtest.h>

#include "util/rfc3339.h"

namespace tq {
namespace {

TEST(Rfc3339, FormatsUtcWithTheFewestFractionalDigitGroups) {
  const WallTime base = from_unix_ms(1'714'558'800'000);  // 2024-05-01T10:20:00Z
  struct Case {
    Nanos extra;
    const char* text;
  } cases[] = {
      {Nanos(0), "2024-05-01T10:20:00+00:00"},
      {Millis(250), "2024-05-01T10:20:00.250+00:00"},
      {std::chrono::microseconds(1), "2024-05-01T10:20:00.000001+00:00"},
      {Nanos(7), "2024-05-01T10:20:00.000000007+00:00"},
      {Nanos(123'456'780), "2024-05-01T10:20:00.123456780+00:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_rfc3339(base + c.extra), c.text);
  EXPECT_EQ(format_rfc3339_ms(0), "1970-01-01T00:00:00+00:00");
  EXPECT_EQ(format_rfc3339_seconds_z(base + Millis(999)), "2024-05-01T10:20:00Z");
}

TEST(Rfc3339, ParsesOffsetsFractionsAndRefusesMalformedText) {
  const int64_t t = 1'714'558'800'000;
  struct Case {
    const char* text;
    int64_t ms;  // -1: does not parse
  } cases[] = {
      {"2024-05-01T10:20:00Z", t},
      {"2024-05-01t10:20:00z", t},
      {"2024-05-01 10:20:00+00:00", t},
      {"2024-05-01T12:20:00+02:00", t},
      {"2024-05-01T05:50:00-04:30", t},
      {"2024-05-01T10:20:00.5Z", t + 500},
      {"2024-05-01T10:20:00.123456789123Z", t + 123},
      {"2024-02-29T00:00:00Z", 1'709'164'800'000},
      {"2023-02-29T00:00:00Z", -1},
      {"2024-05-01T24:00:00Z", -1},
      {"2024-05-01T10:20:00", -1},
      {"2024-05-01T10:20:00.Z", -1},
      {"2024-05-01T10:20:00Z ", -1},
      {"2024-5-01T10:20:00Z", -1},
      {"", -1},
      {"yesterday", -1},
      // Only the days a WallTime holds; beyond them the conversion would overflow.
      {"1677-09-22T00:00:00Z", -9'223'286'400'000},
      {"2262-04-10T23:59:59.999Z", 9'223'286'399'999},
      {"1677-09-21T23:59:59Z", -1},
      {"1677-09-22T00:00:00+00:01", -1},
      {"2262-04-11T00:00:00Z", -1},
      {"2262-04-10T23:59:59-00:01", -1},
      {"1024-05-01T10:20:00Z", -1},
      {"0000-01-01T00:00:00Z", -1},
      {"9999-12-31T23:59:59Z", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_rfc3339_ms(c.text, -1), c.ms) << c.text;
}

TEST(Rfc3339, RoundTrips) {
  for (int64_t ms : {0LL, 1LL, 999LL, 1'714'558'800'123LL, 4'102'444'799'999LL, -9'223'286'400'000LL,
                     9'223'286'399'999LL}) {
    EXPECT_EQ(parse_rfc3339_ms(format_rfc3339_ms(ms), -1), ms);
  }
}

}  // namespace
}  // namespace tq

#include <gtest/gtest.h>

#include "support/crash_records.h"
#include "support/test_support.h"
#include "tracker/offline_buffer.h"

namespace tq {
namespace {

TEST(OfflineBufferFile, RoundTripsCompactlyAndRefusesDamage) {
  OfflineBuffer b{"e1", {test::crash_heartbeat(1), test::crash_heartbeat(3)}, "2024-05-01T10:05:00+00:00"};
  const std::string text = serialize_offline_buffer(b);
  EXPECT_EQ(text.find('\n'), std::string::npos);
  EXPECT_EQ(text.substr(0, 33), R"({"entry_id":"e1","heartbeats":[{")");
  EXPECT_EQ(parse_offline_buffer(text), b);
  for (const char* damaged : {"", "{", "[]", R"({"entry_id":1,"heartbeats":[]})", R"({"entry_id":"e1"})",
                              R"({"entry_id":"e1","heartbeats":[{"entry_id":"e1"}]})",
                              R"({"entry_id":"e1","heartbeats":[],"stopped_at":5})"})
    EXPECT_FALSE(parse_offline_buffer(damaged)) << damaged;
}

// A process appending offline heartbeats is killed at random moments: every surviving
// file parses and holds every heartbeat whose write had completed.
TEST(OfflineBufferFile, SurvivesBeingKilledMidWrite) {
  test::TempDir dir;
  std::mt19937 rng(777);
  for (int round = 0; round < 60; ++round) {
    const auto path = dir / ("offline-" + std::to_string(round) + ".json");
    const long last = test::last_number(test::run_and_kill(TQ_CRASH_WRITER, {"offline", path.string()}, rng));
    auto loaded = load_offline_buffer(path);
    if (last < 0) {
      EXPECT_TRUE(!std::filesystem::exists(path) || loaded);
      continue;
    }
    ASSERT_TRUE(loaded) << "torn or missing buffer in round " << round;
    const long n = static_cast<long>(loaded->heartbeats.size());
    EXPECT_TRUE(n == last + 1 || n == last + 2) << n << " heartbeats after write " << last;
    for (long i = 0; i < n; ++i) EXPECT_EQ(loaded->heartbeats[static_cast<size_t>(i)], test::crash_heartbeat(i));
  }
}

}  // namespace
}  // namespace tq

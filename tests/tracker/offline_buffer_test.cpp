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

}  // namespace
}  // namespace tq

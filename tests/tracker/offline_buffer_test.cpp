#include <gtest/gtest.h>

#include "support/crash_records.h"
#include "support/test_support.h"
#include "tracker/offline_buffer.h"
#include "tracker/offline_store.h"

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

TEST(OfflineBufferFile, SeveralEntriesUseTheListFormAndBothFormsAreRead) {
  const OfflineBuffer a{"e1", {test::crash_heartbeat(1)}, "2024-05-01T10:05:00+00:00"};
  const OfflineBuffer b{"e2", {test::crash_heartbeat(2)}, std::nullopt};
  // One entry: the one-object form every version has written and reads.
  EXPECT_EQ(serialize_offline_buffers({a}), serialize_offline_buffer(a));
  EXPECT_EQ(parse_offline_buffers(serialize_offline_buffer(a)), (std::vector<OfflineBuffer>{a}));
  const std::string both = serialize_offline_buffers({a, b});
  EXPECT_EQ(both.substr(0, 12), R"({"entries":[)");
  EXPECT_EQ(parse_offline_buffers(both), (std::vector<OfflineBuffer>{a, b}));
  for (const char* damaged : {R"({"entries":{}})", R"({"entries":[{"entry_id":"e1"}]})", R"({"entries":[1]})"})
    EXPECT_FALSE(parse_offline_buffers(damaged)) << damaged;
}

class OfflineStoreTest : public ::testing::Test {
 protected:
  std::filesystem::path file() const { return dir_ / "offline_heartbeats.json"; }
  test::TempDir dir_;
};

TEST_F(OfflineStoreTest, BoundsHoldPerEntryAndForTheWholeFile) {
  OfflineStore store(file());
  for (long i = 0; i < 200; ++i) store.append("e1", test::crash_heartbeat(i));
  EXPECT_EQ(store.find("e1")->heartbeats.size(), kMaxBufferedHeartbeats);
  // A stop is always kept, even when its sample is not.
  store.record_stop("e1", test::crash_heartbeat(999), "2024-05-01T13:00:00+00:00");
  EXPECT_EQ(store.find("e1")->heartbeats.size(), kMaxBufferedHeartbeats);
  EXPECT_EQ(store.find("e1")->stopped_at, "2024-05-01T13:00:00+00:00");

  for (int e = 2; e <= 4; ++e)
    for (long i = 0; i < 200; ++i) store.append("e" + std::to_string(e), test::crash_heartbeat(i));
  size_t in_all = 0;
  for (const OfflineBuffer& b : store.all()) in_all += b.heartbeats.size();
  EXPECT_EQ(in_all, kMaxBufferedHeartbeatsInAll);
  EXPECT_EQ(load_offline_buffers(file()), store.all());

  // Too many entries: the oldest is given up, never the newest.
  for (size_t e = 0; e < kMaxBufferedEntries; ++e)
    store.record_stop("s" + std::to_string(e), test::crash_heartbeat(1), "2024-05-01T13:00:00+00:00");
  EXPECT_EQ(store.all().size(), kMaxBufferedEntries);
  EXPECT_FALSE(store.holds("e1"));
  EXPECT_TRUE(store.holds("s" + std::to_string(kMaxBufferedEntries - 1)));
}

TEST_F(OfflineStoreTest, ASyncRemovesOnlyWhatItSent) {
  test::write_text(file(), serialize_offline_buffer(OfflineBuffer{"e1", {test::crash_heartbeat(1)}, std::nullopt}));
  OfflineStore store(file());  // today's one-entry file
  ASSERT_TRUE(store.holds("e1"));
  const OfflineBuffer sent = *store.find("e1");
  store.append("e1", test::crash_heartbeat(2));  // while the sync is on the wire
  store.remove_sent("e1", sent.heartbeats.size(), sent.stopped_at);
  ASSERT_TRUE(store.holds("e1"));
  EXPECT_EQ(store.find("e1")->heartbeats, (std::vector<Heartbeat>{test::crash_heartbeat(2)}));

  store.record_stop("e1", test::crash_heartbeat(3), "2024-05-01T13:00:00+00:00");
  store.remove_sent("e1", 1, std::nullopt);  // a sync that did not carry the stop
  EXPECT_EQ(store.find("e1")->stopped_at, "2024-05-01T13:00:00+00:00");
  store.remove_sent("e1", 1, std::string("2024-05-01T13:00:00+00:00"));
  EXPECT_FALSE(store.holds("e1"));
  EXPECT_FALSE(std::filesystem::exists(file()));
}

}  // namespace
}  // namespace tq

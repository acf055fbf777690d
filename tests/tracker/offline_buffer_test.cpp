#include <gtest/gtest.h>

#include "support/crash_records.h"
#include "support/test_support.h"
#include "tracker/offline_buffer.h"
#include "tracker/offline_store.h"

namespace tq {
namespace {

TEST(OfflineBufferFile, RoundTripsCompactlyAndRefusesDamage) {
  OfflineBuffer b{"e1", {test::crash_heartbeat(1), test::crash_heartbeat(3)}, "2024-05-01T10:05:00+00:00", {}, {}, {}};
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
  const OfflineBuffer a{"e1", {test::crash_heartbeat(1)}, "2024-05-01T10:05:00+00:00", {}, {}, {}};
  const OfflineBuffer b{"e2", {test::crash_heartbeat(2)}, std::nullopt, "u1", {}, {}};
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

TEST_F(OfflineStoreTest, BoundsHoldForTicksButNeverForAStop) {
  OfflineStore store(file());
  for (long i = 0; i < 200; ++i) store.append("e1", "u1", test::crash_heartbeat(i));
  EXPECT_EQ(store.find("e1")->heartbeats.size(), kMaxBufferedHeartbeats);
  // The stop and the time up to it are always kept, past the cap.
  store.record_stop("e1", "u1", test::crash_heartbeat(999), "2024-05-01T13:00:00+00:00");
  EXPECT_EQ(store.find("e1")->heartbeats.size(), kMaxBufferedHeartbeats + 1);
  EXPECT_EQ(store.find("e1")->heartbeats.back(), test::crash_heartbeat(999));
  EXPECT_EQ(store.find("e1")->stopped_at, "2024-05-01T13:00:00+00:00");
  // Nothing runs after a stop: a late tick's minute is not added.
  store.append("e1", "u1", test::crash_heartbeat(1000));
  EXPECT_EQ(store.find("e1")->heartbeats.size(), kMaxBufferedHeartbeats + 1);

  for (int e = 2; e <= 4; ++e)
    for (long i = 0; i < 200; ++i) store.append("e" + std::to_string(e), "u1", test::crash_heartbeat(i));
  size_t in_all = 0;
  for (const OfflineBuffer& b : store.all()) in_all += b.heartbeats.size();
  EXPECT_EQ(in_all, kMaxBufferedHeartbeatsInAll);  // the stop's sample took a tick's place
  EXPECT_EQ(load_offline_buffers(file()), store.all());

  // Too many entries keep heartbeats: the oldest gives up its heartbeats, never its stop.
  for (size_t e = 0; e < kMaxBufferedEntries; ++e)
    store.record_stop("s" + std::to_string(e), "u1", test::crash_heartbeat(1), "2024-05-01T13:00:00+00:00");
  ASSERT_TRUE(store.holds("e1"));
  EXPECT_TRUE(store.find("e1")->heartbeats.empty());
  EXPECT_EQ(store.find("e1")->stopped_at, "2024-05-01T13:00:00+00:00");
  EXPECT_FALSE(store.holds("e2"));  // no stop: nothing of it is left
  EXPECT_TRUE(store.holds("s" + std::to_string(kMaxBufferedEntries - 1)));
  EXPECT_EQ(load_offline_buffers(file()), store.all());
}

// A batch is fixed when first sent and kept with the buffer: retries, also after a
// restart, send the same heartbeats under the same key; what arrives meanwhile forms the
// next batch, under a new key; an answer removes exactly its batch.
TEST_F(OfflineStoreTest, ABatchKeepsItsKeyAndBodyUntilAnsweredAndRemovesOnlyItself) {
  test::write_text(file(), serialize_offline_buffer(OfflineBuffer{"e1", {test::crash_heartbeat(1)}, {}, {}, {}, {}}));
  std::string key;
  {
    OfflineStore store(file());  // a file of an earlier version: no owner, no batch
    auto first = store.batch_for("e1", true);
    ASSERT_TRUE(first && first->batch);
    key = first->batch->key;
    EXPECT_EQ(key.rfind("sync-e1-", 0), 0u);
    EXPECT_EQ(key.size(), std::string("sync-e1-").size() + 36);
    EXPECT_EQ(first->heartbeats, (std::vector<Heartbeat>{test::crash_heartbeat(1)}));
    EXPECT_TRUE(first->batch->still_running);
    store.append("e1", "u1", test::crash_heartbeat(2));  // while the batch is on the wire
    store.record_stop("e1", "u1", test::crash_heartbeat(3), "2024-05-01T13:00:00+00:00");
  }
  OfflineStore store(file());  // the agent restarts before the answer
  auto again = store.batch_for("e1", false);
  ASSERT_TRUE(again && again->batch);
  EXPECT_EQ(again->batch->key, key);
  EXPECT_TRUE(again->batch->still_running);  // the body as first sent
  EXPECT_EQ(again->heartbeats.size(), 1u);
  EXPECT_FALSE(again->stopped_at);

  store.batch_done("e1", "sync-e1-another");  // not this batch: nothing changes
  EXPECT_EQ(store.find("e1")->heartbeats.size(), 3u);
  store.batch_done("e1", key);
  ASSERT_TRUE(store.holds("e1"));
  EXPECT_EQ(store.find("e1")->heartbeats, (std::vector<Heartbeat>{test::crash_heartbeat(2), test::crash_heartbeat(3)}));
  EXPECT_EQ(store.find("e1")->user_id, "u1");

  auto next = store.batch_for("e1", false);
  ASSERT_TRUE(next && next->batch);
  EXPECT_NE(next->batch->key, key);
  EXPECT_EQ(next->heartbeats.size(), 2u);
  EXPECT_EQ(next->stopped_at, "2024-05-01T13:00:00+00:00");
  store.batch_done("e1", next->batch->key);
  EXPECT_FALSE(store.holds("e1"));
  EXPECT_FALSE(std::filesystem::exists(file()));
}

TEST_F(OfflineStoreTest, AStopWithoutHeartbeatsIsSentWithoutABatch) {
  test::write_text(file(), serialize_offline_buffer(OfflineBuffer{"e7", {}, "2024-05-01T09:50:00+00:00", {}, {}, {}}));
  OfflineStore store(file());
  auto out = store.batch_for("e7", false);
  ASSERT_TRUE(out);
  EXPECT_FALSE(out->batch);
  EXPECT_EQ(out->stopped_at, "2024-05-01T09:50:00+00:00");
  store.stop_done("e7", "2024-05-01T09:50:00+00:00");
  EXPECT_FALSE(store.holds("e7"));
}

TEST(OfflineBufferFile, AnOwnerABatchAndDiscardsRoundTripAndABatchThatDoesNotFitIsForgotten) {
  OfflineBuffer b{"e1", {test::crash_heartbeat(1), test::crash_heartbeat(2)}, "2024-05-01T10:05:00+00:00", "u1",
                  SyncBatch{"sync-e1-k", 2, "2024-05-01T10:05:00+00:00", false},
                  {IdleAdjustment{"2024-05-01T10:01:00+00:00", "2024-05-01T10:03:00+00:00"}}};
  EXPECT_EQ(parse_offline_buffer(serialize_offline_buffer(b)), b);
  // A batch of more heartbeats than the buffer holds, or of a stop it does not have.
  for (const char* batch : {R"({"key":"k","heartbeats":3,"stopped_at":null,"still_running":true})",
                            R"({"key":"k","heartbeats":1,"stopped_at":"2024-05-01T11:00:00+00:00","still_running":true})",
                            R"({"key":"k","heartbeats":0,"stopped_at":null,"still_running":true})",
                            R"({"key":"","heartbeats":1,"stopped_at":null,"still_running":true})", R"("k")"}) {
    ojson j = to_json(b);
    j["batch"] = ojson::parse(batch);
    auto read = parse_offline_buffer(j.dump());
    ASSERT_TRUE(read) << batch;
    EXPECT_FALSE(read->batch) << batch;
    EXPECT_EQ(read->heartbeats.size(), 2u);
  }
  EXPECT_FALSE(parse_offline_buffer(R"({"entry_id":"e1","heartbeats":[],"user_id":7})"));
}

}  // namespace
}  // namespace tq

#include <gtest/gtest.h>

#include "screens_fixture.h"

namespace tq {
namespace {

using namespace std::chrono_literals;
using test::interval;
using test::kT0;
using test::Reply;

class RetryTest : public ::testing::Test, public test::ScreensFixture {
 protected:
  UploadJob job(int64_t window) { return UploadJob{"e1", interval(window), JpegBytes(100, 7), false}; }
};

TEST_F(RetryTest, FortyMinutesOfflineKeepTheThreeNewestAndReportTheOldestOnceBack) {
  offline = true;
  run_entry("e1", kT0);
  start_loops();
  clock.advance(40min);
  ASSERT_TRUE(last_shot());
  EXPECT_EQ(last_shot()->status, "queued");
  EXPECT_EQ(work->store().queued_windows(),
            (std::vector<MissingWindow>{{"e1", interval(kT0 + 600'000)},
                                        {"e1", interval(kT0 + 1'200'000)},
                                        {"e1", interval(kT0 + 1'800'000)}}));
  EXPECT_EQ(work->store().missing(), (std::vector<MissingWindow>{{"e1", interval(kT0)}}));

  // Back online, with the timer stopped so that no fresh shot comes between.
  stop_entry();
  offline = false;
  server.clear_received();
  clock.advance(1min);
  EXPECT_EQ(presigned_intervals(), (std::vector<std::string>{interval(kT0 + 600'000), interval(kT0 + 1'200'000),
                                                             interval(kT0 + 1'800'000)}));
  EXPECT_EQ(server.count("PUT", "/storage/upload"), 3u);
  EXPECT_EQ(missing_reports(),
            (std::vector<nlohmann::json>{{{"entry_id", "e1"}, {"interval_start", interval(kT0)}, {"reason", "offline"}}}));
  EXPECT_TRUE(work->store().queued_windows().empty());
  EXPECT_TRUE(work->store().missing().empty());
  // Uploaded by the retry loop: shown, but no longer deletable.
  ASSERT_TRUE(last_shot());
  EXPECT_EQ(last_shot()->status, "uploaded");
  EXPECT_TRUE(last_shot()->id);
  EXPECT_FALSE(last_shot()->deletable_until_ms);
}

TEST_F(RetryTest, ARoundStopsAtTheFirstJobThatStillCannotReachTheServer) {
  start_loops(false, true);
  for (int64_t w : {kT0, kT0 + 600'000, kT0 + 1'200'000}) work->store().enqueue(job(w));
  offline = true;
  clock.advance(1min);
  EXPECT_EQ(server.count("POST", "/v1/screenshots/presign"), 1u);
  EXPECT_EQ(work->store().queued_windows().front(), (MissingWindow{"e1", interval(kT0)}));  // kept its place
  EXPECT_EQ(work->store().queued_windows().size(), 3u);
}

// Until the offline time is synced the server holds the entry as ended at its last
// heartbeat and would refuse the windows after it for good; the queue waits for the sync.
TEST_F(RetryTest, QueuedShotsWaitUntilTheOfflineTimeIsSynced) {
  run_entry("e1", kT0);
  buffer_offline_time("e1");
  start_loops(false, true);
  work->store().enqueue(job(kT0));
  work->store().enqueue(job(kT0 + 600'000));
  clock.advance(2min);
  EXPECT_EQ(server.count("POST", "/v1/screenshots/presign"), 0u);
  EXPECT_EQ(work->store().queued_windows().size(), 2u);

  sync_offline_time("e1");
  clock.advance(1min);
  EXPECT_EQ(presigned_intervals(), (std::vector<std::string>{interval(kT0), interval(kT0 + 600'000)}));
  EXPECT_TRUE(work->store().queued_windows().empty());
  ASSERT_TRUE(last_shot());
  EXPECT_EQ(last_shot()->status, "uploaded");
}

TEST_F(RetryTest, QueuedJobOutcomes) {
  struct Case {
    const char* name;
    std::optional<Reply> presign;
    std::optional<std::string> status;  // last_shot afterwards
    const char* logged;
  };
  const Case cases[] = {
      {"uploaded", std::nullopt, "uploaded", nullptr},
      {"duplicate", Reply::json(409, {{"error", "duplicate"}}), "queued", nullptr},
      {"rejected", Reply::json(403, {{"error", "entry_closed"}}), "queued", "entry_closed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir logs;
    log::init(logs.path());
    test::ScreensFixture f;
    f.presign_reply = c.presign;
    f.record_shot(LastShot{std::nullopt, kT0, "queued", std::nullopt});
    f.start_loops(false, true);
    f.work->store().enqueue(UploadJob{"e1", interval(kT0), JpegBytes(10, 1), true});
    f.clock.advance(1min);
    EXPECT_EQ(f.last_shot()->status, *c.status);
    EXPECT_EQ(f.last_shot()->id.has_value(), std::string(c.name) == "uploaded");
    EXPECT_TRUE(f.work->store().queued_windows().empty());  // done with, one way or the other
    EXPECT_EQ(f.server.received("POST", "/v1/screenshots/presign").at(0).json()["blurred"], true);
    log::shutdown();
    const std::string text = test::read_text(logs / "agent.log");
    if (c.logged) {
      EXPECT_NE(text.find(std::string("[WARN] [tq_agent::screens] queued screenshot rejected: ") + c.logged),
                std::string::npos)
          << text;
    }
  }
}

TEST_F(RetryTest, OnlyOfflineReportsWaitForTheServer) {
  offline = true;
  work = std::make_unique<ScreenshotWork>(tracker->api(), clock, screen, tracker->store(), tracker->offline(), capture, 1);
  work->report_missing("e1", interval(kT0), "permission_missing");
  work->report_missing("e1", interval(kT0 + 600'000), "capture_failed");
  work->report_missing("e1", interval(kT0 + 1'200'000), "offline");
  EXPECT_EQ(work->store().missing(), (std::vector<MissingWindow>{{"e1", interval(kT0 + 1'200'000)}}));
  // A refusal is final, whatever the reason.
  offline = false;
  server.on("POST", "/v1/screenshots/missing", Reply::json(400, {{"error", "bad"}}));
  work->store().take_missing();
  work->report_missing("e1", interval(kT0), "offline");
  EXPECT_TRUE(work->store().missing().empty());
}

TEST(ScreenshotStore, DoneSetIsEmptiedPastFiveHundred) {
  ScreenshotStore store;
  for (int64_t i = 0; i <= 500; ++i) ASSERT_TRUE(store.mark_done("e", i));
  EXPECT_EQ(store.done_count(), 501u);
  EXPECT_TRUE(store.mark_done("e", 3));  // it was there, but the full set is emptied first
  EXPECT_EQ(store.done_count(), 1u);
  EXPECT_TRUE(store.is_done("e", 3));
  EXPECT_FALSE(store.is_done("e", 4));
  EXPECT_FALSE(store.mark_done("e", 3));
  EXPECT_TRUE(store.mark_done("f", 3));  // windows are per entry
}

TEST(ScreenshotStore, AFourthQueuedJobPushesTheOldestIntoMissing) {
  ScreenshotStore store;
  for (int i = 0; i < 4; ++i) store.enqueue(UploadJob{"e", std::to_string(i), {}, false});
  EXPECT_EQ(store.queued_windows(), (std::vector<MissingWindow>{{"e", "1"}, {"e", "2"}, {"e", "3"}}));
  EXPECT_EQ(store.take_missing(), (std::vector<MissingWindow>{{"e", "0"}}));
  EXPECT_TRUE(store.missing().empty());
}

TEST(ScreenshotWindows, StartRoundsTowardMinusInfinity) {
  EXPECT_EQ(window_start(kT0), kT0);
  EXPECT_EQ(window_start(kT0 + 599'999), kT0);
  EXPECT_EQ(window_start(kT0 + 600'000), kT0 + 600'000);
  EXPECT_EQ(window_start(-1), -600'000);
  EXPECT_EQ(window_start(-600'000), -600'000);
  EXPECT_EQ(interval(kT0 + 600'000), "2024-05-01T10:10:00Z");
}

}  // namespace
}  // namespace tq

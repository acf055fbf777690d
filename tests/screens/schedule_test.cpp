#include <gtest/gtest.h>

#include "screens_fixture.h"
#include "capture/capture.h"
#include "support/jpeg_decode.h"

namespace tq {
namespace {

using namespace std::chrono_literals;
using test::interval;
using test::kT0;
using test::Received;
using test::Reply;

class ScheduleTest : public ::testing::Test, public test::ScreensFixture {};

TEST_F(ScheduleTest, OneShotPerWindowIsPreparedUploadedAndConfirmed) {
  run_entry("e1", kT0);
  start_loops();
  clock.advance(30min);

  EXPECT_EQ(presigned_intervals(),
            (std::vector<std::string>{interval(kT0), interval(kT0 + 600'000), interval(kT0 + 1'200'000)}));
  const auto times = this->times();
  ASSERT_EQ(times.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    // A random moment between 20 s into the window and 20 s before its end.
    EXPECT_GE(times[i], kT0 + i * 600'000 + 20'000);
    EXPECT_LT(times[i], kT0 + i * 600'000 + 580'000);
  }

  const auto presigns = server.received("POST", "/v1/screenshots/presign");
  const auto puts = server.received("PUT", "/storage/upload");
  ASSERT_EQ(puts.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    const auto body = presigns[i].json();
    EXPECT_EQ(body["entry_id"], "e1");
    EXPECT_EQ(body["blurred"], false);
    EXPECT_EQ(body["size_bytes"], puts[i].body.size());
    EXPECT_EQ(presigns[i].header("Idempotency-Key"), "shot-e1-" + body["interval_start"].get<std::string>());
    EXPECT_EQ(puts[i].target, "/storage/upload?id=s-" + std::to_string(i + 1));
    EXPECT_EQ(puts[i].header("Content-Type"), "image/jpeg");
    EXPECT_EQ(puts[i].header("x-amz-acl"), "private");
    EXPECT_FALSE(puts[i].header("Authorization"));
    // The fake's Retina display, reduced to 1280 wide.
    const auto jpeg = test::decode_jpeg(std::vector<uint8_t>(puts[i].body.begin(), puts[i].body.end()));
    ASSERT_TRUE(jpeg);
    EXPECT_EQ(jpeg->width, 1280u);
    EXPECT_EQ(jpeg->height, 800u);
  }
  EXPECT_EQ(server.count("POST", "/v1/screenshots/s-3/confirm"), 1u);
  EXPECT_EQ(server.count("POST", "/v1/screenshots/missing"), 0u);

  const auto shot = last_shot();
  ASSERT_TRUE(shot);
  EXPECT_EQ(shot->status, "uploaded");
  EXPECT_EQ(shot->id, "s-3");
  EXPECT_EQ(shot->deletable_until_ms, shot->at_ms + 5 * 60'000);
  EXPECT_TRUE(tracker->snapshot().screen_permission);

  // Captured and encoded on the schedule task's own thread.
  const auto threads = screen.capture_threads();
  ASSERT_FALSE(threads.empty());
  for (auto id : threads) EXPECT_EQ(id, schedule_thread_id);
}

TEST_F(ScheduleTest, AnEntryStartedLateInAWindowWaitsForTheNext) {
  clock.advance(9min + 50s);
  run_entry("e1", kT0 + 590'000);
  start_loops();
  clock.advance(20min);
  EXPECT_EQ(presigned_intervals(), (std::vector<std::string>{interval(kT0 + 600'000), interval(kT0 + 1'200'000)}));
  EXPECT_EQ(server.count("POST", "/v1/screenshots/missing"), 0u);  // a skipped window is not missing
}

TEST_F(ScheduleTest, AStoppedTimerEndsTheWaitAndTakesNoShot) {
  run_entry("e1", kT0);
  start_loops();
  clock.advance(15s);  // before the earliest shot time
  stop_entry();
  clock.advance(30min);
  EXPECT_EQ(screen.captures, 0);
  EXPECT_TRUE(server.received().empty());
}

TEST_F(ScheduleTest, AStoppedTimerIsNoticedWithinTenSeconds) {
  // The moment this seeded schedule picks for the first window, learnt from a twin.
  int64_t planned = 0;
  {
    test::ScreensFixture twin;
    twin.capture = [&](bool) -> Result<JpegBytes, CaptureError> {
      planned = twin.clock.now_ms();
      return err(CaptureError::kFailed);
    };
    twin.run_entry("e1", kT0);
    twin.start_loops(true, false);
    twin.clock.advance(10min);
  }
  ASSERT_GT(planned, kT0 + 60'000) << "the seed must leave room before the shot";

  // The loop waits from the window's start in steps of 10 s. Stop the timer just after
  // one step and resume it just after the next, M: a loop that woke at M saw the timer
  // stopped, started over and picks a new moment; one that steps longer (20, 30, 60 s:
  // M is chosen off those grids) sleeps through the gap and shoots as planned.
  int64_t m = (planned - kT0 - 5'000) / 10'000;
  while (m % 2 == 0 || m % 3 == 0) --m;
  const int64_t mark = kT0 + m * 10'000;
  std::vector<int64_t> shots;
  note_captures(shots);
  run_entry("e1", kT0);
  start_loops(true, false);
  clock.advance(std::chrono::milliseconds(mark - 9'750 - kT0));
  stop_entry();
  clock.advance(10'000ms);
  EXPECT_TRUE(shots.empty());
  run_entry("e1", kT0);
  clock.advance(std::chrono::milliseconds(kT0 + 600'000 - clock.now_ms()));  // to the window's end
  ASSERT_EQ(shots.size(), 1u);
  EXPECT_NE(shots[0], planned);
  EXPECT_EQ(presigned_intervals(), std::vector<std::string>{interval(kT0)});
}

// The computer sleeps while the loop waits for the shot time, past the window's end: the
// shot taken on waking would show a later moment under the old window's name.
TEST_F(ScheduleTest, AWindowSleptThroughGetsNoShot) {
  std::vector<int64_t> shots;
  note_captures(shots);
  run_entry("e1", kT0);
  start_loops(true, false);
  clock.advance(15s);  // before the earliest shot time of the first window
  clock.suspend(25min);
  clock.advance(5min);
  EXPECT_EQ(presigned_intervals(), std::vector<std::string>{interval(kT0 + 1'200'000)});
  ASSERT_EQ(shots.size(), 1u);
  EXPECT_GE(shots[0], kT0 + 1'200'000);
}

// A shot of time the server has not been told about yet (the offline buffer is not synced)
// is not offered to it, which would refuse the window for good. It waits for the sync the
// next heartbeat brings, and goes up then.
TEST_F(ScheduleTest, AShotOfUnsyncedTimeWaitsForTheSync) {
  run_entry("e1", kT0);
  buffer_offline_time("e1");
  start_loops(true, false);
  while (screen.captures == 0) clock.advance(1s);
  clock.advance(50s);
  EXPECT_EQ(server.count("POST", "/v1/screenshots/presign"), 0u);
  sync_offline_time("e1");
  clock.advance(5s);
  EXPECT_EQ(presigned_intervals(), std::vector<std::string>{interval(kT0)});
  EXPECT_TRUE(work->store().queued_windows().empty());
  ASSERT_TRUE(last_shot());
  EXPECT_EQ(last_shot()->status, "uploaded");
}

// Without the sync (the server still out of reach) it joins the upload queue.
TEST_F(ScheduleTest, AShotOfUnsyncedTimeJoinsTheQueueWhenNoSyncComes) {
  run_entry("e1", kT0);
  buffer_offline_time("e1");
  start_loops(true, false);
  while (screen.captures == 0) clock.advance(1s);
  clock.advance(60s);
  EXPECT_TRUE(work->store().queued_windows().empty());
  clock.advance(5s);
  EXPECT_EQ(server.count("POST", "/v1/screenshots/presign"), 0u);
  EXPECT_EQ(work->store().queued_windows(), (std::vector<MissingWindow>{{"e1", interval(kT0)}}));
  ASSERT_TRUE(last_shot());
  EXPECT_EQ(last_shot()->status, "queued");
}

TEST_F(ScheduleTest, ASwitchedTimerShootsOnlyTheNewEntry) {
  // The first entry's shot comes at the earliest after 1:40 (its start + 5 s).
  run_entry("e1", kT0 + 95'000);
  start_loops();
  clock.advance(96s);
  run_entry("e2", kT0 + 96'000);
  clock.advance(9min);
  const auto presigns = server.received("POST", "/v1/screenshots/presign");
  ASSERT_EQ(presigns.size(), 1u);
  EXPECT_EQ(presigns[0].json()["entry_id"], "e2");
  EXPECT_EQ(presigns[0].json()["interval_start"], interval(kT0));
}

TEST_F(ScheduleTest, DisabledScreenshotsSendNothingButMarkTheWindows) {
  ProjectRules rules;
  rules.screenshots_enabled = false;
  set_rules(rules);
  run_entry("e1", kT0);
  start_loops();
  clock.advance(30min);
  EXPECT_EQ(screen.captures, 0);
  EXPECT_TRUE(server.received().empty());
  EXPECT_EQ(work->store().done_count(), 3u);
  EXPECT_FALSE(last_shot());
}

TEST_F(ScheduleTest, BlurAndTheDeleteWindowFollowTheProjectRules) {
  ProjectRules rules;
  rules.screenshot_blur = true;
  rules.screenshot_delete_window_minutes = 12;
  set_rules(rules);
  run_entry("e1", kT0);
  start_loops();
  clock.advance(10min);
  const auto presigns = server.received("POST", "/v1/screenshots/presign");
  ASSERT_EQ(presigns.size(), 1u);
  EXPECT_EQ(presigns[0].json()["blurred"], true);
  const auto shot = last_shot();
  ASSERT_TRUE(shot);
  EXPECT_EQ(shot->deletable_until_ms, shot->at_ms + 12 * 60'000);
}

TEST_F(ScheduleTest, WindowsFollowTheServerClock) {
  // The server's clock runs 3 minutes ahead; the first answer teaches the client.
  server_ahead_ms = 180'000;
  server.on("GET", "/v1/me", [this](const Received&) { return dated(Reply::json(200, {{"id", "u"}})); });
  clock.advance(8min);  // local 10:08, server 10:11
  ASSERT_TRUE(tracker->api().request(Method::kGet, "/v1/me"));
  EXPECT_NEAR(double(tracker->api().server_offset_ms()), 180'000, 1'000);
  run_entry("e1", kT0 + 11 * 60'000);
  start_loops();
  clock.advance(9min);  // server 10:20: the server's 10:10 window is over
  EXPECT_EQ(presigned_intervals(), std::vector<std::string>{interval(kT0 + 600'000)});
  const auto times = this->times();
  ASSERT_EQ(times.size(), 1u);
  // Local times: the server's 10:11:05 .. 10:19:40 is 10:08:05 .. 10:16:40 here.
  EXPECT_GE(times[0], kT0 + 8 * 60'000 + 5'000 - 1'000);
  EXPECT_LT(times[0], kT0 + 16 * 60'000 + 40'000);
}

TEST_F(ScheduleTest, CaptureFailuresAreReportedMissing) {
  struct Case {
    const char* name;
    bool permission;
    bool list_fails;
    bool black;  // the capture succeeds but shows nothing (XWayland, a refusing compositor)
    const char* reason;
    const char* status;
  };
  const Case cases[] = {
      {"no permission", false, false, false, "permission_missing", "permission_missing"},
      {"nothing captured", true, true, false, "capture_failed", "failed"},
      {"a black frame is never uploaded", true, false, true, "capture_failed", "failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::ScreensFixture f;
    f.screen.permission = c.permission;
    f.screen.list_fails = c.list_fails;
    FakeScreenSource::FakeDisplay black;
    black.bounds = Display{1, 0, 0, 1280, 800};
    black.colour = {0, 0, 0};
    if (c.black) f.screen.set_displays({black});
    f.tracker->store().screen_permission_changed(true);
    f.run_entry("e1", kT0);
    f.start_loops(true, false);
    f.clock.advance(10min);
    const auto reports = f.missing_reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0], (nlohmann::json{{"entry_id", "e1"}, {"interval_start", interval(kT0)}, {"reason", c.reason}}));
    EXPECT_EQ(f.server.count("POST", "/v1/screenshots/presign"), 0u);
    ASSERT_TRUE(f.last_shot());
    EXPECT_EQ(f.last_shot()->status, c.status);
    EXPECT_FALSE(f.last_shot()->id);
    EXPECT_EQ(f.tracker->snapshot().screen_permission, c.permission);

    // Granted again: the next shot sets the permission back.
    f.screen.permission = true;
    f.screen.list_fails = false;
    black.colour = {40, 90, 160};
    f.screen.set_displays({black});
    f.clock.advance(10min);
    EXPECT_TRUE(f.tracker->snapshot().screen_permission);
    EXPECT_EQ(f.last_shot()->status, "uploaded");
  }
}

TEST_F(ScheduleTest, UploadOutcomesSetTheLastShot) {
  struct Case {
    const char* name;
    std::optional<Reply> presign;
    Reply storage;
    std::string upload_base;  // where presign points the upload; empty: this server
    const char* status;
    bool queued;
    const char* logged;  // the warning's code, if any
    size_t puts;
  };
  const Case cases[] = {
      {"presign refused", Reply::json(400, {{"error", "bad_interval"}, {"message", "No"}}), Reply::empty(200), "",
       "failed", false, "bad_interval", 0},
      {"storage refuses", std::nullopt, Reply::text(403, "<Error/>", "application/xml"), "", "failed", false,
       "upload_rejected", 1},
      {"storage unavailable", std::nullopt, Reply::text(500, "busy"), "", "queued", true, nullptr, 1},
      {"session ended", Reply::json(401, {{"error", "unauthorized"}}), Reply::empty(200), "", "queued", true, nullptr,
       0},
      // A storage address in the clear is refused before anything is sent.
      {"plain http storage", std::nullopt, Reply::empty(200), "http://storage.example.test", "failed", false,
       "upload_rejected", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir logs;
    log::init(logs.path());
    test::ScreensFixture f;
    f.upload_base = c.upload_base;
    f.presign_reply = c.presign;
    f.storage_reply = c.storage;
    f.server.on("POST", "/v1/auth/refresh", Reply::json(401, {{"error", "invalid"}}));
    f.run_entry("e1", kT0);
    f.start_loops(true, false);
    f.clock.advance(10min);
    ASSERT_TRUE(f.last_shot());
    EXPECT_EQ(f.last_shot()->status, c.status);
    EXPECT_FALSE(f.last_shot()->id);
    EXPECT_FALSE(f.last_shot()->deletable_until_ms);
    EXPECT_EQ(f.work->store().queued_windows().size(), c.queued ? 1u : 0u);
    EXPECT_EQ(f.server.count("PUT", "/storage/upload"), c.puts);
    EXPECT_EQ(f.server.count("POST", "/v1/screenshots/missing"), 0u);
    log::shutdown();
    const std::string text = test::read_text(logs / "agent.log");
    if (c.logged) {
      EXPECT_NE(text.find(std::string("[WARN] [tq_agent::screens] screenshot rejected: ") + c.logged), std::string::npos)
          << text;
    } else {
      EXPECT_EQ(text.find("rejected"), std::string::npos) << text;
    }
  }
}

TEST_F(ScheduleTest, ADuplicateLeavesTheLastShotAlone) {
  // After a restart inside a window, the server already holds the window's shot.
  presign_reply = Reply::json(409, {{"error", "duplicate"}, {"message", "Already uploaded"}});
  record_shot(LastShot{std::string("old"), kT0 - 1000, "deleted", std::nullopt});
  run_entry("e1", kT0);
  start_loops();
  clock.advance(10min);
  EXPECT_EQ(server.count("POST", "/v1/screenshots/presign"), 1u);
  EXPECT_EQ(server.count("PUT", "/storage/upload"), 0u);
  EXPECT_EQ(last_shot(), (LastShot{std::string("old"), kT0 - 1000, "deleted", std::nullopt}));
  EXPECT_TRUE(work->store().queued_windows().empty());
}

}  // namespace
}  // namespace tq

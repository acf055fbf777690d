#include <future>

#include "support/op_text.h"
#include <mutex>

#include "tracker/scenario.h"
#include "util/rfc3339.h"

namespace tq {
namespace {

using namespace test;

class Timer : public Scenario {};

TEST_F(Timer, StartSetsRunningClearsTheNoticeAndUsesTheProjectName) {
  Tracker& t = ready();
  t.set_notice("Something earlier.");
  server.on("POST", "/v1/entries/start", Reply::json(200, entry_json("e1", "p2")));
  clock.run([&] { EXPECT_EQ(test::text(t.start_timer("p2")), std::nullopt); });
  const Snapshot s = t.snapshot();
  EXPECT_EQ(s.phase, Phase::kRunning);
  EXPECT_EQ(s.running, (RunningInfo{"e1", "p2", "Backend", parse_rfc3339_ms("2024-05-01T09:30:00Z", 0)}));
  EXPECT_FALSE(s.notice);
  const auto sent = server.received("POST", "/v1/entries/start");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].json()["project_id"], "p2");
  EXPECT_EQ(sent[0].json()["client_time"], format_rfc3339(clock.now()));
  EXPECT_TRUE(sent[0].header("Idempotency-Key"));

  // Starting again is refused before any request.
  server.clear_received();
  clock.run([&] { EXPECT_EQ(test::text(t.start_timer("p1")), "The timer is already running."); });
  EXPECT_TRUE(server.received().empty());
}

TEST_F(Timer, StartOfAnUnlistedProjectHasAnEmptyNameAndAnUnparsableStartIsNow) {
  Tracker& t = ready();
  ojson e = entry_json("e1", "zz");
  e["started_at"] = "not a time";
  server.on("POST", "/v1/entries/start", Reply::json(200, e));
  clock.run([&] { EXPECT_EQ(test::text(t.start_timer("zz")), std::nullopt); });
  EXPECT_EQ(t.running()->project_name, "");
  EXPECT_EQ(t.running()->started_at_ms, clock.now_ms());
}

TEST_F(Timer, StartWhileUnreachableTriesThreeTimesWithOneKeyAndOneClientTime) {
  Tracker& t = ready();
  server.on("POST", "/v1/entries/start", dropped());
  const int64_t t0 = clock.now_ms();
  std::mutex arrivals_m;  // written on the server's thread
  std::vector<int64_t> arrivals;
  server.on("POST", "/v1/entries/start", [&](const Received&) {
    std::lock_guard lk(arrivals_m);
    arrivals.push_back(clock.now_ms() - t0);
    return dropped();
  });
  std::optional<std::string> error;
  clock.run([&] { error = test::text(t.start_timer("p1")); });
  EXPECT_EQ(error, "Can't reach the server, so the timer didn't start. Check your connection and try again.");
  const auto sent = server.received("POST", "/v1/entries/start");
  ASSERT_EQ(sent.size(), 3u);
  {
    std::lock_guard lk(arrivals_m);
    EXPECT_EQ(arrivals, (std::vector<int64_t>{1000, 3000}));  // after the first attempt's 1 s and the second's 2 s
  }
  EXPECT_EQ(clock.now_ms() - t0, 7000);
  for (const auto& r : sent) {
    EXPECT_EQ(r.header("Idempotency-Key"), sent[0].header("Idempotency-Key"));
    EXPECT_EQ(r.json()["client_time"], sent[0].json()["client_time"]);
  }
  EXPECT_FALSE(t.snapshot().online);
  EXPECT_EQ(t.phase(), Phase::kReady);
}

TEST_F(Timer, StartAnsweredTimerRunningAdoptsTheOpenEntry) {
  Tracker& t = ready();
  server.on("POST", "/v1/entries/start",
            Reply::json(409, {{"error", "timer_running"}, {"message", "A timer is already running."}}));
  ojson open = entry_json("e9", "p1");
  open["this_device"] = false;
  open["project_name"] = "Website";
  open["duration_seconds"] = 120;
  server.on("GET", "/v1/entries/open", Reply::json(200, {{"entry", open}}));
  clock.run([&] { EXPECT_EQ(test::text(t.start_timer("p1")), "A timer is already running."); });
  const Snapshot s = t.snapshot();
  EXPECT_EQ(s.phase, Phase::kRecovery);
  EXPECT_EQ(s.recovery, (RecoveryInfo{"e9", "Website", parse_rfc3339_ms("2024-05-01T09:30:00Z", 0), 120, false}));
}

TEST_F(Timer, StopWithNothingRunningSendsNothing) {
  Tracker& t = ready();
  server.clear_received();
  clock.run([&] { EXPECT_EQ(test::text(t.stop_timer()), std::nullopt); });
  EXPECT_TRUE(server.received().empty());
}

TEST_F(Timer, StopEndsTheEntryAndRefreshesTotals) {
  Tracker& t = running_e1();
  server.on("POST", "/v1/entries/e1/stop", Reply::json(200, entry_json("e1", "p1", "closed")));
  clock.run([&] { EXPECT_EQ(test::text(t.stop_timer()), std::nullopt); });
  EXPECT_EQ(server.received("POST", "/v1/entries/e1/stop")[0].json(), nlohmann::json({{"at", "now"}}));
  EXPECT_EQ(t.phase(), Phase::kReady);
  EXPECT_EQ(server.count("GET", "/v1/entries/totals"), 1u);
}

TEST_F(Timer, StopWhileUnreachableIsTakenOfflineIntoTheBuffer) {
  Tracker& t = running_e1();
  server.on("POST", "/v1/entries/e1/stop", dropped());
  clock.run([&] { EXPECT_EQ(test::text(t.stop_timer()), std::nullopt); });
  EXPECT_EQ(server.count("POST", "/v1/entries/e1/stop"), 3u);
  const Snapshot s = t.snapshot();
  EXPECT_EQ(s.phase, Phase::kReady);
  EXPECT_FALSE(s.running);
  EXPECT_FALSE(s.online);
  EXPECT_EQ(s.notice, "Stopped while offline. Your offline time will sync when you reconnect.");
  auto buffer = parse_offline_buffer(data("offline_heartbeats.json"));
  ASSERT_TRUE(buffer);
  EXPECT_EQ(buffer->entry_id, "e1");
  ASSERT_EQ(buffer->heartbeats.size(), 1u);
  EXPECT_EQ(buffer->heartbeats[0].entry_id, "e1");
  EXPECT_EQ(buffer->stopped_at, format_rfc3339(clock.now()));
}

TEST_F(Timer, StopRefusedKeepsTheEntryRunning) {
  Tracker& t = running_e1();
  server.on("POST", "/v1/entries/e1/stop", Reply::json(422, {{"error", "bad"}, {"message", "Cannot stop"}}));
  clock.run([&] { EXPECT_EQ(test::text(t.stop_timer()), "Cannot stop"); });
  EXPECT_EQ(t.phase(), Phase::kRunning);
  EXPECT_EQ(server.count("POST", "/v1/entries/e1/stop"), 1u);
}

TEST_F(Timer, SwitchToTheRunningProjectSendsNothingAndARefusedStopStartsNothing) {
  Tracker& t = running_e1();
  clock.run([&] { EXPECT_EQ(test::text(t.switch_project("p1")), std::nullopt); });
  EXPECT_TRUE(server.received().empty());

  server.on("POST", "/v1/entries/e1/stop", Reply::json(403, {{"error", "locked"}, {"message", "Entry is locked"}}));
  clock.run([&] { EXPECT_EQ(test::text(t.switch_project("p2")), "Entry is locked"); });
  EXPECT_EQ(t.running()->entry_id, "e1");
  EXPECT_EQ(server.count("POST", "/v1/entries/start"), 0u);
}

TEST_F(Timer, SwitchStopsThenStartsThenRefreshesTotals) {
  Tracker& t = running_e1();
  server.on("POST", "/v1/entries/e1/stop", Reply::json(200, entry_json("e1", "p1", "closed")));
  server.on("POST", "/v1/entries/start", Reply::json(200, entry_json("e2", "p2")));
  clock.run([&] { EXPECT_EQ(test::text(t.switch_project("p2")), std::nullopt); });
  EXPECT_EQ(t.running()->entry_id, "e2");
  EXPECT_EQ(t.running()->project_name, "Backend");
  const auto all = server.received();
  std::vector<std::string> order;
  for (const auto& r : all) order.push_back(r.method + " " + r.path);
  EXPECT_EQ(order, (std::vector<std::string>{"POST /v1/entries/e1/stop", "POST /v1/entries/start",
                                             "GET /v1/entries/totals"}));
  // One emission leaves the old entry before the new one starts.
  bool saw_ready = false;
  for (const auto& s : emitted()) saw_ready |= s.phase == Phase::kReady && !s.running;
  EXPECT_TRUE(saw_ready);
}

TEST_F(Timer, PinningSendsPutOrDeleteThenReloadsProjects) {
  Tracker& t = ready();
  server.on("PUT", "/v1/projects/p2/pin", Reply::json(200, nullptr));
  server.on("DELETE", "/v1/projects/p2/pin", Reply::json(200, nullptr));
  server.on("GET", "/v1/projects/mine",
            Reply::json(200, ojson::array({project_json("p1", "Website"), project_json("p2", "Backend", true)})));
  server.clear_received();
  clock.run([&] { EXPECT_EQ(test::text(t.set_pinned("p2", true)), std::nullopt); });
  EXPECT_EQ(server.count("PUT", "/v1/projects/p2/pin"), 1u);
  EXPECT_EQ(server.count("GET", "/v1/projects/mine"), 1u);
  EXPECT_EQ(t.snapshot().projects[0].id, "p2");
  clock.run([&] { EXPECT_EQ(test::text(t.set_pinned("p2", false)), std::nullopt); });
  EXPECT_EQ(server.count("DELETE", "/v1/projects/p2/pin"), 1u);
  EXPECT_EQ(server.count("GET", "/v1/projects/mine"), 2u);

  server.on("PUT", "/v1/projects/p1/pin", Reply::json(403, {{"error", "forbidden"}, {"message", "Not a member"}}));
  const auto before = t.snapshot().projects;
  clock.run([&] { EXPECT_EQ(test::text(t.set_pinned("p1", true)), "Not a member"); });
  EXPECT_EQ(t.snapshot().projects, before);
}

TEST_F(Timer, StopAndSignOutNeverOverlap) {
  Tracker& t = running_e1();
  server.on("POST", "/v1/entries/e1/stop", Reply::json(200, entry_json("e1", "p1", "closed")));
  server.on("POST", "/v1/auth/logout", Reply::json(200, nullptr));
  clock.run([&] {
    auto a = clock.spawn([&](std::stop_token) { (void)t.stop_timer(); });
    auto b = clock.spawn([&](std::stop_token) { t.sign_out(); });
  });
  EXPECT_EQ(t.phase(), Phase::kSignedOut);
  // Whichever ran first, the entry was stopped once: on the server, or (when sign-out
  // cancelled the stop under way) in the offline store for the next sync.
  const size_t sent = server.count("POST", "/v1/entries/e1/stop");
  EXPECT_LE(sent, 1u);
  if (sent == 0) {
    const auto kept = load_offline_buffer(dir / "offline_heartbeats.json");
    ASSERT_TRUE(kept);
    EXPECT_TRUE(kept->stopped_at);
  }
}

// Quitting keeps to its limit even when the stop meets a 401 while a renewal hangs: the
// entry ends here with its stop kept for the sync, and the client is shut before the
// operation lock is let go, so a start queued behind the quit sends nothing.
TEST_F(Timer, QuitKeepsToItsLimitAndNothingSendsAfterItsStop) {
  Tracker& t = running_e1();
  Gate hold;
  server.on("POST", "/v1/auth/refresh", hold.hold(Reply::json(200, {{"access_token", "a2"}, {"refresh_token", "r2"}})));
  server.on("POST", "/v1/entries/e1/stop", Reply::json(401, {{"error", "unauthorized"}}));
  server.on("POST", "/v1/entries/start", Reply::json(200, entry_json("e2", "p1")));
  auto renewal = std::async(std::launch::async, [&] { return t.api().refresh(); });
  ASSERT_TRUE(server.wait_for_requests(1));
  const int64_t before = clock.now_ms();
  clock.run([&] { t.stop_before_quit(Millis(2000)); });
  EXPECT_LE(clock.now_ms() - before, 2000);
  EXPECT_EQ(server.count("POST", "/v1/entries/e1/stop"), 1u);
  EXPECT_EQ(t.phase(), Phase::kReady);
  const auto kept = load_offline_buffer(dir / "offline_heartbeats.json");
  ASSERT_TRUE(kept);
  EXPECT_TRUE(kept->stopped_at);

  clock.run([&] { EXPECT_TRUE(test::text(t.start_timer("p1"))); });
  EXPECT_EQ(server.count("POST", "/v1/entries/start"), 0u);
  hold.open();
  (void)renewal.get();
}

// Before the update restart replaces the process, work under way is interrupted and
// settles as it does without a connection: a stop between its attempts is kept for the
// sync, not lost with the process.
TEST_F(Timer, AnInterruptedStopIsKeptForTheSync) {
  Tracker& t = running_e1();
  server.on("POST", "/v1/entries/e1/stop", dropped());
  std::optional<std::string> stopped = "not run";
  std::jthread stop = clock.spawn([&](std::stop_token) { stopped = test::text(t.stop_timer()); });
  clock.wait_idle();  // the first attempt failed; the stop waits a second
  const int64_t before = clock.now_ms();
  t.interrupt();
  clock.run([&] { stop.join(); });
  EXPECT_EQ(clock.now_ms(), before);
  EXPECT_EQ(stopped, std::nullopt);
  EXPECT_EQ(server.count("POST", "/v1/entries/e1/stop"), 1u);
  EXPECT_EQ(t.phase(), Phase::kReady);
  const auto kept = load_offline_buffer(dir / "offline_heartbeats.json");
  ASSERT_TRUE(kept);
  EXPECT_TRUE(kept->stopped_at);
}

// The session ends under a stop or a switch (the token and its renewal refused): the
// user stopped all the same, so the stop is kept as theirs and the entry is not offered
// for "Resume" at their next sign-in, which sends the stop.
class StopOnEndedSession : public Timer, public ::testing::WithParamInterface<bool> {};

TEST_P(StopOnEndedSession, WaitsForTheUsersNextSignIn) {
  const bool by_switch = GetParam();
  Tracker& t = running_e1();
  server.on("POST", "/v1/entries/e1/stop", Reply::json(401, {{"error", "unauthorized"}}));
  server.on("POST", "/v1/auth/refresh", Reply::json(401, {{"error", "invalid_refresh"}}));
  clock.run([&] {
    EXPECT_EQ(test::text(by_switch ? t.switch_project("p2") : t.stop_timer()), "Your session has ended. Sign in again.");
  });
  EXPECT_EQ(t.phase(), Phase::kSignedOut);
  EXPECT_EQ(server.count("POST", "/v1/entries/start"), 0u);
  const auto kept = load_offline_buffer(dir / "offline_heartbeats.json");
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->user_id, "u1");
  EXPECT_EQ(kept->stopped_at, format_rfc3339(clock.now()));

  server.on("POST", "/v1/auth/login", Reply::json(200, {{"access_token", "a2"}, {"refresh_token", "r2"}, {"user", me_json()}}));
  ojson open = entry_json("e1", "p1");
  open["this_device"] = true;
  server.on("GET", "/v1/entries/open", Reply::json(200, {{"entry", open}}));
  server.on("POST", "/v1/entries/e1/sync",
            Reply::json(200, {{"status", "closed"}, {"sync", {{"accepted", 1}, {"rejected", 0}, {"still_running", false}}}}));
  clock.run([&] { ASSERT_EQ(test::text(t.sign_in("ada@example.com", "pw")), std::nullopt); });
  EXPECT_FALSE(t.recovery());
  const auto sync = server.received("POST", "/v1/entries/e1/sync");
  ASSERT_EQ(sync.size(), 1u);
  EXPECT_EQ(sync[0].json()["stopped_at"], kept->stopped_at);
  EXPECT_FALSE(t.offline_buffer());
}

INSTANTIATE_TEST_SUITE_P(Timer, StopOnEndedSession, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Switch" : "Stop"; });

}  // namespace
}  // namespace tq

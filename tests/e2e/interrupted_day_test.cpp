// Days the server sees differently from the agent: the computer sleeps with the timer
// running (the server closes the entry at its last heartbeat), a timer stopped while
// offline, and a server whose clock runs ahead of the computer's.

#include "e2e/e2e_fixture.h"

namespace tq::e2e {
namespace {

constexpr const char* kAsleep =
    "The timer was stopped while this computer was asleep. Time up to the last sync was kept.";
constexpr const char* kStoppedOffline = "Stopped while offline. Your offline time will sync when you reconnect.";

TEST_F(E2eDay, SleepClosesTheEntryAtItsLastHeartbeatAndAnOfflineStopEndsWhereTheUserStopped) {
  boot(at(8, 55));
  sign_in();
  advance_to(at(9, 0));
  start("prj_000001");
  work(30);
  const int64_t keys_first = keys_typed_;

  // The lid closes at 09:30 for 25 minutes. On waking, the first heartbeat finds the entry
  // closed for silence; the agent ends it here without sending anything more.
  ASSERT_EQ(sim_->now_ms(), at(9, 30) + kSecond);
  sim_->suspend(25 * kMinute);
  EXPECT_EQ(sim_->snapshot()["phase"], "ready");
  EXPECT_EQ(sim_->snapshot()["notice"], kAsleep);

  // A new timer; twenty minutes later the connection drops, and after ten more minutes
  // the user stops the timer while still offline.
  sim_->advance(kMinute);
  const int64_t second_start = sim_->now_ms();
  start("prj_000001");
  work(20);
  server_->set_offline(true);
  const int64_t last_live = sim_->now_ms() - kSecond;  // the heartbeat just before
  work(10);
  EXPECT_EQ(sim_->call("stop_timer"), json({{"result", nullptr}}));
  const int64_t stopped_offline = sim_->advance(0);  // after three attempts and 7 s of waits
  EXPECT_EQ(stopped_offline, last_live + 10 * kMinute + kSecond + 7 * kSecond);
  EXPECT_EQ(sim_->snapshot()["phase"], "ready");
  EXPECT_EQ(sim_->snapshot()["online"], false);
  EXPECT_EQ(sim_->snapshot()["notice"], kStoppedOffline);

  // Fifteen minutes later the connection is back; the buffer syncs with its stop time.
  sim_->advance(15 * kMinute);
  server_->set_offline(false);
  sim_->advance(2 * kMinute);
  EXPECT_EQ(sim_->snapshot()["online"], true);

  const json s = state();
  EXPECT_EQ(s["overlaps"], json::array());
  const auto tracked = entries(s, "tracked");
  ASSERT_EQ(tracked.size(), 2u) << s["entries"].dump();

  const json& before_sleep = tracked[0];
  EXPECT_EQ(before_sleep["status"], "closed");
  EXPECT_EQ(before_sleep["stopped_reason"], "no_heartbeat");
  EXPECT_EQ(ms(before_sleep["ended_at"]), at(9, 30)) << "the sleep is not counted";
  EXPECT_EQ(beat_times(before_sleep), minutes_between(at(9, 0), at(9, 30)));
  EXPECT_EQ(before_sleep["counted_minutes"], 30);
  EXPECT_EQ(keys_reported(before_sleep), keys_first);

  const json& after_sleep = tracked[1];
  EXPECT_EQ(after_sleep["status"], "closed");
  EXPECT_EQ(after_sleep["stopped_reason"], "stopped");
  EXPECT_EQ(ms(after_sleep["started_at"]), second_start);
  EXPECT_EQ(ms(after_sleep["ended_at"]), stopped_offline) << "ends where the user stopped, offline";
  EXPECT_EQ(beats_by_way(after_sleep), (std::map<std::string, int>{{"live", 20}, {"sync", 11}}));
  EXPECT_EQ(keys_reported(after_sleep), keys_typed_ - keys_first);
  const SyncTotals synced = sync_totals(after_sleep);
  EXPECT_EQ(synced.syncs, 2u);
  EXPECT_EQ(synced.accepted, 10);
  EXPECT_EQ(synced.rejected, 0);
  EXPECT_EQ(synced.still_running, false);
  EXPECT_EQ(after_sleep["counted_seconds"], (stopped_offline - second_start) / 1000);

  // A screenshot for every window the entries ran through, none for the time asleep.
  EXPECT_EQ(check_windows(s, before_sleep), std::vector<std::string>{});
  EXPECT_EQ(check_windows(s, after_sleep, {last_live, stopped_offline + 17 * kMinute}), std::vector<std::string>{});
}

// The server's clock runs three minutes ahead of the computer's. Screenshot windows,
// the idle span and the offline heartbeats must all land on the server's clock.
TEST_F(E2eDay, AServerClockAheadOfTheComputersIsFollowedForWindowsIdleAndSync) {
  constexpr int64_t kAhead = 3 * kMinute;
  boot(at(8, 55));
  server_->shift_clock(kAhead);
  sign_in();
  advance_to(at(9, 0));
  start("prj_000001");
  const json snap = sim_->snapshot();
  EXPECT_NEAR(snap["server_offset_ms"].get<double>(), kAhead, kSecond);
  work(40);

  // Twenty minutes offline.
  server_->set_offline(true);
  const int64_t offline_from = sim_->now_ms() + kAhead;
  work(20);
  server_->set_offline(false);
  const int64_t offline_to = sim_->now_ms() + kAhead + kMinute;  // until the next heartbeat syncs
  work(10);

  // Ten minutes away, discarded.
  const int64_t left_desk = sim_->now_ms() - kMinute;
  sim_->advance(10 * kMinute);
  const int64_t back = sim_->now_ms();
  sim_->input({{"keys", 1}});
  keys_typed_ += 1;
  sim_->advance(2 * kSecond);
  const json pending = sim_->snapshot()["pending_idle"];
  ASSERT_TRUE(pending.is_object());
  EXPECT_NEAR(pending["from_ms"].get<double>(), left_desk + kAhead, kSecond);
  EXPECT_NEAR(pending["to_ms"].get<double>(), back + kAhead, kSecond);
  EXPECT_EQ(sim_->call("resolve_idle", {{"discard", true}}), json({{"result", nullptr}}));

  advance_to(at(10, 21));
  work(39);
  EXPECT_EQ(sim_->call("stop_timer"), json({{"result", nullptr}}));

  const json s = state();
  EXPECT_EQ(s["overlaps"], json::array());
  const auto tracked = entries(s, "tracked");
  ASSERT_EQ(tracked.size(), 1u);
  const json& e = tracked[0];
  const int64_t started = ms(e["started_at"]), ended = ms(e["ended_at"]);
  EXPECT_EQ(started, at(9, 0) + kAhead);
  EXPECT_EQ(ended, at(11, 0) + kAhead);
  EXPECT_EQ(beat_times(e), minutes_between(started, ended));
  EXPECT_EQ(beats_by_way(e), (std::map<std::string, int>{{"live", 100}, {"sync", 20}}));
  EXPECT_EQ(keys_reported(e), keys_typed_);
  const SyncTotals synced = sync_totals(e);
  EXPECT_EQ(synced.syncs, 2u);
  EXPECT_EQ(synced.accepted, 20);
  EXPECT_EQ(synced.rejected, 0);
  ASSERT_EQ(e["deductions"].size(), 1u);
  EXPECT_NEAR(ms(e["deductions"][0]["from"]), left_desk + kAhead, kSecond);
  EXPECT_NEAR(ms(e["deductions"][0]["to"]), back + kAhead, kSecond);
  const int64_t discarded = ms(e["deductions"][0]["to"]) - ms(e["deductions"][0]["from"]);
  EXPECT_EQ(e["counted_seconds"], (120 * kMinute - discarded) / 1000);

  // Windows on the server's clock: every one the entry ran through has its shot (the
  // offline twenty minutes fit in the three-deep upload queue).
  EXPECT_EQ(check_windows(s, e, {offline_from, offline_to}), std::vector<std::string>{});
}

}  // namespace
}  // namespace tq::e2e

namespace tq::e2e {
namespace {

// Offline, the computer's clock jumps back an hour. The buffered heartbeats from before
// the jump now look as if they came from the future and are refused, which leaves a gap;
// the later ones count. The user is told why (batch by batch: the first minute, then the
// rest), and nothing is counted twice.
TEST_F(E2eDay, AClockJumpWhileOfflineCostsTheMinutesTheServerRefusesAndNoMore) {
  boot(at(8, 55));
  sign_in();
  advance_to(at(9, 0));
  start("prj_000001");
  work(20);
  server_->set_offline(true);
  work(10);
  sim_->shift_wall(-60 * kMinute);
  work(10);
  server_->set_offline(false);
  work(5);
  EXPECT_EQ(sim_->call("stop_timer"), json({{"result", nullptr}}));

  EXPECT_EQ(notices_seen(), std::vector<std::string>{
                                "Synced 0 offline minute(s); 1 weren't counted because this computer's clock looked "
                                "wrong. Add them as manual time if you were working. Synced 10 offline minute(s); 19 "
                                "weren't counted because the computer was asleep for part of it. Add them as manual "
                                "time if you were working."});
  const json s = state();
  EXPECT_EQ(s["overlaps"], json::array());
  const auto tracked = entries(s, "tracked");
  ASSERT_EQ(tracked.size(), 1u);
  const json& e = tracked[0];
  ASSERT_EQ(e["syncs"].size(), 2u);
  EXPECT_EQ(e["syncs"][0]["reason"], "future");
  const SyncTotals synced = sync_totals(e);
  EXPECT_EQ(synced.heartbeats, 20);
  EXPECT_EQ(synced.accepted, 10);
  EXPECT_EQ(synced.rejected, 20);
  EXPECT_EQ(beats_by_way(e), (std::map<std::string, int>{{"live", 25}, {"sync", 10}}));
  // The ten minutes before the jump are cut out as a gap; the rest counts.
  ASSERT_EQ(e["deductions"].size(), 1u);
  EXPECT_EQ(e["deductions"][0]["reason"], "gap");
  EXPECT_EQ(ms(e["deductions"][0]["from"]), at(9, 20));
  EXPECT_EQ(ms(e["deductions"][0]["to"]), at(9, 30));
  EXPECT_EQ(ms(e["ended_at"]), at(9, 45) + kSecond);
  EXPECT_EQ(e["counted_minutes"], 35);
  for (const auto& [w, r] : windows(s, e["id"])) {
    SCOPED_TRACE("window " + hhmmss(w));
    EXPECT_LE(r.shots + r.missing.size(), 1u);
    EXPECT_TRUE(w + kWindow > at(9, 0) && w < at(9, 46));
  }
}

}  // namespace
}  // namespace tq::e2e

// A whole working day: sign-in, a timer from 08:00 to 16:30 with typing every minute, an
// hour without a connection (manual time added meanwhile), 21 idle minutes discarded, and a
// screenshot in every ten-minute window. The server must end up with every minute of the
// day counted once, except the discarded idle span.

#include "e2e/e2e_fixture.h"

namespace tq::e2e {
namespace {

TEST_F(E2eDay, AWorkingDayWithAnOfflineHourAndAnIdleSpanIsCountedMinuteForMinute) {
  boot(at(7, 55));
  sign_in();
  advance_to(at(8, 0));
  start("prj_000001");  // Website Redesign: screenshots, idle prompt after 5 minutes
  const int64_t started = at(8, 0);
  work(90);

  // 09:30: the connection drops for an hour; the user keeps working and adds the
  // morning's planning call by hand meanwhile.
  ASSERT_EQ(sim_->now_ms(), at(9, 30) + kSecond);
  server_->set_offline(true);
  work(20);
  const json manual_body{{"project_id", "prj_000001"},
                         {"started_at", "2024-05-06T06:00:00+00:00"},
                         {"duration_seconds", 3600},
                         {"note", "Planning call"}};
  EXPECT_EQ(sim_->call("add_manual_time", {{"body", manual_body}}), json({{"result", "queued"}}));
  EXPECT_EQ(sim_->snapshot()["queued_manual"], 1);
  EXPECT_EQ(sim_->snapshot()["online"], false);
  EXPECT_EQ(sim_->snapshot()["phase"], "running");
  work(40);
  server_->set_offline(false);
  work(30);

  // The last keys went in a minute ago; the user is away until 11:20, then back, and
  // discards the span.
  ASSERT_EQ(sim_->now_ms(), at(11, 0) + kSecond);
  const size_t before_idle = sim_->events().size();
  const int64_t left_desk = sim_->now_ms() - kMinute;
  sim_->advance(20 * kMinute);
  const int64_t back = sim_->now_ms();
  sim_->input({{"keys", 3}});
  keys_typed_ += 3;
  sim_->advance(2 * kSecond);
  const json pending = sim_->snapshot()["pending_idle"];
  ASSERT_TRUE(pending.is_object()) << sim_->snapshot().dump();
  EXPECT_NEAR(pending["from_ms"].get<int64_t>(), left_desk, kSecond);
  EXPECT_NEAR(pending["to_ms"].get<int64_t>(), back, kSecond);
  const auto asked = sim_->events_with("notification", before_idle);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0]["title"], "Were you working?");
  const json idle_window{{"open", "main"}, {"view", "idle"}};
  EXPECT_EQ(sim_->events_with("window", before_idle), std::vector<json>{idle_window});
  EXPECT_EQ(sim_->call("resolve_idle", {{"discard", true}}), json({{"result", nullptr}}));
  EXPECT_TRUE(sim_->snapshot()["pending_idle"].is_null());

  // Back to work until half past four, then stop.
  advance_to(at(11, 21));
  work(309);
  ASSERT_EQ(sim_->now_ms(), at(16, 30));
  EXPECT_EQ(sim_->call("stop_timer"), json({{"result", nullptr}}));
  const int64_t stopped = at(16, 30);
  sim_->advance(2 * kMinute);

  const json s = state();
  EXPECT_EQ(s["overlaps"], json::array()) << "a minute was counted twice";
  const auto tracked = entries(s, "tracked");
  ASSERT_EQ(tracked.size(), 1u) << s["entries"].dump();
  const json& day = tracked[0];
  EXPECT_EQ(day["status"], "closed");
  EXPECT_EQ(day["stopped_reason"], "stopped");
  EXPECT_EQ(ms(day["started_at"]), started);
  EXPECT_EQ(ms(day["ended_at"]), stopped);

  // One heartbeat for every minute of the day: live, or synced after the offline hour.
  EXPECT_EQ(beat_times(day), minutes_between(started, stopped));
  EXPECT_EQ(beats_by_way(day), (std::map<std::string, int>{{"live", 450}, {"sync", 60}}));
  EXPECT_EQ(keys_reported(day), keys_typed_) << "every key counted in exactly one heartbeat";
  EXPECT_EQ(sum_of(day, "mouse_count"), mouse_events_);
  // Every second of the day is active or idle in exactly one heartbeat, but for the last
  // one when its tick comes after the last heartbeat's sample (both fall due together):
  // the stop sends no activity.
  const int64_t seconds = sum_of(day, "active_seconds") + sum_of(day, "idle_seconds");
  EXPECT_TRUE(seconds == 510 * 60 || seconds == 510 * 60 - 1) << seconds;
  for (const json& h : day["heartbeats"]) EXPECT_EQ(h["top_app"], "Editor") << h.dump();
  const SyncTotals synced = sync_totals(day);
  EXPECT_EQ(synced.syncs, 2u);
  EXPECT_EQ(synced.heartbeats, 60);
  EXPECT_EQ(synced.accepted, 60);
  EXPECT_EQ(synced.rejected, 0);
  EXPECT_EQ(synced.still_running, true);

  // The discarded span is the one deduction; everything else counts.
  ASSERT_EQ(day["deductions"].size(), 1u);
  EXPECT_EQ(day["deductions"][0]["reason"], "idle_discard");
  EXPECT_EQ(ms(day["deductions"][0]["from"]), pending["from_ms"].get<int64_t>());
  EXPECT_EQ(ms(day["deductions"][0]["to"]), pending["to_ms"].get<int64_t>());
  // The span's ends are on the agent's reckoning of the server's clock, good to half a
  // second either way: 21 minutes, give or take a second.
  const int64_t discarded = pending["to_ms"].get<int64_t>() - pending["from_ms"].get<int64_t>();
  EXPECT_NEAR(discarded, 21 * kMinute, kSecond);
  EXPECT_EQ(day["counted_seconds"], (510 * kMinute - discarded) / 1000);

  // The manual entry made it once, as queued.
  const auto manual = entries(s, "manual");
  ASSERT_EQ(manual.size(), 1u);
  EXPECT_EQ(manual[0]["status"], "closed");
  EXPECT_EQ(ms(manual[0]["started_at"]), at(6, 0));
  EXPECT_EQ(ms(manual[0]["ended_at"]), at(7, 0));
  EXPECT_EQ(manual[0]["note"], "Planning call");

  // Every window of the entry has its screenshot, or (offline windows pushed out of the
  // three-deep upload queue) a report that it is missing because the agent was offline.
  EXPECT_EQ(check_windows(s, day, {at(9, 30), at(10, 31)}), (std::vector<std::string>{"09:30:00 offline", "09:40:00 offline", "09:50:00 offline"}));
  EXPECT_EQ(windows(s, day["id"]).size(), 51u);

  // The agent's view at the end of the day agrees with the server.
  const json& snap = sim_->snapshot();
  EXPECT_EQ(snap["phase"], "ready");
  EXPECT_EQ(snap["online"], true);
  EXPECT_EQ(snap["queued_manual"], 0);
  EXPECT_TRUE(snap["running"].is_null());
  EXPECT_EQ(snap["today_seconds"], day["counted_seconds"].get<int64_t>() + 3600);
  EXPECT_EQ(snap["last_shot"]["status"], "uploaded");
  EXPECT_EQ(notices_seen(), std::vector<std::string>{});
}

}  // namespace
}  // namespace tq::e2e

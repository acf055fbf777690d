#include "support/op_text.h"
#include "tracker/scenario.h"
#include "util/rfc3339.h"

namespace tq {
namespace {

using namespace test;

class Heartbeats : public Scenario {
 protected:
  std::optional<OfflineBuffer> buffer_file() { return load_offline_buffer(dir / "offline_heartbeats.json"); }
  void put_buffer(const OfflineBuffer& b) { write_text(dir / "offline_heartbeats.json", serialize_offline_buffer(b)); }
  static Heartbeat hb(const std::string& entry, const std::string& at) {
    Heartbeat h;
    h.entry_id = entry;
    h.client_time = at;
    return h;
  }
  static ojson sync_answer(uint32_t accepted, uint32_t rejected, std::optional<std::string> reason,
                           bool still_running = true, const std::string& status = "open") {
    ojson info{{"accepted", accepted}, {"rejected", rejected}, {"still_running", still_running}};
    if (reason) info["reason"] = *reason;
    return {{"status", status}, {"sync", info}};
  }
};

TEST_F(Heartbeats, ATickReportsTheRunningEntry) {
  Tracker& t = running_e1();
  server.on("POST", "/v1/entries/e1/heartbeat", Reply::json(200, entry_json("e1", "p1")));
  clock.run([&] { t.heartbeat_tick(); });
  const auto sent = server.received("POST", "/v1/entries/e1/heartbeat");
  ASSERT_EQ(sent.size(), 1u);
  const auto body = sent[0].json();
  EXPECT_EQ(body["entry_id"], "e1");
  for (const char* key : {"client_time", "keyboard_count", "mouse_count", "active_seconds", "idle_seconds", "top_app"})
    EXPECT_TRUE(body.contains(key)) << key;
  EXPECT_TRUE(sent[0].header("Idempotency-Key"));
  EXPECT_EQ(t.phase(), Phase::kRunning);
}

TEST_F(Heartbeats, OfflineTicksFillTheBufferUpTo180) {
  Tracker& t = running_e1();
  server.on("POST", "/v1/entries/e1/heartbeat", dropped());
  server.on("POST", "/v1/entries/e1/sync", dropped());
  clock.run([&] { t.heartbeat_tick(); });
  auto b = buffer_file();
  ASSERT_TRUE(b);
  ASSERT_EQ(b->heartbeats.size(), 1u);
  EXPECT_EQ(b->heartbeats[0].client_time, format_rfc3339(clock.now()));
  EXPECT_FALSE(t.snapshot().online);

  for (int i = 1; i < 185; ++i) {
    clock.advance(Seconds(60));
    clock.run([&] { t.heartbeat_tick(); });
  }
  b = buffer_file();
  ASSERT_TRUE(b);
  EXPECT_EQ(b->heartbeats.size(), 180u);
  EXPECT_EQ(b->heartbeats.back().client_time, format_rfc3339(from_unix_ms(kT0 + 179 * 60'000)));
  EXPECT_EQ(t.offline_buffer(), b);
  // Later ticks tried to sync the buffer first, not to send single heartbeats.
  EXPECT_EQ(server.count("POST", "/v1/entries/e1/heartbeat"), 1u);
}

TEST_F(Heartbeats, AfterSessionEndedTheSameHeartbeatIsResentWithItsKey) {
  Tracker& t = running_e1();
  server.on("POST", "/v1/entries/e1/heartbeat", Reply::json(401, {{"error", "unauthorized"}}));
  server.on("POST", "/v1/entries/e1/heartbeat", Reply::json(200, entry_json("e1", "p1")));
  server.on("POST", "/v1/auth/refresh", Reply::json(401, {{"error", "invalid_refresh"}}));
  clock.run([&] { t.heartbeat_tick(); });
  ASSERT_EQ(t.phase(), Phase::kSignedOut);

  // The user signs in again and the same entry is running.
  server.on("POST", "/v1/auth/login", Reply::json(200, {{"access_token", "a5"}, {"refresh_token", "r5"}, {"user", me_json()}}));
  ojson open = entry_json("e1", "p1");
  open["this_device"] = true;
  server.on("GET", "/v1/entries/open", Reply::json(200, {{"entry", open}}));
  clock.run([&] { EXPECT_EQ(test::text(t.sign_in("ada@example.com", "pw")), std::nullopt); });
  ASSERT_EQ(t.phase(), Phase::kRecovery);
  clock.run([&] { EXPECT_EQ(test::text(t.resume_recovered()), std::nullopt); });  // resuming sends the next heartbeat at once
  const auto sent = server.received("POST", "/v1/entries/e1/heartbeat");
  ASSERT_EQ(sent.size(), 2u);  // refused once, then the resend
  EXPECT_EQ(sent.back().body, sent.front().body);
  EXPECT_EQ(sent.back().header("Idempotency-Key"), sent.front().header("Idempotency-Key"));
}

TEST_F(Heartbeats, ServerClosedEntriesEndLocallyWithTheirNotice) {
  struct Case {
    std::optional<std::string> reason;
    const char* notice;
  } cases[] = {
      {"project_archived", "This project was archived, so the timer stopped."},
      {"removed_from_project", "You were removed from this project, so the timer stopped."},
      {std::nullopt, "The timer was stopped."},
      {"idle_timeout", "The timer was stopped."},
  };
  for (const auto& c : cases) {
    server.on("POST", "/v1/entries/e1/heartbeat", [&](const Received&) {
      ojson closed = entry_json("e1", "p1", "closed");
      if (c.reason) closed["stopped_reason"] = *c.reason;
      return Reply::json(200, closed);
    });
    Tracker& t = running_e1();
    clock.run([&] { t.heartbeat_tick(); });
    EXPECT_EQ(t.phase(), Phase::kReady);
    EXPECT_EQ(t.snapshot().notice, c.notice);
    EXPECT_EQ(server.count("POST", "/v1/entries/e1/stop"), 0u);
  }
}

TEST_F(Heartbeats, EntryClosedOrNotOwnerEndsLocallyWithTheAsleepNotice) {
  for (const char* code : {"entry_closed", "not_owner"}) {
    server.on("POST", "/v1/entries/e1/heartbeat", Reply::json(409, {{"error", code}, {"message", "closed"}}));
    Tracker& t = running_e1();
    clock.run([&] { t.heartbeat_tick(); });
    EXPECT_EQ(t.phase(), Phase::kReady) << code;
    EXPECT_EQ(t.snapshot().notice,
              "The timer was stopped while this computer was asleep. Time up to the last sync was kept.");
    EXPECT_EQ(server.count("POST", "/v1/entries/e1/stop"), 0u);
  }
}

TEST_F(Heartbeats, SyncVerdictsBecomeNotices) {
  struct Case {
    const char* name;
    ojson answer;
    std::optional<std::string> notice;
    Phase phase;
  } cases[] = {
      {"all accepted", sync_answer(30, 0, std::nullopt), std::nullopt, Phase::kRunning},
      {"nothing counted", sync_answer(0, 0, std::nullopt),
       "Synced 0 offline minute(s); 0 weren't counted because it couldn't be verified. Add them as manual time if you were working.",
       Phase::kRunning},
      {"gap", sync_answer(40, 20, "gap"),
       "Synced 40 offline minute(s); 20 weren't counted because the computer was asleep for part of it. Add them as manual time if you were working.",
       Phase::kRunning},
      {"future", sync_answer(1, 2, "future"),
       "Synced 1 offline minute(s); 2 weren't counted because this computer's clock looked wrong. Add them as manual time if you were working.",
       Phase::kRunning},
      {"not monotonic", sync_answer(1, 2, "not_monotonic"),
       "Synced 1 offline minute(s); 2 weren't counted because this computer's clock looked wrong. Add them as manual time if you were working.",
       Phase::kRunning},
      {"too long", sync_answer(120, 60, "too_long_offline"),
       "Synced 120 offline minute(s); 60 weren't counted because it was more than 2 hours. Add them as manual time if you were working.",
       Phase::kRunning},
      {"server closed it", sync_answer(30, 0, std::nullopt, false, "closed"),
       "The timer stopped at the end of your offline time. Start it again to keep tracking.", Phase::kReady},
      // The refused minutes are not lost behind the stop.
      {"server closed it and refused minutes", sync_answer(40, 20, "gap", false, "closed"),
       "Synced 40 offline minute(s); 20 weren't counted because the computer was asleep for part of it. Add them "
       "as manual time if you were working. The timer stopped at the end of your offline time. Start it again to "
       "keep tracking.",
       Phase::kReady},
  };
  for (auto& c : cases) {
    server.on("POST", "/v1/entries/e1/sync", Reply::json(200, c.answer));
    server.on("POST", "/v1/entries/e1/heartbeat", Reply::json(200, entry_json("e1", "p1")));
    put_buffer(OfflineBuffer{"e1", {hb("e1", "2024-05-01T09:40:00+00:00"), hb("e1", "2024-05-01T09:41:00+00:00")}, {}});
    Tracker& t = running_e1();
    ASSERT_TRUE(t.offline_buffer());
    clock.run([&] { t.heartbeat_tick(); });
    const auto sync = server.received("POST", "/v1/entries/e1/sync");
    ASSERT_EQ(sync.size(), 1u) << c.name;
    EXPECT_EQ(sync[0].header("Idempotency-Key"), "sync-e1-2");
    EXPECT_EQ(sync[0].json()["still_running"], true);
    EXPECT_EQ(sync[0].json()["heartbeats"].size(), 2u);
    EXPECT_FALSE(sync[0].json().contains("stopped_at"));
    EXPECT_EQ(t.snapshot().notice, c.notice) << c.name;
    EXPECT_EQ(t.phase(), c.phase) << c.name;
    EXPECT_FALSE(std::filesystem::exists(dir / "offline_heartbeats.json")) << c.name;
    EXPECT_TRUE(t.snapshot().online);
  }
}

TEST_F(Heartbeats, ARefusedSyncDropsTheBufferAndStopsTheTimerHere) {
  server.on("POST", "/v1/entries/e1/sync", Reply::json(422, {{"error", "invalid"}, {"message", "Heartbeats rejected"}}));
  put_buffer(OfflineBuffer{"e1", {hb("e1", "2024-05-01T09:40:00+00:00")}, {}});
  Tracker& t = running_e1();
  clock.run([&] { t.heartbeat_tick(); });
  EXPECT_EQ(t.phase(), Phase::kReady);
  // Both facts reach the user: the time that was not counted, then the stop.
  EXPECT_EQ(t.snapshot().notice,
            "Offline time couldn't be synced: Heartbeats rejected. Add it as manual time if needed. "
            "The timer was stopped while you were offline.");
  EXPECT_FALSE(t.offline_buffer());
}

TEST_F(Heartbeats, AStopOnlyBufferSendsOneStopAtTheLastHeartbeatAndIsDroppedEvenWhenRefused) {
  put_buffer(OfflineBuffer{"e7", {}, "2024-05-01T09:50:00+00:00"});
  server.on("POST", "/v1/entries/e7/stop", Reply::json(404, {{"error", "not_found"}, {"message", "No such entry"}}));
  Tracker& t = ready();
  EXPECT_EQ(t.sync_offline(), Tracker::SyncOutcome::kDone);
  const auto stops = server.received("POST", "/v1/entries/e7/stop");
  ASSERT_EQ(stops.size(), 1u);
  EXPECT_EQ(stops[0].json(), nlohmann::json({{"at", "last_heartbeat"}}));
  EXPECT_FALSE(stops[0].header("Idempotency-Key"));
  EXPECT_FALSE(t.offline_buffer());
  EXPECT_FALSE(std::filesystem::exists(dir / "offline_heartbeats.json"));
  EXPECT_FALSE(t.snapshot().notice);
}

// The offline time has not been judged when the session ends (an expired refresh token
// after a long time offline): it waits for the next sign-in instead of being given up.
TEST_F(Heartbeats, AnEndedSessionKeepsAnOfflineStopForTheNextSignIn) {
  const OfflineBuffer stop_only{"e7", {}, "2024-05-01T09:50:00+00:00"};
  put_buffer(stop_only);
  Tracker& t = ready();
  server.on("POST", "/v1/entries/e7/stop", Reply::json(401, {{"error", "unauthorized"}}));
  server.on("POST", "/v1/entries/e7/stop", Reply::json(200, entry_json("e7", "p1", "closed")));
  server.on("POST", "/v1/auth/refresh", Reply::json(401, {{"error", "invalid_refresh"}}));
  clock.run([&] { EXPECT_EQ(t.sync_offline(), Tracker::SyncOutcome::kUnreachable); });
  EXPECT_EQ(t.phase(), Phase::kSignedOut);
  EXPECT_EQ(t.snapshot().notice, "Your session has ended. Sign in again.");
  EXPECT_EQ(buffer_file(), stop_only);
  EXPECT_EQ(t.offline_buffer(), stop_only);

  server.on("POST", "/v1/auth/login",
            Reply::json(200, {{"access_token", "a2"}, {"refresh_token", "refresh-2"}, {"user", me_json()}}));
  clock.run([&] { ASSERT_EQ(test::text(t.sign_in("ada@example.com", "pw")), std::nullopt); });
  clock.run([&] { EXPECT_EQ(t.sync_offline(), Tracker::SyncOutcome::kDone); });
  EXPECT_EQ(server.count("POST", "/v1/entries/e7/stop"), 2u);
  EXPECT_FALSE(buffer_file());
}

TEST_F(Heartbeats, TheOfflineStopIsSyncedWithItsTimeAndTheSameBufferReusesItsKey) {
  Tracker& t = running_e1();
  server.on("POST", "/v1/entries/e1/stop", dropped());
  clock.run([&] { (void)t.stop_timer(); });
  server.on("POST", "/v1/entries/e1/sync", dropped());
  server.on("POST", "/v1/entries/e1/sync", Reply::json(200, sync_answer(5, 0, std::nullopt, false, "closed")));
  EXPECT_EQ(t.sync_offline(), Tracker::SyncOutcome::kUnreachable);
  EXPECT_TRUE(t.offline_buffer());
  EXPECT_EQ(t.sync_offline(), Tracker::SyncOutcome::kDone);
  const auto syncs = server.received("POST", "/v1/entries/e1/sync");
  ASSERT_EQ(syncs.size(), 2u);
  EXPECT_EQ(syncs[0].header("Idempotency-Key"), "sync-e1-1");
  EXPECT_EQ(syncs[1].header("Idempotency-Key"), "sync-e1-1");
  EXPECT_EQ(syncs[1].json()["still_running"], false);
  EXPECT_TRUE(syncs[1].json().contains("stopped_at"));
  EXPECT_FALSE(t.offline_buffer());
}

// An entry stopped while offline whose sync could not get through, then a new entry whose
// heartbeat fails too: both entries' time waits, each synced on its own once the server
// is back (the first must not be dropped for the second).
TEST_F(Heartbeats, SeveralEntriesWaitAtOnceAndEachSyncsOnItsOwn) {
  Tracker& t = running_e1();
  t.shutdown();  // no retry waits: an unreachable stop is recorded offline at once
  server.on("POST", "/v1/entries/e1/stop", dropped());
  clock.run([&] { ASSERT_EQ(test::text(t.stop_timer()), std::nullopt); });
  server.on("POST", "/v1/entries/e1/sync", Reply::json(503, {}));
  EXPECT_EQ(t.sync_offline(), Tracker::SyncOutcome::kUnreachable);

  server.on("POST", "/v1/entries/start", Reply::json(200, entry_json("e2", "p2")));
  clock.run([&] { ASSERT_EQ(test::text(t.start_timer("p2")), std::nullopt); });
  server.on("POST", "/v1/entries/e1/sync", Reply::json(503, {}));
  clock.advance(Seconds(60));
  clock.run([&] { t.heartbeat_tick(); });  // syncs e1 first, fails, keeps e2's minute

  const auto waiting = load_offline_buffers(dir / "offline_heartbeats.json");
  ASSERT_EQ(waiting.size(), 2u);
  EXPECT_EQ(waiting[0].entry_id, "e1");
  EXPECT_TRUE(waiting[0].stopped_at);
  EXPECT_EQ(waiting[0].heartbeats.size(), 1u);
  EXPECT_EQ(waiting[1].entry_id, "e2");
  EXPECT_EQ(waiting[1].heartbeats.size(), 1u);
  EXPECT_FALSE(waiting[1].stopped_at);

  server.on("POST", "/v1/entries/e1/sync", Reply::json(200, sync_answer(1, 0, std::nullopt, false, "closed")));
  server.on("POST", "/v1/entries/e2/sync", Reply::json(200, sync_answer(1, 0, std::nullopt)));
  server.on("POST", "/v1/entries/e2/heartbeat", Reply::json(200, entry_json("e2", "p2")));
  clock.advance(Seconds(60));
  clock.run([&] { t.heartbeat_tick(); });
  const auto e1 = server.received("POST", "/v1/entries/e1/sync");
  const auto e2 = server.received("POST", "/v1/entries/e2/sync");
  ASSERT_FALSE(e1.empty());
  ASSERT_EQ(e2.size(), 1u);
  EXPECT_EQ(e1.back().header("Idempotency-Key"), "sync-e1-1");
  EXPECT_EQ(e1.back().json()["still_running"], false);
  EXPECT_TRUE(e1.back().json().contains("stopped_at"));
  EXPECT_EQ(e2[0].header("Idempotency-Key"), "sync-e2-1");
  EXPECT_EQ(e2[0].json()["still_running"], true);
  EXPECT_FALSE(std::filesystem::exists(dir / "offline_heartbeats.json"));
  EXPECT_EQ(t.phase(), Phase::kRunning);
}

// The timer is stopped offline while a sync of its earlier minutes is on the wire. The
// sync's success removes what it sent, and only that: the stop waits for the next sync.
TEST_F(Heartbeats, AnOfflineStopDuringASyncSurvivesTheSyncsSuccess) {
  put_buffer(OfflineBuffer{"e1", {hb("e1", "2024-05-01T09:40:00+00:00"), hb("e1", "2024-05-01T09:41:00+00:00")}, {}});
  Tracker& t = running_e1();
  t.shutdown();  // no retry waits: an unreachable stop is recorded offline at once
  server.on("POST", "/v1/entries/e1/stop", dropped());
  server.on("POST", "/v1/entries/e1/sync", Handler([&](const Received&) {
              EXPECT_EQ(test::text(t.stop_timer()), std::nullopt);  // lands while the sync is in flight
              return Reply::json(200, sync_answer(2, 0, std::nullopt));
            }));
  EXPECT_EQ(t.sync_offline(), Tracker::SyncOutcome::kDone);
  EXPECT_EQ(t.phase(), Phase::kReady);
  const auto waiting = buffer_file();
  ASSERT_TRUE(waiting);
  EXPECT_EQ(waiting->entry_id, "e1");
  EXPECT_TRUE(waiting->stopped_at);
  EXPECT_EQ(waiting->heartbeats.size(), 1u);  // the stop's own sample
  EXPECT_EQ(t.offline_buffer(), waiting);

  server.on("POST", "/v1/entries/e1/sync", Reply::json(200, sync_answer(1, 0, std::nullopt, false, "closed")));
  EXPECT_EQ(t.sync_offline(), Tracker::SyncOutcome::kDone);
  const auto syncs = server.received("POST", "/v1/entries/e1/sync");
  ASSERT_EQ(syncs.size(), 2u);
  EXPECT_TRUE(syncs[1].json().contains("stopped_at"));
  EXPECT_EQ(syncs[1].header("Idempotency-Key"), "sync-e1-1");
  EXPECT_FALSE(buffer_file());
}

}  // namespace
}  // namespace tq

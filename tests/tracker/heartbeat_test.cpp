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
  // A sync batch's key: "sync-" + entry id + "-" + a UUID.
  static bool batch_key_of(const std::optional<std::string>& key, const std::string& entry) {
    const std::string prefix = "sync-" + entry + "-";
    return key && key->rfind(prefix, 0) == 0 && key->size() == prefix.size() + 36;
  }
  static nlohmann::json without_now(nlohmann::json body) {
    body.erase("client_now");
    return body;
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
    put_buffer(OfflineBuffer{"e1", {hb("e1", "2024-05-01T09:40:00+00:00"), hb("e1", "2024-05-01T09:41:00+00:00")}, {}, {}, {}, {}});
    Tracker& t = running_e1();
    ASSERT_TRUE(t.offline_buffer());
    clock.run([&] { t.heartbeat_tick(); });
    const auto sync = server.received("POST", "/v1/entries/e1/sync");
    ASSERT_EQ(sync.size(), 1u) << c.name;
    EXPECT_TRUE(batch_key_of(sync[0].header("Idempotency-Key"), "e1"));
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
  put_buffer(OfflineBuffer{"e1", {hb("e1", "2024-05-01T09:40:00+00:00")}, {}, {}, {}, {}});
  Tracker& t = running_e1();
  clock.run([&] { t.heartbeat_tick(); });
  EXPECT_EQ(t.phase(), Phase::kReady);
  // Both facts reach the user: the time that was not counted, then the stop.
  EXPECT_EQ(t.snapshot().notice,
            "Offline time couldn't be synced: Heartbeats rejected. Add it as manual time if needed. "
            "The timer was stopped while you were offline.");
  EXPECT_FALSE(t.offline_buffer());
}

// A stop waiting from an earlier run goes out once the session is loaded at start-up: one
// stop at the last heartbeat, dropped even when refused.
TEST_F(Heartbeats, AStopOnlyBufferSendsOneStopAtTheLastHeartbeatAndIsDroppedEvenWhenRefused) {
  put_buffer(OfflineBuffer{"e7", {}, "2024-05-01T09:50:00+00:00", {}, {}, {}});
  server.on("POST", "/v1/entries/e7/stop", Reply::json(404, {{"error", "not_found"}, {"message", "No such entry"}}));
  Tracker& t = ready();
  const auto stops = server.received("POST", "/v1/entries/e7/stop");
  ASSERT_EQ(stops.size(), 1u);
  EXPECT_EQ(stops[0].json(), nlohmann::json({{"at", "last_heartbeat"}}));
  EXPECT_FALSE(stops[0].header("Idempotency-Key"));
  EXPECT_FALSE(t.offline_buffer());
  EXPECT_FALSE(std::filesystem::exists(dir / "offline_heartbeats.json"));
  EXPECT_FALSE(t.snapshot().notice);
  EXPECT_EQ(t.sync_offline(), Tracker::SyncOutcome::kNothing);
}

// The offline time has not been judged when the session ends (an expired refresh token
// after a long time offline): it waits for the next sign-in instead of being given up.
TEST_F(Heartbeats, AnEndedSessionKeepsAnOfflineStopForTheNextSignIn) {
  const OfflineBuffer stop_only{"e7", {}, "2024-05-01T09:50:00+00:00", {}, {}, {}};
  put_buffer(stop_only);
  script_session();
  server.on("POST", "/v1/entries/e7/stop", Reply::json(401, {{"error", "unauthorized"}}));
  server.on("POST", "/v1/entries/e7/stop", Reply::json(200, entry_json("e7", "p1", "closed")));
  server.on("POST", "/v1/auth/refresh", Reply::json(401, {{"error", "invalid_refresh"}}));
  Tracker& t = make(server.url());
  clock.run([&] { EXPECT_TRUE(t.bootstrap()); });
  EXPECT_EQ(t.phase(), Phase::kSignedOut);
  EXPECT_EQ(server.count("POST", "/v1/entries/e7/stop"), 1u);
  EXPECT_EQ(buffer_file(), stop_only);
  EXPECT_EQ(t.offline_buffer(), stop_only);

  server.on("POST", "/v1/auth/login",
            Reply::json(200, {{"access_token", "a2"}, {"refresh_token", "refresh-2"}, {"user", me_json()}}));
  // The sign-in closes the stopped entry.
  clock.run([&] { ASSERT_EQ(test::text(t.sign_in("ada@example.com", "pw")), std::nullopt); });
  EXPECT_EQ(server.count("POST", "/v1/entries/e7/stop"), 2u);
  EXPECT_FALSE(buffer_file());
  clock.run([&] { EXPECT_EQ(t.sync_offline(), Tracker::SyncOutcome::kNothing); });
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
  EXPECT_TRUE(batch_key_of(syncs[0].header("Idempotency-Key"), "e1"));
  EXPECT_EQ(syncs[1].header("Idempotency-Key"), syncs[0].header("Idempotency-Key"));
  EXPECT_EQ(without_now(syncs[1].json()), without_now(syncs[0].json())) << "the same body but for the moment of sending";
  EXPECT_EQ(syncs[1].json()["still_running"], false);
  EXPECT_TRUE(syncs[1].json().contains("stopped_at"));
  EXPECT_FALSE(t.offline_buffer());
}

// An entry stopped while offline whose sync keeps failing must not hold back the next
// entry: its minutes go out live (a server closes an entry it does not hear from).
TEST_F(Heartbeats, AStuckEntryHoldsBackOnlyItself) {
  Tracker& t = running_e1();
  t.shutdown();  // no retry waits: an unreachable stop is recorded offline at once
  server.on("POST", "/v1/entries/e1/stop", dropped());
  clock.run([&] { ASSERT_EQ(test::text(t.stop_timer()), std::nullopt); });
  server.on("POST", "/v1/entries/start", Reply::json(200, entry_json("e2", "p2")));
  clock.run([&] { ASSERT_EQ(test::text(t.start_timer("p2")), std::nullopt); });

  server.on("POST", "/v1/entries/e1/sync", Reply::json(503, {}));
  server.on("POST", "/v1/entries/e2/heartbeat", Reply::json(200, entry_json("e2", "p2")));
  for (int minute = 0; minute < 5; ++minute) {
    clock.advance(Seconds(60));
    clock.run([&] { t.heartbeat_tick(); });
  }
  EXPECT_EQ(server.count("POST", "/v1/entries/e2/heartbeat"), 5u);
  EXPECT_EQ(server.count("POST", "/v1/entries/e1/sync"), 5u);
  const auto sent = server.received("POST", "/v1/entries/e1/sync");
  for (const auto& sync : sent) EXPECT_EQ(sync.header("Idempotency-Key"), sent[0].header("Idempotency-Key"));
  const auto waiting = load_offline_buffers(dir / "offline_heartbeats.json");
  ASSERT_EQ(waiting.size(), 1u);
  EXPECT_EQ(waiting[0].entry_id, "e1");
  EXPECT_EQ(waiting[0].user_id, "u1");
  EXPECT_TRUE(waiting[0].stopped_at);
  EXPECT_EQ(t.phase(), Phase::kRunning);
  EXPECT_TRUE(t.snapshot().online);

  server.on("POST", "/v1/entries/e1/sync", Reply::json(200, sync_answer(1, 0, std::nullopt, false, "closed")));
  clock.advance(Seconds(60));
  clock.run([&] { t.heartbeat_tick(); });
  EXPECT_FALSE(std::filesystem::exists(dir / "offline_heartbeats.json"));
  EXPECT_EQ(server.count("POST", "/v1/entries/e2/heartbeat"), 6u);
  EXPECT_EQ(t.phase(), Phase::kRunning);
}

// The running entry's own minutes wait (its sync is refused for now): the new minute
// joins them instead of overtaking them live, so the server gets them in order.
TEST_F(Heartbeats, TheRunningEntrysMinuteWaitsBehindItsOwnBufferedMinutes) {
  put_buffer(OfflineBuffer{"e1", {hb("e1", "2024-05-01T09:40:00+00:00")}, {}, {}, {}, {}});
  Tracker& t = running_e1();
  server.on("POST", "/v1/entries/e1/sync", Reply::json(429, {{"error", "slow_down"}, {"message", "Later"}}));
  clock.run([&] { t.heartbeat_tick(); });
  EXPECT_EQ(server.count("POST", "/v1/entries/e1/heartbeat"), 0u);
  ASSERT_TRUE(buffer_file());
  EXPECT_EQ(buffer_file()->heartbeats.size(), 2u);

  server.on("POST", "/v1/entries/e1/sync", Reply::json(200, sync_answer(1, 0, std::nullopt)));
  server.on("POST", "/v1/entries/e1/sync", Reply::json(200, sync_answer(1, 0, std::nullopt)));
  server.on("POST", "/v1/entries/e1/heartbeat", Reply::json(200, entry_json("e1", "p1")));
  clock.advance(Seconds(60));
  clock.run([&] { t.heartbeat_tick(); });
  // The batch first sent holds one minute; the minute that joined it goes in the next.
  const auto syncs = server.received("POST", "/v1/entries/e1/sync");
  ASSERT_EQ(syncs.size(), 3u);
  EXPECT_EQ(syncs[1].header("Idempotency-Key"), syncs[0].header("Idempotency-Key"));
  EXPECT_EQ(syncs[1].json()["heartbeats"].size(), 1u);
  EXPECT_NE(syncs[2].header("Idempotency-Key"), syncs[1].header("Idempotency-Key"));
  EXPECT_EQ(syncs[2].json()["heartbeats"].size(), 1u);
  EXPECT_EQ(server.count("POST", "/v1/entries/e1/heartbeat"), 1u);
  EXPECT_FALSE(buffer_file());
}

// Two outages in one running entry: each batch of minutes gets its own key, so a server
// that enforces keys takes both (a key from the count would repeat "-1").
TEST_F(Heartbeats, EachOutageOfOneEntrySyncsUnderItsOwnKey) {
  Tracker& t = running_e1();
  std::vector<std::optional<std::string>> keys;
  for (int outage = 0; outage < 2; ++outage) {
    server.on("POST", "/v1/entries/e1/heartbeat", dropped());
    clock.advance(Seconds(60));
    clock.run([&] { t.heartbeat_tick(); });
    ASSERT_EQ(buffer_file()->heartbeats.size(), 1u);
    server.on("POST", "/v1/entries/e1/sync", Reply::json(200, sync_answer(1, 0, std::nullopt)));
    server.on("POST", "/v1/entries/e1/heartbeat", Reply::json(200, entry_json("e1", "p1")));
    clock.advance(Seconds(60));
    clock.run([&] { t.heartbeat_tick(); });
    EXPECT_FALSE(buffer_file());
    keys.push_back(server.received("POST", "/v1/entries/e1/sync").back().header("Idempotency-Key"));
  }
  EXPECT_TRUE(batch_key_of(keys[0], "e1"));
  EXPECT_TRUE(batch_key_of(keys[1], "e1"));
  EXPECT_NE(keys[0], keys[1]);
}

// The timer is stopped offline while a one-minute sync of the entry is on the wire. The
// sync's success removes that minute and only it; the stop and its sample form the next
// batch, under another key.
TEST_F(Heartbeats, AnOfflineStopDuringASyncFormsTheNextBatch) {
  put_buffer(OfflineBuffer{"e1", {hb("e1", "2024-05-01T09:40:00+00:00")}, {}, {}, {}, {}});
  Tracker& t = running_e1();
  t.shutdown();  // no retry waits: an unreachable stop is recorded offline at once
  server.on("POST", "/v1/entries/e1/stop", dropped());
  std::jthread stopper;
  server.on("POST", "/v1/entries/e1/sync", Handler([&](const Received&) {
              // The stop waits for the sync, which answers once the stop is on its way.
              stopper = clock.spawn([&](std::stop_token) { EXPECT_EQ(test::text(t.stop_timer()), std::nullopt); });
              EXPECT_TRUE(clock.wait_busy_at_most(1, std::chrono::seconds(10))) << "the stop went ahead of the sync";
              return Reply::json(200, sync_answer(1, 0, std::nullopt));
            }));
  clock.run([&] { EXPECT_EQ(t.sync_offline(), Tracker::SyncOutcome::kDone); });
  clock.run([&] { stopper.join(); });
  EXPECT_EQ(t.phase(), Phase::kReady);
  const auto waiting = buffer_file();
  ASSERT_TRUE(waiting);
  EXPECT_TRUE(waiting->stopped_at);
  EXPECT_EQ(waiting->heartbeats.size(), 1u);  // the stop's own sample

  server.on("POST", "/v1/entries/e1/sync", Reply::json(200, sync_answer(1, 0, std::nullopt, false, "closed")));
  clock.run([&] { EXPECT_EQ(t.sync_offline(), Tracker::SyncOutcome::kDone); });
  const auto syncs = server.received("POST", "/v1/entries/e1/sync");
  ASSERT_EQ(syncs.size(), 2u);
  EXPECT_TRUE(syncs[1].json().contains("stopped_at"));
  EXPECT_TRUE(batch_key_of(syncs[1].header("Idempotency-Key"), "e1"));
  EXPECT_NE(syncs[1].header("Idempotency-Key"), syncs[0].header("Idempotency-Key"));
  EXPECT_FALSE(buffer_file());
}

// A batch formed while its entry ran, then the session ends under it: the entry no longer
// runs here after the next sign-in, so the batch goes out again under a new key saying
// so; its first form would re-open an entry nobody runs.
TEST_F(Heartbeats, ABatchIsFormedAgainWhenItsEntryNoLongerRunsHere) {
  Tracker& t = running_e1();
  server.on("POST", "/v1/entries/e1/heartbeat", dropped());
  clock.run([&] { t.heartbeat_tick(); });
  server.on("POST", "/v1/entries/e1/sync", Reply::json(401, {{"error", "unauthorized"}}));
  server.on("POST", "/v1/auth/refresh", Reply::json(401, {{"error", "invalid_refresh"}}));
  clock.advance(Seconds(60));
  clock.run([&] { t.heartbeat_tick(); });
  EXPECT_EQ(t.phase(), Phase::kSignedOut);

  // Signed in again; the server had closed e1 for its silence.
  server.on("POST", "/v1/auth/login", Reply::json(200, {{"access_token", "a2"}, {"refresh_token", "r2"}, {"user", me_json()}}));
  clock.run([&] { ASSERT_EQ(test::text(t.sign_in("ada@example.com", "pw")), std::nullopt); });
  server.on("POST", "/v1/entries/e1/sync",
            Reply::json(200, sync_answer(1, 0, std::nullopt, false, "closed")));
  clock.run([&] { EXPECT_EQ(t.sync_offline(), Tracker::SyncOutcome::kDone); });
  const auto syncs = server.received("POST", "/v1/entries/e1/sync");
  ASSERT_EQ(syncs.size(), 2u);
  EXPECT_EQ(syncs[0].json()["still_running"], true);
  EXPECT_EQ(syncs[1].json()["still_running"], false);
  EXPECT_EQ(syncs[1].json()["heartbeats"], syncs[0].json()["heartbeats"]);
  EXPECT_TRUE(batch_key_of(syncs[1].header("Idempotency-Key"), "e1"));
  EXPECT_NE(syncs[1].header("Idempotency-Key"), syncs[0].header("Idempotency-Key"));
  EXPECT_FALSE(buffer_file());
}

// A heartbeat on the wire when its entry ends (stopped, or quit), then the connection
// fails: the minute is not kept for an entry that no longer runs (its stop covers the
// time; a sync of it would only be refused and told to the user as unverified).
TEST_F(Heartbeats, AFailedHeartbeatIsNotKeptForAnEntryThatHasEnded) {
  Tracker& t = running_e1();
  server.on("POST", "/v1/entries/e1/heartbeat", Handler([&](const Received&) {
              stop_running();  // the stop lands while the heartbeat is in flight
              return dropped();
            }));
  clock.run([&] { t.heartbeat_tick(); });
  EXPECT_EQ(t.phase(), Phase::kReady);
  EXPECT_FALSE(buffer_file());
  EXPECT_FALSE(t.offline_buffer());
}

// The same after a sign-out and a sign-in of someone else: nothing of the first session
// is kept in the second.
TEST_F(Heartbeats, AFailedHeartbeatIsNotKeptAcrossSessions) {
  Tracker& t = running_e1();
  server.on("POST", "/v1/entries/e1/heartbeat", Handler([&](const Received&) {
              seed_session(RunningInfo{"e1", "p1", "Website", kT0});  // a new session, the same entry id
              return dropped();
            }));
  clock.run([&] { t.heartbeat_tick(); });
  EXPECT_FALSE(buffer_file());
}

// One heartbeat path: a second tick (the one resume runs) or the reconnect task's sync,
// started while a tick's request is on the wire, waits for that tick to finish. Each case
// parks the first request in the server until the second caller waits on the clock.
TEST_F(Heartbeats, TicksAndSyncsRunOneAtATime) {
  struct Case {
    const char* name;
    const char* parked;  // the path whose first request parks
    std::function<void(Tracker&)> second;
    size_t syncs, heartbeats;
  };
  const Case cases[] = {
      // The first heartbeat fails: its minute is buffered, then the second tick syncs it
      // and sends a new one, never the first heartbeat twice.
      {"a second tick", "/v1/entries/e1/heartbeat", [](Tracker& t) { t.heartbeat_tick(); }, 1, 2},
      // The tick's sync succeeds: the reconnect task then finds nothing left to send.
      {"the reconnect task's sync", "/v1/entries/e1/sync",
       [](Tracker& t) { EXPECT_EQ(t.sync_offline(), Tracker::SyncOutcome::kNothing); }, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool sync_parks = std::string(c.parked).ends_with("/sync");
    if (sync_parks) put_buffer(OfflineBuffer{"e1", {hb("e1", "2024-05-01T09:40:00+00:00")}, {}, {}, {}, {}});
    Tracker& t = running_e1();
    std::jthread second;
    server.on("POST", c.parked, Handler([&](const Received&) {
                second = clock.spawn([&](std::stop_token) { c.second(t); });
                EXPECT_TRUE(clock.wait_busy_at_most(1, std::chrono::seconds(10))) << "the second caller went ahead";
                return sync_parks ? Reply::json(200, sync_answer(1, 0, std::nullopt)) : dropped();
              }));
    server.on("POST", "/v1/entries/e1/heartbeat", Reply::json(200, entry_json("e1", "p1")));
    server.on("POST", "/v1/entries/e1/sync", Reply::json(200, sync_answer(1, 0, std::nullopt)));
    clock.run([&] { t.heartbeat_tick(); });
    clock.run([&] { second.join(); });
    EXPECT_EQ(server.count("POST", "/v1/entries/e1/sync"), c.syncs);
    const auto beats = server.received("POST", "/v1/entries/e1/heartbeat");
    ASSERT_EQ(beats.size(), c.heartbeats);
    if (beats.size() == 2) {
      EXPECT_NE(beats[0].header("Idempotency-Key"), beats[1].header("Idempotency-Key"));
    }
    EXPECT_FALSE(buffer_file());
  }
}

// The server comes back answering 503 to the minutes an outage left, then takes the stop.
// A server that had closed the entry for silence meanwhile takes the stop as it found
// the entry, and would end it where the minutes end: so the stop's time goes with them.
TEST_F(Heartbeats, AStopTheServerTookWhileMinutesStillWaitKeepsItsTimeWithThem) {
  put_buffer(OfflineBuffer{"e1", {hb("e1", "2024-05-01T09:40:00+00:00")}, {}, {}, {}, {}});
  Tracker& t = running_e1();
  server.on("POST", "/v1/entries/e1/sync", Reply::json(503, {}));
  server.on("POST", "/v1/entries/e1/stop", Reply::json(200, entry_json("e1", "p1", "closed")));
  clock.run([&] { EXPECT_EQ(test::text(t.stop_timer()), std::nullopt); });
  EXPECT_EQ(t.phase(), Phase::kReady);
  const auto waiting = buffer_file();
  ASSERT_TRUE(waiting);
  EXPECT_EQ(waiting->stopped_at, format_rfc3339(clock.now()));
  EXPECT_EQ(waiting->heartbeats.size(), 2u);

  server.on("POST", "/v1/entries/e1/sync", Reply::json(200, sync_answer(1, 0, std::nullopt, false, "closed")));
  clock.run([&] { EXPECT_EQ(t.sync_offline(), Tracker::SyncOutcome::kDone); });
  const auto syncs = server.received("POST", "/v1/entries/e1/sync");
  ASSERT_EQ(syncs.size(), 3u);  // before the stop, then its batch again, then the stop's
  EXPECT_EQ(syncs[2].json()["stopped_at"], waiting->stopped_at);
  EXPECT_FALSE(buffer_file());
}

}  // namespace
}  // namespace tq

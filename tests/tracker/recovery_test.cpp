#include "support/op_text.h"
#include "tracker/scenario.h"
#include "util/rfc3339.h"

namespace tq {
namespace {

using namespace test;

class Recovery : public Scenario {
 protected:
  // Bootstraps with an open entry e5 answered by the server.
  Tracker& boot_with_open(std::optional<bool> this_device, const std::string& remembered = "") {
    script_session(/*with_open_entry=*/true);
    if (!remembered.empty())
      write_text(dir / "settings.json",
                 R"({"device_id": "dev-1", "resume_entry_after_restart": ")" + remembered + R"("})");
    ojson e = entry_json("e5", "p1");
    e["project_name"] = "Website";
    e["duration_seconds"] = 3000;
    if (this_device) e["this_device"] = *this_device;
    server.on("GET", "/v1/entries/open", Reply::json(200, {{"entry", e}}));
    Tracker& t = make(server.url());
    clock.run([&] { EXPECT_TRUE(t.bootstrap()); });
    return t;
  }
};

TEST_F(Recovery, TheEntryRememberedForAnUpdateRestartIsAdoptedSilently) {
  Tracker& t = boot_with_open(true, "e5");
  const Snapshot s = t.snapshot();
  EXPECT_EQ(s.phase, Phase::kRunning);
  EXPECT_EQ(s.running, (RunningInfo{"e5", "p1", "Website", parse_rfc3339_ms("2024-05-01T09:30:00Z", 0)}));
  EXPECT_FALSE(s.recovery);
  EXPECT_FALSE(s.settings.resume_entry_after_restart);
  EXPECT_FALSE(load_settings(dir / "settings.json").resume_entry_after_restart);
}

TEST_F(Recovery, TheRememberedIdIsUsedOnceEvenWhenAnotherEntryIsOpen) {
  Tracker& t = boot_with_open(true, "e-other");
  EXPECT_EQ(t.phase(), Phase::kRecovery);
  EXPECT_FALSE(load_settings(dir / "settings.json").resume_entry_after_restart);
}

TEST_F(Recovery, AnEntryOfThisDeviceOrAnotherIsOfferedForRecovery) {
  struct Case {
    std::optional<bool> this_device;
    bool expected;
  } cases[] = {{true, true}, {false, false}, {std::nullopt, false}};
  for (const auto& c : cases) {
    Tracker& t = boot_with_open(c.this_device);
    const Snapshot s = t.snapshot();
    EXPECT_EQ(s.phase, Phase::kRecovery);
    EXPECT_EQ(s.recovery,
              (RecoveryInfo{"e5", "Website", parse_rfc3339_ms("2024-05-01T09:30:00Z", 0), 3000, c.expected}));
    EXPECT_FALSE(s.running);
  }
}

TEST_F(Recovery, AnotherDevicesEntryCanOnlyBeStoppedAtTheLastSync) {
  Tracker& t = boot_with_open(false);
  server.clear_received();
  clock.run([&] {
    EXPECT_EQ(test::text(t.resume_recovered()), "That timer is running on another device. Stop it there, or stop it here.");
  });
  EXPECT_TRUE(server.received().empty());
  server.on("POST", "/v1/entries/e5/stop", Reply::json(200, entry_json("e5", "p1", "closed")));
  clock.run([&] { EXPECT_EQ(test::text(t.stop_recovered()), std::nullopt); });
  const auto stop = server.received("POST", "/v1/entries/e5/stop");
  ASSERT_EQ(stop.size(), 1u);
  EXPECT_EQ(stop[0].json(), nlohmann::json({{"at", "last_heartbeat"}}));
  EXPECT_TRUE(stop[0].header("Idempotency-Key"));
  EXPECT_EQ(t.phase(), Phase::kReady);
  EXPECT_FALSE(t.recovery());
  EXPECT_EQ(server.count("GET", "/v1/entries/totals"), 1u);
}

TEST_F(Recovery, AFailedStopKeepsTheRecovery) {
  Tracker& t = boot_with_open(false);
  server.on("POST", "/v1/entries/e5/stop", dropped());
  clock.run([&] { EXPECT_EQ(test::text(t.stop_recovered()), "Can't reach the server"); });
  EXPECT_EQ(t.phase(), Phase::kRecovery);
  EXPECT_FALSE(t.snapshot().online);
}

TEST_F(Recovery, ResumingAnEntryTheServerClosedEndsReadyWithANotice) {
  Tracker& t = boot_with_open(true);
  server.on("GET", "/v1/entries/open", Reply::json(200, {{"entry", nullptr}}));
  clock.run([&] { EXPECT_EQ(test::text(t.resume_recovered()), std::nullopt); });
  EXPECT_EQ(t.phase(), Phase::kReady);
  EXPECT_EQ(t.snapshot().notice, "That timer was already closed at its last sync. Start a new one.");
}

TEST_F(Recovery, ResumingSendsOneHeartbeatAtOnce) {
  Tracker& t = boot_with_open(true);
  server.on("POST", "/v1/entries/e5/heartbeat", Reply::json(200, entry_json("e5", "p1")));
  const int64_t before = clock.now_ms();
  clock.run([&] { EXPECT_EQ(test::text(t.resume_recovered()), std::nullopt); });
  EXPECT_EQ(clock.now_ms(), before);
  EXPECT_EQ(t.phase(), Phase::kRunning);
  EXPECT_EQ(t.running()->project_id, "p1");
  EXPECT_EQ(server.count("POST", "/v1/entries/e5/heartbeat"), 1u);
}

}  // namespace
}  // namespace tq

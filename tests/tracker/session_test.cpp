#include "support/op_text.h"
#include <cstdlib>

#include "tracker/scenario.h"
#include "util/rfc3339.h"

namespace tq {
namespace {

using namespace test;

class Session : public Scenario {};

TEST_F(Session, BootstrapWithoutStoredSessionGoesSignedOutAtOnce) {
  Tracker& t = make(server.url());
  bool finished = false;
  clock.run([&] { finished = t.bootstrap(); });
  EXPECT_TRUE(finished);
  const auto e = emitted();
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].phase, Phase::kSignedOut);
  EXPECT_FALSE(e[0].notice);
  EXPECT_TRUE(server.received().empty());
}

TEST_F(Session, BootstrapWhileUnreachableStaysLoadingAndAsksForARetry) {
  session_store.token = "refresh-0";
  Tracker& t = make("http://127.0.0.1:9");
  bool finished = true;
  clock.run([&] { finished = t.bootstrap(); });
  EXPECT_FALSE(finished);
  EXPECT_EQ(t.phase(), Phase::kLoading);
  EXPECT_FALSE(t.snapshot().online);
  EXPECT_EQ(session_store.token, "refresh-0");
}

TEST_F(Session, BootstrapRefusedKeepsRetryingWithTheServersText) {
  session_store.token = "refresh-0";
  server.on("POST", "/v1/auth/refresh", Reply::json(200, {{"access_token", "a1"}, {"refresh_token", "r1"}}));
  server.on("GET", "/v1/me", Reply::json(403, {{"error", "workspace_suspended"}, {"message", "Workspace suspended"}}));
  Tracker& t = make(server.url());
  bool finished = true;
  clock.run([&] { finished = t.bootstrap(); });
  EXPECT_FALSE(finished);
  EXPECT_EQ(t.snapshot().notice, "Workspace suspended");
}

TEST_F(Session, UnacceptedPolicyStopsTheRefreshAtThePolicy) {
  session_store.token = "refresh-0";
  server.on("POST", "/v1/auth/refresh", Reply::json(200, {{"access_token", "a1"}, {"refresh_token", "r1"}}));
  server.on("GET", "/v1/me", Reply::json(200, me_json(false)));
  server.on("GET", "/v1/policy", Reply::json(200, {{"version", "3"}, {"text", "# Policy"}}));
  Tracker& t = make(server.url());
  clock.run([&] { EXPECT_TRUE(t.bootstrap()); });
  const Snapshot s = t.snapshot();
  EXPECT_EQ(s.phase, Phase::kNeedsPolicy);
  EXPECT_EQ(s.policy, (Policy{"3", "# Policy"}));
  EXPECT_EQ(s.user->email, "ada@example.com");
  for (const char* path : {"/v1/projects/mine", "/v1/entries/totals", "/v1/entries/open", "/v1/devices/register"})
    EXPECT_EQ(server.count("GET", path) + server.count("POST", path), 0u) << path;

  // Accepting sends the version and refreshes into "ready".
  server.on("POST", "/v1/policy/accept", Reply::json(200, {{"ok", true}}));
  server.on("GET", "/v1/me", Reply::json(200, me_json(true)));
  server.on("POST", "/v1/devices/register",
            Reply::json(200, {{"device", {{"id", "dev-9"}}}, {"access_token", "a2"}, {"refresh_token", "r2"}}));
  server.on("GET", "/v1/projects/mine", Reply::json(200, ojson::array()));
  server.on("GET", "/v1/entries/totals", Reply::json(200, {{"today_seconds", 0}, {"week_seconds", 0}}));
  server.on("GET", "/v1/entries/open", Reply::json(200, ojson::object()));
  clock.run([&] { EXPECT_EQ(test::text(t.accept_policy()), std::nullopt); });
  EXPECT_EQ(server.received("POST", "/v1/policy/accept")[0].json(), nlohmann::json({{"policy_version", "3"}}));
  EXPECT_EQ(t.phase(), Phase::kReady);
  EXPECT_EQ(t.settings().device_id, "dev-9");
  EXPECT_EQ(session_store.token, "r2");
}

TEST_F(Session, AcceptPolicyWithoutAPolicyFailsWithoutARequest) {
  Tracker& t = make(server.url());
  clock.run([&] { EXPECT_EQ(test::text(t.accept_policy()), "No policy loaded"); });
  EXPECT_TRUE(server.received().empty());
}

TEST_F(Session, SignInWithRevokedDeviceRetriesOnceThenRegistersAndOrdersPinnedFirst) {
  settings_with_device();
  system_info.name = "Ada's laptop";
  server.on("POST", "/v1/auth/login", Reply::json(403, {{"error", "device_revoked"}, {"message", "Device revoked"}}));
  server.on("POST", "/v1/auth/login",
            Reply::json(200, {{"access_token", "a1"}, {"refresh_token", "r1"}, {"user", me_json()}}));
  server.on("GET", "/v1/me", Reply::json(200, me_json()));
  server.on("POST", "/v1/devices/register",
            Reply::json(200, {{"device", {{"id", "dev-2"}}}, {"access_token", "a2"}, {"refresh_token", "r2"}}));
  server.on("GET", "/v1/projects/mine",
            Reply::json(200, ojson::array({project_json("A", "A"), project_json("B", "B", true),
                                           project_json("C", "C"), project_json("D", "D", true)})));
  server.on("GET", "/v1/entries/totals", Reply::json(200, {{"today_seconds", 60}, {"week_seconds", 120}}));
  server.on("GET", "/v1/entries/open", Reply::json(200, {{"entry", nullptr}}));
  Tracker& t = make(server.url());
  clock.run([&] { EXPECT_EQ(test::text(t.sign_in("ada@example.com", "secret")), std::nullopt); });

  const auto logins = server.received("POST", "/v1/auth/login");
  ASSERT_EQ(logins.size(), 2u);
  EXPECT_EQ(logins[0].json(), nlohmann::json({{"email", "ada@example.com"}, {"password", "secret"}, {"device_id", "dev-1"}}));
  EXPECT_EQ(logins[1].json(), nlohmann::json({{"email", "ada@example.com"}, {"password", "secret"}}));
  const auto reg = server.received("POST", "/v1/devices/register");
  ASSERT_EQ(reg.size(), 1u);
  EXPECT_EQ(reg[0].json(), nlohmann::json({{"name", "Ada's laptop"}, {"os", "linux"}, {"agent_version", "0.1.0"}}));
  EXPECT_EQ(reg[0].header("Authorization"), "Bearer a1");

  const Snapshot s = t.snapshot();
  EXPECT_EQ(s.phase, Phase::kReady);
  std::vector<std::string> order;
  for (const auto& p : s.projects) order.push_back(p.id);
  EXPECT_EQ(order, (std::vector<std::string>{"B", "D", "A", "C"}));
  EXPECT_EQ(s.today_seconds, 60);
  EXPECT_EQ(load_settings(dir / "settings.json").device_id, "dev-2");
  EXPECT_EQ(load_settings(dir / "settings.json").email, "ada@example.com");
  EXPECT_EQ(session_store.token, "r2");
}

TEST_F(Session, SignInFailuresReturnTheirText) {
  server.on("POST", "/v1/auth/login", Reply::json(401, {{"error", "invalid_credentials"}, {"message", "Wrong e-mail or password"}}));
  Tracker& t = make(server.url());
  clock.run([&] { EXPECT_EQ(test::text(t.sign_in("ada@example.com", "nope")), "Wrong e-mail or password"); });
  EXPECT_FALSE(session_store.token);
  Tracker& offline = make("http://127.0.0.1:9");
  clock.run([&] { EXPECT_EQ(test::text(offline.sign_in("ada@example.com", "x")), "Can't reach the server"); });
  EXPECT_FALSE(offline.snapshot().online);
}

TEST_F(Session, ComputerNameFallsBackThroughTheEnvironment) {
  struct Case {
    std::optional<std::string> platform, computername, hostname;
    std::string expected;
  } cases[] = {
      {"Desk", "Env", "Host", "Desk"},
      {std::nullopt, "Env", "Host", "Env"},
      {"", std::nullopt, "Host", "Host"},
      {std::nullopt, std::nullopt, std::nullopt, "This computer"},
  };
  for (const auto& c : cases) {
    ScriptServer srv;
    srv.close_after_each_answer();  // the tracker outlives this server: no idle connection to wait out
    session_store.token = "refresh-0";
    write_text(dir / "settings.json", "{}");
    srv.on("POST", "/v1/auth/refresh", Reply::json(200, {{"access_token", "a1"}, {"refresh_token", "r1"}}));
    srv.on("GET", "/v1/me", Reply::json(200, me_json()));
    srv.on("POST", "/v1/devices/register", Reply::json(500, {}));
    system_info.name = c.platform;
    if (c.computername) setenv("COMPUTERNAME", c.computername->c_str(), 1); else unsetenv("COMPUTERNAME");
    if (c.hostname) setenv("HOSTNAME", c.hostname->c_str(), 1); else unsetenv("HOSTNAME");
    Tracker& t = make(srv.url());
    clock.run([&] { t.bootstrap(); });
    const auto reg = srv.received("POST", "/v1/devices/register");
    ASSERT_EQ(reg.size(), 1u);
    EXPECT_EQ(reg[0].json()["name"], c.expected);
  }
  unsetenv("COMPUTERNAME");
  unsetenv("HOSTNAME");
}

// Sign-out stops the timer as any stop does (three attempts). A stop that cannot reach
// the server is kept as that user's offline stop: another user's session leaves it alone,
// and the user's own next sign-in sends it before asking what is open, so the entry is
// never offered for "Resume" with the signed-out time in it.
TEST_F(Session, SignOutWhileOfflineKeepsTheStopForTheUsersNextSignIn) {
  Tracker& t = running_e1();
  server.on("POST", "/v1/entries/e1/stop", dropped());
  server.on("POST", "/v1/auth/logout", dropped());
  const int64_t before = clock.now_ms();
  clock.run([&] { t.sign_out(); });
  EXPECT_EQ(server.count("POST", "/v1/entries/e1/stop"), 3u);
  EXPECT_EQ(clock.now_ms() - before, 7000);  // waits of 1, 2 and 4 s
  const auto logout = server.received("POST", "/v1/auth/logout");
  ASSERT_EQ(logout.size(), 1u);
  EXPECT_FALSE(logout[0].header("Authorization"));
  EXPECT_EQ(t.phase(), Phase::kSignedOut);
  EXPECT_FALSE(t.running());
  EXPECT_FALSE(session_store.token);
  EXPECT_FALSE(t.api().has_access_token());
  auto kept = load_offline_buffers(dir / "offline_heartbeats.json");
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].entry_id, "e1");
  EXPECT_EQ(kept[0].user_id, "u1");
  EXPECT_EQ(kept[0].stopped_at, format_rfc3339_ms(before + 7000));

  // Someone else signs in on this computer: e1 is not theirs to sync.
  ojson other = me_json();
  other["id"] = "u2";
  server.on("POST", "/v1/auth/login", Reply::json(200, {{"access_token", "b1"}, {"refresh_token", "rb"}, {"user", other}}));
  server.on("GET", "/v1/me", Reply::json(200, other));
  server.on("GET", "/v1/entries/open", Reply::json(200, {{"entry", nullptr}}));
  clock.run([&] { ASSERT_EQ(test::text(t.sign_in("bo@example.com", "pw")), std::nullopt); });
  clock.run([&] { EXPECT_EQ(t.sync_offline(), Tracker::SyncOutcome::kNothing); });
  EXPECT_EQ(server.count("POST", "/v1/entries/e1/sync"), 0u);
  server.on("POST", "/v1/auth/logout", Reply::json(200, {}));
  clock.run([&] { t.sign_out(); });

  // The user signs in again: e1 is not offered (its stop waits), and the stop goes out
  // once the session is loaded, or later when it cannot get through yet.
  server.on("POST", "/v1/auth/login", Reply::json(200, {{"access_token", "a2"}, {"refresh_token", "r2"}, {"user", me_json()}}));
  server.on("GET", "/v1/me", Reply::json(200, me_json()));
  server.on("POST", "/v1/entries/e1/sync", Reply::json(503, {}));
  ojson open = entry_json("e1", "p1");
  open["this_device"] = true;
  server.on("GET", "/v1/entries/open", Reply::json(200, {{"entry", open}}));
  clock.run([&] { ASSERT_EQ(test::text(t.sign_in("ada@example.com", "pw")), std::nullopt); });
  EXPECT_EQ(server.count("POST", "/v1/entries/e1/sync"), 1u);
  EXPECT_EQ(t.phase(), Phase::kReady);
  EXPECT_FALSE(t.recovery());

  server.on("POST", "/v1/entries/e1/sync",
            Reply::json(200, {{"status", "closed"}, {"sync", {{"accepted", 1}, {"rejected", 0}, {"still_running", false}}}}));
  clock.run([&] { EXPECT_EQ(t.sync_offline(), Tracker::SyncOutcome::kDone); });
  const auto sync = server.received("POST", "/v1/entries/e1/sync");
  ASSERT_EQ(sync.size(), 2u);
  EXPECT_EQ(sync[1].header("Idempotency-Key"), sync[0].header("Idempotency-Key"));
  EXPECT_EQ(sync[1].json()["stopped_at"], format_rfc3339_ms(before + 7000));
  EXPECT_EQ(sync[1].json()["still_running"], false);
  EXPECT_FALSE(t.offline_buffer());
}

// Sign-out never queues behind an operation that waits on the network: a start between
// its attempts lets go at once.
TEST_F(Session, SignOutInterruptsAStartBetweenItsAttempts) {
  Tracker& t = ready();
  server.on("POST", "/v1/entries/start", dropped());
  server.on("POST", "/v1/auth/logout", Reply::json(200, {}));
  std::optional<std::string> started;
  std::jthread start = clock.spawn([&](std::stop_token) { started = test::text(t.start_timer("p1")); });
  clock.wait_idle();  // the first attempt failed; the start waits a second for the next
  const int64_t before = clock.now_ms();
  clock.run([&] { t.sign_out(); });
  clock.run([&] { start.join(); });
  EXPECT_LT(clock.now_ms() - before, 1000);
  EXPECT_EQ(server.count("POST", "/v1/entries/start"), 1u);
  EXPECT_TRUE(started);
  EXPECT_EQ(t.phase(), Phase::kSignedOut);
  EXPECT_TRUE(t.snapshot().online) << "an interrupted request says nothing about the connection";
}

TEST_F(Session, PassThroughRefusesUnsafeRequestsAndSendsNothing) {
  Tracker& t = ready();
  server.clear_received();
  struct Case {
    const char* method;
    const char* path;
  } refused[] = {
      {"GET", "/v1/../admin"},        {"GET", "/v2/projects"},        {"GET", "v1/projects"},
      {"get", "/v1/projects/mine"},   {"HEAD", "/v1/projects/mine"},  {"OPTIONS", "/v1/me"},
      {"GET", "/v1/%2e%2E/admin"},    {"GET", "/v1/projects/%2E/x"},  {"GET", "/v1\\..\\admin"},
      {"GET", "/v1/projects\\mine"},  {"GET", "/v1/projects mine"},   {"GET", "/v1/me#frag"},
      {"GET", "/v1/me\n"},            {"GET", "/v1/me\t"},            {"DELETE", "/v1/entries/a..b"},
  };
  for (const auto& c : refused) {
    auto r = test::text(t.pass_through(c.method, c.path, std::nullopt));
    ASSERT_FALSE(r) << c.method << " " << c.path;
    EXPECT_EQ(r.error(), "Not allowed");
  }
  EXPECT_TRUE(server.received().empty());
}

TEST_F(Session, PassThroughRefreshesAfterChangesButNotAfterReads) {
  Tracker& t = ready();
  server.on("GET", "/v1/entries/recent?days=7", Reply::json(200, ojson::array({{{"id", "e1"}}})));
  server.on("PATCH", "/v1/entries/e1", Reply::json(200, {{"id", "e1"}}));
  server.clear_received();
  Result<nlohmann::json, std::string> got = err(std::string());
  clock.run([&] { got = test::text(t.pass_through("GET", "/v1/entries/recent?days=7", std::nullopt)); });
  ASSERT_TRUE(got);
  EXPECT_EQ((*got)[0]["id"], "e1");
  EXPECT_EQ(server.count("GET", "/v1/projects/mine"), 0u);

  clock.run([&] { got = test::text(t.pass_through("PATCH", "/v1/entries/e1", nlohmann::json{{"note", "x"}})); });
  ASSERT_TRUE(got);
  EXPECT_EQ(server.received("PATCH", "/v1/entries/e1")[0].json(), nlohmann::json({{"note", "x"}}));
  EXPECT_EQ(server.count("GET", "/v1/projects/mine"), 1u);
  EXPECT_EQ(server.count("GET", "/v1/entries/totals"), 1u);
}

TEST_F(Session, PassThroughHandsOnAnAnswerNestedTooDeepAsNull) {
  Tracker& t = ready();
  const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
  server.on("GET", "/v1/entries/recent", Reply::text(200, deep, "application/json"));
  Result<nlohmann::json, std::string> got = err(std::string());
  clock.run([&] { got = test::text(t.pass_through("GET", "/v1/entries/recent", std::nullopt)); });
  ASSERT_TRUE(got);
  EXPECT_TRUE(got->is_null());
}

TEST_F(Session, SessionEndedDuringAHeartbeatSignsOutWithTheNotice) {
  Tracker& t = running_e1();
  // The access token is refused and so is its renewal.
  server.on("POST", "/v1/entries/e1/heartbeat", Reply::json(401, {{"error", "unauthorized"}}));
  server.on("POST", "/v1/auth/refresh", Reply::json(401, {{"error", "invalid_refresh"}}));
  clock.run([&] { t.heartbeat_tick(); });
  const Snapshot s = t.snapshot();
  EXPECT_EQ(s.phase, Phase::kSignedOut);
  EXPECT_FALSE(s.running);
  EXPECT_EQ(s.notice, "Your session has ended. Sign in again.");
  EXPECT_FALSE(session_store.token);
}

}  // namespace
}  // namespace tq

namespace tq {
namespace {

using namespace test;

// One failed request takes the agent offline; the next answer of the server, whatever
// asked for it, brings it back (the offline badge must not stay while the server answers).
TEST_F(Session, AnyAnswerOfTheServerBringsTheAgentBackOnline) {
  Tracker& t = ready();
  server.on("GET", "/v1/projects/mine", dropped());
  clock.run([&] { EXPECT_EQ(test::text(t.refresh_data()), "Can't reach the server"); });
  EXPECT_FALSE(t.snapshot().online);
  server.on("GET", "/v1/projects/mine", Reply::json(200, ojson::array({project_json("p1", "Website")})));
  clock.run([&] { EXPECT_EQ(test::text(t.refresh_data()), std::nullopt); });
  EXPECT_TRUE(t.snapshot().online);

  // A refusal is an answer too.
  server.on("GET", "/v1/projects/mine", dropped());
  clock.run([&] { (void)t.refresh_data(); });
  EXPECT_FALSE(t.snapshot().online);
  server.on("PUT", "/v1/projects/p9/pin", Reply::json(404, {{"error", "not_found"}, {"message", "No such project"}}));
  clock.run([&] { EXPECT_EQ(test::text(t.set_pinned("p9", true)), "No such project"); });
  EXPECT_TRUE(t.snapshot().online);
}

// A session ended while a request of it was on the wire: its answer changes nothing.
TEST_F(Session, AnAnswerArrivingAfterSignOutChangesNothing) {
  Tracker& t = ready();
  server.on("POST", "/v1/auth/logout", Reply::json(200, {}));
  server.on("GET", "/v1/entries/totals", Handler([&](const Received&) {
              t.sign_out();  // lands while the totals are on the wire
              return Reply::json(200, {{"today_seconds", 99}, {"week_seconds", 99}});
            }));
  clock.run([&] { (void)t.refresh_totals(); });
  const Snapshot s = t.snapshot();
  EXPECT_EQ(s.phase, Phase::kSignedOut);
  EXPECT_EQ(s.today_seconds, 0);
}

}  // namespace
}  // namespace tq

// A whole session through the app, with a password and tokens that can be recognised
// anywhere: none of them may reach the log, a file of the data directory or anything the
// page or the status item is given. They belong in the session store and on the wire.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

#include "app/app_fixture.h"
#include "util/log.h"

namespace tq {
namespace {

using namespace test;
using namespace std::chrono_literals;

const std::string kWrongPassword = "pw-Wr0ng-9d1e5a";
const std::string kPassword = "pw-C0rrect-4b7a0f";
const std::string kLoginAccess = "at-login-3f9c21", kLoginRefresh = "rt-login-3f9c21";
const std::string kDeviceAccess = "at-device-77a0e4", kDeviceRefresh = "rt-device-77a0e4";
const std::string kRenewAccess = "at-renew1-b61d08", kRenewRefresh = "rt-renew1-b61d08";
const std::string kUnsavedAccess = "at-renew2-0c5f93", kUnsavedRefresh = "rt-renew2-0c5f93";

// Every file under `root`, as bytes.
std::vector<std::pair<std::filesystem::path, std::string>> all_files(const std::filesystem::path& root) {
  std::vector<std::pair<std::filesystem::path, std::string>> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root))
    if (e.is_regular_file()) out.emplace_back(e.path(), read_text(e.path()));
  return out;
}

class Secrets : public AppTest {
 protected:
  ~Secrets() override { log::shutdown(); }

  void script_server() {
    write_text(dir / "settings.json", R"({"autostart_initialized": true})");  // no device id yet
    server.on("POST", "/v1/auth/login", Reply::json(401, {{"error", "invalid_credentials"}, {"message", "Wrong e-mail or password"}}));
    server.on("POST", "/v1/auth/login", Reply::json(200, {{"access_token", kLoginAccess}, {"refresh_token", kLoginRefresh}, {"user", me_json()}}));
    server.on("POST", "/v1/devices/register",
              Reply::json(200, {{"device", {{"id", "dev-9"}}}, {"access_token", kDeviceAccess}, {"refresh_token", kDeviceRefresh}}));
    server.on("POST", "/v1/auth/refresh", [this](const Received&) {
      const bool first = renewals++ == 0;
      return Reply::json(200, {{"access_token", first ? kRenewAccess : kUnsavedAccess},
                               {"refresh_token", first ? kRenewRefresh : kUnsavedRefresh}});
    });
    server.on("POST", "/v1/auth/logout", Reply::json(200, ojson::object()));
    server.on("GET", "/v1/me", Reply::json(200, me_json()));
    // The access token is refused when the test says so, as when it expired.
    server.on("GET", "/v1/projects/mine", [this](const Received&) {
      if (refuse_access.exchange(false)) return Reply::json(401, {{"error", "unauthorized"}});
      return Reply::json(200, ojson::array({project_json("p1", "Website")}));
    });
    server.on("GET", "/v1/entries/totals", Reply::json(200, {{"today_seconds", 0}, {"week_seconds", 0}}));
    server.on("GET", "/v1/entries/open", Reply::json(200, {{"entry", nullptr}}));
    server.on("POST", "/v1/entries/start", Reply::json(200, entry_json("e1", "p1")));
    // Offline for the time that is kept on disk: heartbeats, the stop and a manual entry.
    for (const char* path : {"/v1/entries/e1/heartbeat", "/v1/entries/e1/sync", "/v1/entries/e1/stop", "/v1/entries/manual"})
      server.on("POST", path, dropped());
  }

  std::atomic<int> renewals{0};
  std::atomic<bool> refuse_access{false};
  TempDir log_dir;
};

TEST_F(Secrets, NoPasswordOrTokenReachesTheLogTheFilesOrThePage) {
  ASSERT_TRUE(log::init(log_dir.path()));
  script_server();
  start();
  ASSERT_EQ(app->tracker().phase(), Phase::kSignedOut);

  // Sign-in: refused once, then accepted; the device is registered with a new pair.
  EXPECT_EQ(call("login", {{"email", "ada@example.com"}, {"password", kWrongPassword}}).error(), "Wrong e-mail or password");
  ASSERT_TRUE(call("login", {{"email", "ada@example.com"}, {"password", kPassword}}));
  ASSERT_EQ(app->tracker().phase(), Phase::kReady);
  EXPECT_EQ(session_store.load(), kDeviceRefresh);

  // Renewal after a refused access token; then one whose keyring write fails (logged).
  refuse_access = true;
  ASSERT_TRUE(call("refresh"));
  EXPECT_EQ(session_store.load(), kRenewRefresh);
  {
    std::lock_guard lk(session_store.m);
    session_store.failure = "the keyring is locked";
  }
  refuse_access = true;
  ASSERT_TRUE(call("refresh"));
  {
    std::lock_guard lk(session_store.m);
    session_store.failure.reset();
  }
  EXPECT_EQ(renewals, 2);
  EXPECT_EQ(server.received("GET", "/v1/projects/mine").back().header("Authorization"), "Bearer " + kUnsavedAccess);

  // Time kept on disk while offline, then sign-out.
  ASSERT_TRUE(call("start_timer", {{"projectId", "p1"}}));
  clock.advance(3min);
  EXPECT_EQ(call("add_manual_time", {{"body", {{"project_id", "p1"}, {"duration_seconds", 600}}}}).value(), "queued");
  ASSERT_TRUE(call("stop_timer"));
  ASSERT_TRUE(call("sign_out"));
  const auto logout = server.received("POST", "/v1/auth/logout");
  ASSERT_EQ(logout.size(), 1u);
  EXPECT_EQ(logout[0].json()["refresh_token"], kRenewRefresh);  // on the wire, where it belongs
  EXPECT_FALSE(session_store.load());
  const CommandResult last = call("get_snapshot");
  ASSERT_TRUE(last);
  clock.wait_idle();
  log::shutdown();

  const auto log_files = all_files(log_dir.path());
  const auto data_files = all_files(dir.path());
  ASSERT_FALSE(log_files.empty());
  ASSERT_NE(read_text(log_dir / "agent.log").find("could not save session to keychain: the keyring is locked"),
            std::string::npos);
  for (const char* name : {"settings.json", "offline_heartbeats.json", "manual_queue.json"})
    EXPECT_TRUE(std::filesystem::exists(dir / name)) << name;
  const auto page_events = all_events();
  ASSERT_FALSE(events("snapshot").empty());

  for (const std::string& secret : {kWrongPassword, kPassword, kLoginAccess, kLoginRefresh, kDeviceAccess,
                                    kDeviceRefresh, kRenewAccess, kRenewRefresh, kUnsavedAccess, kUnsavedRefresh}) {
    for (const auto& [path, bytes] : log_files) EXPECT_EQ(bytes.find(secret), std::string::npos) << secret << " in " << path;
    for (const auto& [path, bytes] : data_files) EXPECT_EQ(bytes.find(secret), std::string::npos) << secret << " in " << path;
    for (const ojson& e : page_events) EXPECT_EQ(e.dump().find(secret), std::string::npos) << secret << " in " << e.dump();
    EXPECT_EQ(last->dump().find(secret), std::string::npos) << secret << " in get_snapshot";
  }
}

}  // namespace
}  // namespace tq

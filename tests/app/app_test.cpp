#include "app/app_fixture.h"

namespace tq {
namespace {

using namespace test;

TEST_F(AppTest, StartingOfflineRetriesTheBootstrapWithBackOff) {
  session_store.token = "refresh-0";
  std::mutex am;
  std::vector<int64_t> attempts;
  std::atomic<bool> online = false;
  server.on("POST", "/v1/auth/refresh", [&](const Received&) {
    {
      std::lock_guard lk(am);
      attempts.push_back((clock.now_ms() - kT0) / 1000);
    }
    return online ? Reply::json(200, {{"access_token", "a1"}, {"refresh_token", "r1"}}) : dropped();
  });
  script_signed_in(me_json(), nullptr, /*script_refresh=*/false);
  start();
  // The status item is there at once, the tracker stays loading.
  ASSERT_FALSE(events("tray").empty());
  clock.advance(Seconds(200));
  EXPECT_EQ(app->tracker().phase(), Phase::kLoading);
  {
    std::lock_guard lk(am);
    std::sort(attempts.begin(), attempts.end());
    // Start-up: 0, 2, 6, 14, 30, 62, 122, 182; the reconnect task every 30 s besides.
    EXPECT_EQ(attempts, (std::vector<int64_t>{0, 2, 6, 14, 30, 30, 60, 62, 90, 120, 122, 150, 180, 182}));
  }
  online = true;
  clock.advance(Seconds(60));
  EXPECT_EQ(app->tracker().phase(), Phase::kReady);
  std::lock_guard lk(am);
  const size_t after_success = attempts.size();
  clock.advance(Seconds(600));
  EXPECT_EQ(attempts.size(), after_success);  // neither task bootstraps again
}

TEST_F(AppTest, FirstScreenDependsOnThePhaseAfterStartUp) {
  {
    start();  // no stored session
    EXPECT_EQ(events("window"), (std::vector<ojson>{{{"open", "main"}, {"view", "login"}}}));
  }
}

TEST_F(AppTest, AnUnacceptedPolicyOpensHome) {
  script_signed_in(me_json(false));
  start();
  EXPECT_EQ(events("window"), (std::vector<ojson>{{{"open", "main"}, {"view", "home"}}}));
}

TEST_F(AppTest, ATimerLeftRunningIsAnnouncedExactlyOnceWithoutAWindow) {
  ojson open = entry_json("e5", "p1");
  open["this_device"] = true;
  script_signed_in(me_json(), open);
  start();
  clock.advance(Seconds(120));
  EXPECT_EQ(app->tracker().phase(), Phase::kRecovery);
  EXPECT_EQ(events("notification"),
            (std::vector<ojson>{{{"title", "A timer was left running"},
                                 {"body", "Open the panel to resume it or stop it at the last sync."}}}));
  EXPECT_TRUE(events("window").empty());
}

TEST_F(AppTest, ASecondLaunchShowsThePopoverOrTheSignInWindow) {
  start();
  clear_events();
  desktop.second_launch();
  clock.wait_idle();
  EXPECT_EQ(events("window"), (std::vector<ojson>{{{"open", "main"}, {"view", "login"}}}));

  // Signed in (the popover's opening refreshes the projects and totals with it).
  script_signed_in();
  app->tracker().api().save_session("a1", "refresh-1");
  SessionData signed_in;
  signed_in.user.id = "u1";
  ASSERT_TRUE(app->tracker().store().session_loaded(app->tracker().store().generation(), signed_in));
  clock.wait_idle();
  clear_events();
  desktop.second_launch();
  clock.wait_idle();
  EXPECT_EQ(events("popover"), std::vector<ojson>{"open"});
}

TEST_F(AppTest, DashboardPathsAreNormalised) {
  start(false);
  struct Case {
    const char* path;
    const char* url;
  } cases[] = {{"", "https://dash.example.test/app"},
               {"app/x", "https://dash.example.test/app"},
               {"//evil.example", "https://dash.example.test/app"},
               {"/app/invites", "https://dash.example.test/app/invites"}};
  for (const auto& c : cases) {
    clear_events();
    ASSERT_TRUE(call("open_dashboard_page", {{"path", c.path}}));
    EXPECT_EQ(events("open_url"), std::vector<ojson>{c.url}) << c.path;
  }
}

TEST_F(AppTest, ArgumentsAreCheckedBeforeAnythingRuns) {
  script_signed_in();
  start(false);
  server.clear_received();
  struct Case {
    const char* name;
    ojson args;
  } cases[] = {{"start_timer", ojson::object()},
               {"start_timer", {{"projectId", 5}}},
               {"set_pinned", {{"projectId", "p1"}}},
               {"login", {{"email", "a@b.c"}}},
               {"add_manual_time", {{"body", "text"}}},
               {"set_preference", {{"key", "autostart"}, {"value", "yes"}}}};
  for (const auto& c : cases) {
    auto r = call(c.name, c.args);
    ASSERT_FALSE(r) << c.name;
    EXPECT_NE(r.error().find(c.name), std::string::npos) << r.error();
  }
  EXPECT_FALSE(call("no_such_command"));
  EXPECT_TRUE(server.received().empty());
  EXPECT_TRUE(login_item.calls.empty());
  // api_call without a body is a body of null.
  EXPECT_EQ(call("api_call", {{"method", "HEAD"}, {"path", "/v1/me"}}).error(), "Not allowed");
  EXPECT_EQ(call("set_preference", {{"key", "resume_entry_after_restart"}, {"value", true}}).error(), "Unknown setting");
}

TEST_F(AppTest, QuitWithoutARunningTimerEndsAtOnce) {
  start(false);
  ASSERT_TRUE(call("quit_app"));
  EXPECT_TRUE(events("dialog").empty());
  EXPECT_EQ(desktop.exit_code(), 0);
}

// Start-up while the server is out of reach. Once the session is loaded and in use (here
// the user starts a timer), no late start-up attempt may load it again: that used to find
// the new timer open and offer it for recovery.
TEST_F(AppTest, ASessionInUseIsNeverBootstrappedAgain) {
  session_store.token = "refresh-0";
  std::atomic<bool> online = false;
  server.on("POST", "/v1/auth/refresh", [&](const Received&) {
    return online ? Reply::json(200, {{"access_token", "a1"}, {"refresh_token", "r1"}}) : dropped();
  });
  script_signed_in(me_json(), nullptr, /*script_refresh=*/false);
  start();
  clock.advance(Seconds(40));  // start-up attempts at 0, 2, 6, 14 and 30 s failed
  online = true;
  clock.advance(Seconds(22));
  ASSERT_EQ(app->tracker().phase(), Phase::kReady);
  server.on("POST", "/v1/entries/start", Reply::json(200, entry_json("e1", "p1")));
  server.on("GET", "/v1/entries/open", Reply::json(200, {{"entry", entry_json("e1", "p1")}}));
  ASSERT_TRUE(call("start_timer", {{"projectId", "p1"}}));
  clock.advance(Seconds(600));
  EXPECT_EQ(app->tracker().phase(), Phase::kRunning);
  EXPECT_FALSE(app->tracker().recovery());
  EXPECT_EQ(server.count("GET", "/v1/me"), 1u);
}

class RunningApp : public AppTest {
 protected:
  void SetUp() override {
    script_signed_in();
    server.on("POST", "/v1/entries/start", Reply::json(200, entry_json("e1", "p1")));
    start();
    ASSERT_EQ(app->tracker().phase(), Phase::kReady);
    ASSERT_TRUE(call("start_timer", {{"projectId", "p1"}}));
    clear_events();
  }
};

TEST_F(RunningApp, QuitAsksFirstAndCancelKeepsEverything) {
  ASSERT_TRUE(call("quit_app"));
  ASSERT_EQ(events("dialog").size(), 1u);
  EXPECT_EQ(events("dialog")[0],
            ojson({{"title", "Quit Tessaro Dorvik?"},
                   {"message", "Your timer is running. Quitting stops it now, and time stops being tracked until you "
                               "start it again."},
                   {"buttons", {"Stop timer and quit", "Cancel"}}}));
  desktop.answer_dialog("Cancel");
  clock.wait_idle();
  EXPECT_FALSE(desktop.exit_code());
  EXPECT_EQ(app->tracker().phase(), Phase::kRunning);
}

// Whatever the network does, "Stop timer and quit" ends the process within about 3 s:
// one attempt at the stop, and a stop the server did not get is kept for the next start.
class QuittingApp : public RunningApp {
 protected:
  void choose_stop_and_quit() {
    ASSERT_TRUE(call("quit_app"));
    chosen_ = clock.now_ms();
    desktop.answer_dialog("Stop timer and quit");
    clock.wait_idle();
  }
  // Out with one attempt at the stop, the clock unmoved (no retries, no back-off), and
  // the stop kept for the next start.
  void expect_exit_with_the_stop_kept() {
    EXPECT_EQ(desktop.exit_code(), 0);
    EXPECT_EQ(clock.now_ms(), chosen_);
    EXPECT_EQ(server.count("POST", "/v1/entries/e1/stop"), 1u);
    const auto kept = load_offline_buffer(dir / "offline_heartbeats.json");
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->entry_id, "e1");
    EXPECT_TRUE(kept->stopped_at);
  }
  int64_t chosen_ = 0;
};

TEST_F(QuittingApp, WhenTheServerIsGone) {
  server.on("POST", "/v1/entries/e1/stop", dropped());
  choose_stop_and_quit();
  expect_exit_with_the_stop_kept();
}

// The stop is taken and never answered: its attempt ends at the limit (short here; 2 s
// in the product).
TEST_F(QuittingApp, WhenTheServerTakesTheStopAndNeverAnswers) {
  Gate gate;
  server.on("POST", "/v1/entries/e1/stop", gate.hold());
  choose_stop_and_quit();
  expect_exit_with_the_stop_kept();
}

TEST_F(RunningApp, AFailingMenuStopBecomesANotification) {
  server.on("POST", "/v1/entries/e1/stop", Reply::json(423, {{"error", "locked"}, {"message", "Entry is locked"}}));
  desktop.activate_menu("stop");
  clock.wait_idle();
  EXPECT_EQ(events("notification"), (std::vector<ojson>{{{"title", "Tessaro Dorvik"}, {"body", "Entry is locked"}}}));
}

TEST_F(RunningApp, EverySnapshotReachesThePageBeforeTheStatusItemRefresh) {
  app->tracker().set_notice("hello");
  clock.wait_idle();
  const auto all = all_events();
  ASSERT_GE(all.size(), 2u);
  EXPECT_TRUE(all[0].contains("snapshot"));
  EXPECT_EQ(all[0]["snapshot"]["notice"], "hello");
  EXPECT_TRUE(all[1].contains("tray"));
}

// Stops wait for the operation lock while the first one retries an unreachable server;
// they must not take every pool thread, or a refresh of the page waits for them all.
TEST_F(RunningApp, CommandsWaitingForTheOperationLockLeaveThePoolFree) {
  server.on("POST", "/v1/entries/e1/stop", dropped());
  std::atomic<int> stops_answered = 0;
  std::atomic<bool> refreshed = false;
  for (int i = 0; i < 5; ++i)
    desktop.call("stop_timer", ojson::object(), [&](bool, const ojson&) {
      ++stops_answered;
      clock.notify();
    });
  desktop.call("refresh", ojson::object(), [&](bool, const ojson&) {
    refreshed = true;
    clock.notify();
  });
  clock.wait_idle();  // no time passes
  EXPECT_TRUE(refreshed);
  EXPECT_EQ(stops_answered, 0);
  while (stops_answered < 5 && clock.advance_to_next()) clock.wait_idle();
  EXPECT_EQ(stops_answered, 5);
}

// Sign-out, from the page or the menu, does not queue behind a stop that is retrying an
// unreachable server: it interrupts it, the stop is kept for the user's next sign-in, and
// the session ends at once.
TEST_F(RunningApp, SignOutDoesNotWaitBehindAStopThatIsRetrying) {
  for (const bool from_menu : {false, true}) {
    SCOPED_TRACE(from_menu ? "menu" : "page");
    if (from_menu) {
      ASSERT_TRUE(call("login", {{"email", "ada@example.com"}, {"password", "pw"}}));
      ASSERT_TRUE(call("start_timer", {{"projectId", "p1"}}));
    }
    server.on("POST", "/v1/entries/e1/stop", dropped());
    server.on("POST", "/v1/auth/logout", Reply::json(200, {}));
    std::atomic<bool> stopped = false;
    desktop.call("stop_timer", ojson::object(), [&](bool, const ojson&) {
      stopped = true;
      clock.notify();
    });
    clock.wait_idle();  // the stop's first attempt failed; it waits a second for its next
    const int64_t before = clock.now_ms();
    if (from_menu) {
      desktop.activate_menu("sign_out");
      clock.wait_idle();
    } else {
      ASSERT_TRUE(call("sign_out"));
    }
    EXPECT_LT(clock.now_ms() - before, 1000);
    EXPECT_EQ(app->tracker().phase(), Phase::kSignedOut);
    EXPECT_TRUE(stopped);
    const auto kept = app->tracker().offline_buffer();
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->entry_id, "e1");
    EXPECT_EQ(kept->user_id, "u1");
    EXPECT_TRUE(kept->stopped_at);
    server.on("POST", "/v1/auth/login", Reply::json(200, {{"access_token", "a2"}, {"refresh_token", "r2"}, {"user", me_json()}}));
    server.on("POST", "/v1/entries/e1/sync",
              Reply::json(200, {{"status", "closed"}, {"sync", {{"accepted", 1}, {"rejected", 0}, {"still_running", false}}}}));
  }
}

// The popover's page refreshes when it mounts; one kept loaded does not mount again, so
// every opening gets its refresh from the app (the recording desktop keeps no page).
TEST_F(RunningApp, EveryOpeningOfThePopoverRefreshesProjectsAndTotals) {
  server.clear_received();
  for (int opening = 1; opening <= 2; ++opening) {
    desktop.click_tray();  // opens
    clock.wait_idle();
    EXPECT_EQ(server.count("GET", "/v1/projects/mine"), static_cast<size_t>(opening));
    EXPECT_EQ(server.count("GET", "/v1/entries/totals"), static_cast<size_t>(opening));
    desktop.click_tray();  // closes
    clock.wait_idle();
  }
  EXPECT_EQ(events("popover"), (std::vector<ojson>{"open", "close", "open", "close"}));
}

class SignIn : public AppTest {
 protected:
  void script_login(bool policy_accepted) {
    server.on("POST", "/v1/auth/login",
              Reply::json(200, {{"access_token", "a1"}, {"refresh_token", "r1"}, {"user", me_json(policy_accepted)}}));
    script_signed_in(me_json(policy_accepted));
    session_store.token.reset();
    write_text(dir / "settings.json", R"({"device_id": "dev-1"})");
  }
};

TEST_F(SignIn, RegistersTheLoginItemOnceAndShowsThePopover) {
  script_login(true);
  start();
  desktop.open_main_window("login");
  clear_events();
  ASSERT_TRUE(call("login", {{"email", "ada@example.com"}, {"password", "pw"}}));
  EXPECT_EQ(login_item.calls, std::vector<bool>{true});
  EXPECT_TRUE(app->tracker().settings().autostart_initialized);
  EXPECT_EQ(events("window"), (std::vector<ojson>{{{"close", "main"}}}));
  EXPECT_EQ(events("popover"), std::vector<ojson>{"open"});

  // Turned off later, autostart stays off across sign-ins.
  ASSERT_TRUE(call("set_preference", {{"key", "autostart"}, {"value", false}}));
  ASSERT_TRUE(call("sign_out"));
  ASSERT_TRUE(call("login", {{"email", "ada@example.com"}, {"password", "pw"}}));
  EXPECT_EQ(login_item.calls, (std::vector<bool>{true, false}));
}

TEST_F(SignIn, APolicyStillToAcceptKeepsTheMainWindowOpen) {
  script_login(false);
  login_item.failure = "no autostart directory";
  start();
  desktop.open_main_window("login");
  clear_events();
  ASSERT_TRUE(call("login", {{"email", "ada@example.com"}, {"password", "pw"}}));
  EXPECT_EQ(app->tracker().phase(), Phase::kNeedsPolicy);
  EXPECT_TRUE(events("window").empty());
  EXPECT_TRUE(events("popover").empty());
  EXPECT_TRUE(app->tracker().settings().autostart_initialized);
}

}  // namespace
}  // namespace tq

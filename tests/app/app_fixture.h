#pragma once
// The app on the recording desktop, virtual time, fake platform services and a scripted
// loopback server; every desktop event is recorded in order.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>

#include "app/app.h"
#include "app/recording_desktop.h"
#include "backend/fake/fake_appearance.h"
#include "backend/fake/fake_input_monitor.h"
#include "backend/fake/fake_login_item.h"
#include "backend/fake/fake_screen_source.h"
#include "backend/fake/fake_system_info.h"
#include "backend/fake/memory_session_store.h"
#include "support/script_server.h"
#include "support/test_support.h"
#include "tracker/scenario.h"
#include "util/virtual_clock.h"

namespace tq::test {

class AppTest : public ::testing::Test {
 protected:
  AppTest() { server.close_after_each_answer(); }
  ~AppTest() override { app.reset(); }

  // Runs the set-up step on the desktop's main thread.
  void start(bool tasks = true, const std::string& url = "") {
    AppConfig config;
    config.data_dir = dir.path();
    config.api_base_url = url.empty() ? server.url() : url;
    config.dashboard_origin = "https://dash.example.test";
    config.start_tasks = tasks;
    config.quit_stop_limit = Millis(300);  // the real limit of a stop nobody answers
    app = std::make_unique<App>(config, AppServices{clock, desktop, desktop, login_item, screen, session_store, system_info, appearance, input});
    std::optional<std::string> failure;
    desktop.post([&] { failure = app->setup(); });
    clock.wait_idle();
    ASSERT_FALSE(failure) << *failure;
  }

  // Calls a command as a page would; time moves on while it waits on the clock.
  CommandResult call(const std::string& name, const ojson& args = ojson::object()) {
    std::atomic<bool> done = false;
    CommandResult result = err(std::string("no answer"));
    desktop.call(name, args, [&](bool ok, const ojson& value) {
      if (ok) result = value;
      else result = err(value.is_string() ? value.get<std::string>() : value.dump());
      done = true;
      clock.notify();
    });
    while (true) {
      clock.wait_idle();
      if (done) break;
      if (!clock.advance_to_next()) break;
    }
    return result;
  }

  // Recorded events whose single key is `kind`, in order.
  std::vector<ojson> events(const std::string& kind) {
    std::lock_guard lk(m);
    std::vector<ojson> out;
    for (const auto& e : events_)
      if (e.contains(kind)) out.push_back(e[kind]);
    return out;
  }
  std::vector<ojson> all_events() {
    std::lock_guard lk(m);
    return events_;
  }
  void clear_events() {
    std::lock_guard lk(m);
    events_.clear();
  }

  // A stored session whose server knows the user; `open` is the open entry or null.
  void script_signed_in(const ojson& me = me_json(), const ojson& open = nullptr, bool script_refresh = true) {
    session_store.token = "refresh-0";
    write_text(dir / "settings.json", R"({"device_id": "dev-1", "autostart_initialized": true})");
    if (script_refresh)
      server.on("POST", "/v1/auth/refresh", Reply::json(200, {{"access_token", "a1"}, {"refresh_token", "refresh-1"}}));
    server.on("GET", "/v1/me", Reply::json(200, me));
    server.on("GET", "/v1/policy", Reply::json(200, {{"version", "3"}, {"text", "Policy"}}));
    server.on("GET", "/v1/projects/mine",
              Reply::json(200, ojson::array({project_json("p1", "Website"), project_json("p2", "Backend")})));
    server.on("GET", "/v1/entries/totals", Reply::json(200, {{"today_seconds", 3600}, {"week_seconds", 7200}}));
    server.on("GET", "/v1/entries/open", Reply::json(200, {{"entry", open}}));
  }

  TempDir dir;
  VirtualClock clock{kT0};
  std::mutex m;
  std::vector<ojson> events_;
  RecordingDesktop desktop{clock, [this](const ojson& e) {
                             std::lock_guard lk(m);
                             events_.push_back(e);
                           }};
  FakeLoginItem login_item;
  FakeScreenSource screen;
  MemorySessionStore session_store;
  FakeSystemInfo system_info;
  FakeAppearance appearance;
  FakeInputMonitor input{clock};
  ScriptServer server;
  std::unique_ptr<App> app;
};

}  // namespace tq::test

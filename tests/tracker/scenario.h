#pragma once
// A tracker talking to a scripted loopback server, on virtual time, with a signed-in
// session ready to be scripted.

#include "support/op_text.h"
#include <gtest/gtest.h>

#include <filesystem>

#include "support/script_server.h"
#include "support/tracker_fixture.h"
#include "tracker/tracker.h"

namespace tq::test {

inline Reply dropped() {
  Reply r;
  r.reset = true;
  return r;
}

inline ojson me_json(bool policy_accepted = true, const std::string& role = "member") {
  return {{"id", "u1"},          {"email", "ada@example.com"}, {"name", "Ada"},
          {"role", role},        {"policy_version", "3"},     {"policy_accepted", policy_accepted},
          {"workspace", {{"name", "Acme"}}}};
}

inline ojson project_json(const std::string& id, const std::string& name, bool pinned = false) {
  return {{"id", id}, {"name", name}, {"client", nullptr}, {"pinned", pinned}};
}

inline ojson entry_json(const std::string& id, const std::string& project, const std::string& status = "open") {
  return {{"id", id}, {"project_id", project}, {"started_at", "2024-05-01T09:30:00Z"}, {"status", status}};
}

class Scenario : public ::testing::Test, public TrackerFixture {
 protected:
  // Attempts are counted exactly: no connection reuse, so no transparent re-send of a
  // dropped request by the HTTP client.
  Scenario() { server.close_after_each_answer(); }

  // A stored session and a server that renews it and knows user, projects and totals.
  void script_session(bool with_open_entry = false) {
    session_store.token = "refresh-0";
    server.on("POST", "/v1/auth/refresh", Reply::json(200, {{"access_token", "a1"}, {"refresh_token", "refresh-1"}}));
    server.on("GET", "/v1/me", Reply::json(200, me_json()));
    server.on("GET", "/v1/projects/mine",
              Reply::json(200, ojson::array({project_json("p1", "Website"), project_json("p2", "Backend")})));
    server.on("GET", "/v1/entries/totals", Reply::json(200, {{"today_seconds", 3600}, {"week_seconds", 7200}}));
    if (!with_open_entry) server.on("GET", "/v1/entries/open", Reply::json(200, {{"entry", nullptr}}));
    settings_with_device();
  }
  void settings_with_device() {
    write_text(dir / "settings.json", R"({"device_id": "dev-1", "email": "ada@example.com"})");
  }
  // Builds the tracker against the server and runs the bootstrap to "ready".
  Tracker& ready() {
    script_session();
    Tracker& t = make(server.url());
    clock.run([&] { ASSERT_TRUE(t.bootstrap()); });
    EXPECT_EQ(t.phase(), Phase::kReady);
    return t;
  }
  // Ready, then a running entry e1 on p1.
  Tracker& running_e1() {
    Tracker& t = ready();
    server.on("POST", "/v1/entries/start", Reply::json(200, entry_json("e1", "p1")));
    clock.run([&] { ASSERT_EQ(test::text(t.start_timer("p1")), std::nullopt); });
    EXPECT_EQ(t.phase(), Phase::kRunning);
    server.clear_received();
    clear_emitted();
    return t;
  }
  std::string data(const std::string& name) { return read_text(dir / name); }

  ScriptServer server;
};

}  // namespace tq::test

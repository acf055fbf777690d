#pragma once
// End-to-end days: the simulated agent (tq-sim) against the development server
// (tq-devserver), both child processes on one virtual clock, driven through whole working
// days and judged by what the server stored.

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "processes.h"
#include "support/test_support.h"
#include "util/rfc3339.h"

namespace tq::e2e {

using nlohmann::json;

constexpr int64_t kSecond = 1'000;
constexpr int64_t kMinute = 60'000;
constexpr int64_t kWindow = 10 * kMinute;  // screenshots: one per ten-minute window
constexpr int64_t kDay = 1'714'953'600'000;  // 2024-05-06T00:00:00Z, a Monday

// 2024-05-06 at hh:mm UTC.
constexpr int64_t at(int hh, int mm) { return kDay + (hh * 60LL + mm) * kMinute; }

inline int64_t ms(const json& wire_time) {
  return wire_time.is_string() ? parse_rfc3339_ms(wire_time.get<std::string>(), -1) : -1;
}

inline std::string hhmmss(int64_t t) { return format_rfc3339_ms(t).substr(11, 8); }

struct Span {
  int64_t from = 0, to = 0;
};

class E2eDay : public ::testing::Test {
 protected:
  E2eDay() {
    driver::set_failure_handler([](const std::string& what) { ADD_FAILURE() << what; });
  }

  // Starts the server and the agent at `start_ms`, with the server's extra flags.
  void boot(int64_t start_ms, const std::vector<std::string>& server_args = {}) {
    server_ = std::make_unique<driver::DevServerProcess>(TQ_DEVSERVER_BIN, dir_ / "clock", server_args);
    ASSERT_TRUE(server_->started());
    sim_ = std::make_unique<driver::SimProcess>(TQ_SIM_BIN, server_->url(), dir_ / "data", start_ms, dir_ / "clock");
    // A small display keeps each capture cheap; the shots are real JPEGs all the same.
    sim_->send({{"screen", {{"displays", json::array({{{"width", 320}, {"height", 200}}})}}}});
  }

  // Signs the demo member in on first use: the login view, the policy, then ready.
  void sign_in() {
    EXPECT_EQ(sim_->advance(0), sim_->now_ms());
    EXPECT_EQ(sim_->snapshot()["phase"], "signed_out");
    EXPECT_EQ(sim_->call("login", {{"email", "member@dorvik.test"}, {"password", "demo-member"}}),
              json({{"result", nullptr}}));
    EXPECT_EQ(sim_->snapshot()["phase"], "needs_policy");
    EXPECT_EQ(sim_->call("accept_policy"), json({{"result", nullptr}}));
    EXPECT_EQ(sim_->snapshot()["phase"], "ready");
    // The title then changes once a minute, not every second: fewer lines to read.
    EXPECT_EQ(sim_->call("set_preference", {{"key", "menu_bar_seconds"}, {"value", false}}),
              json({{"result", nullptr}}));
  }

  // Moves on to `t` (virtual time), nothing typed on the way.
  void advance_to(int64_t t) {
    ASSERT_GE(t, sim_->now_ms());
    sim_->advance(t - sim_->now_ms());
  }

  void start(const std::string& project_id) {
    EXPECT_EQ(sim_->call("start_timer", {{"projectId", project_id}}), json({{"result", nullptr}}));
    EXPECT_EQ(sim_->snapshot()["phase"], "running");
    // The first activity second after a start sets the baseline and counts nothing, so
    // typing starts one second in.
    sim_->advance(kSecond);
  }

  // The user works for `minutes`: some typing, clicking and mouse movement, then a minute
  // passes. Every key lands in the heartbeat of the minute that follows.
  void work(int minutes, const std::string& app = "Editor") {
    for (int i = 0; i < minutes; ++i) {
      const int keys = 20 + (i * 7) % 50;
      sim_->input({{"keys", keys}, {"clicks", 2}, {"moves", 15}, {"app", app}});
      keys_typed_ += keys;
      mouse_events_ += 3;  // counted in the next second: two clicks, plus one for moving
      sim_->advance(kMinute);
    }
  }

  // The server's state, and the demo member's entries in it.
  json state() { return server_->state(); }
  static std::vector<json> entries(const json& state, const std::string& source) {
    std::vector<json> out;
    for (const json& e : state["entries"])
      if (e["source"] == source && e["user_id"] == member_id(state)) out.push_back(e);
    std::sort(out.begin(), out.end(), [](const json& a, const json& b) { return ms(a["started_at"]) < ms(b["started_at"]); });
    return out;
  }
  static std::string member_id(const json& state) {
    for (const json& u : state["users"])
      if (u["email"] == "member@dorvik.test") return u["id"];
    return "";
  }

  // Times (server clock) of an entry's heartbeats, and how many came each way.
  static std::vector<int64_t> beat_times(const json& entry) {
    std::vector<int64_t> out;
    for (const json& h : entry["heartbeats"]) out.push_back(ms(h["at"]));
    return out;
  }
  static std::map<std::string, int> beats_by_way(const json& entry) {
    std::map<std::string, int> out;
    for (const json& h : entry["heartbeats"]) ++out[h["via"].get<std::string>()];
    return out;
  }
  static int64_t keys_reported(const json& entry) { return sum_of(entry, "keyboard_count"); }
  // An entry's syncs added up. An outage's minutes go in two batches: the first minute,
  // whose sync was first tried (and keeps its key and body for every retry), then those
  // that came after it.
  struct SyncTotals {
    size_t syncs = 0;
    int64_t heartbeats = 0, accepted = 0, rejected = 0;
    bool still_running = false;  // after the last
  };
  static SyncTotals sync_totals(const json& entry) {
    SyncTotals t;
    for (const json& s : entry["syncs"]) {
      ++t.syncs;
      t.heartbeats += s["heartbeats"].get<int64_t>();
      t.accepted += s["accepted"].get<int64_t>();
      t.rejected += s["rejected"].get<int64_t>();
      t.still_running = s["still_running"].get<bool>();
    }
    return t;
  }
  static int64_t sum_of(const json& entry, const char* key) {
    int64_t sum = 0;
    for (const json& h : entry["heartbeats"]) sum += h[key].get<int64_t>();
    return sum;
  }
  // Every whole minute in (from, to]: what a heartbeat a minute covers.
  static std::vector<int64_t> minutes_between(int64_t from, int64_t to) {
    std::vector<int64_t> out;
    for (int64_t t = from + kMinute; t <= to; t += kMinute) out.push_back(t);
    return out;
  }

  // Screenshot windows of an entry: window start -> what the server holds for it.
  struct WindowRecord {
    int shots = 0;  // confirmed screenshots
    std::vector<int64_t> confirmed;  // when each was confirmed (server clock)
    std::vector<std::string> missing;  // reasons of missing-screenshot reports
  };
  static std::map<int64_t, WindowRecord> windows(const json& state, const std::string& entry_id) {
    std::map<int64_t, WindowRecord> out;
    for (const json& s : state["screenshots"])
      if (s["entry_id"] == entry_id && s["uploaded"] == true && !s["confirmed_at"].is_null()) {
        WindowRecord& r = out[ms(s["interval_start"])];
        ++r.shots;
        r.confirmed.push_back(ms(s["confirmed_at"]));
      }
    for (const json& m : state["missing_screenshots"])
      if (m["entry_id"] == entry_id) out[ms(m["interval_start"])].missing.push_back(m["reason"]);
    return out;
  }
  // Starts of the ten-minute windows an entry covers, [from, to).
  static std::vector<int64_t> window_starts(int64_t from, int64_t to) {
    std::vector<int64_t> out;
    for (int64_t w = from - ((from % kWindow) + kWindow) % kWindow; w < to; w += kWindow) out.push_back(w);
    return out;
  }
  // Whether the entry ran through the whole range a window's shot time is drawn from (20 s
  // to 580 s into the window, and 5 s after the start at the earliest), so it owes a shot.
  static bool shot_due(int64_t window, int64_t from, int64_t to) {
    const int64_t earliest = std::max(window + 20 * kSecond, from + 5 * kSecond);
    const int64_t latest = window + 580 * kSecond;
    return earliest < latest && latest <= to;
  }
  // Every window the entry owes a shot has exactly one (or one report that it is missing),
  // no window has two, and none lies outside the entry. A shot taken online reached the
  // server inside its window's shot range; those of windows that touch `offline` (server
  // clock) may come later. The reasons of the missing ones.
  std::vector<std::string> check_windows(const json& state, const json& entry, Span offline = {}) {
    const int64_t from = ms(entry["started_at"]), to = ms(entry["ended_at"]);
    const auto held = windows(state, entry["id"]);
    for (const auto& [w, r] : held) {
      SCOPED_TRACE(entry["id"].get<std::string>() + " window " + hhmmss(w));
      EXPECT_TRUE(w + kWindow > from && w < to) << "a window outside the entry";
      EXPECT_LE(r.shots + r.missing.size(), 1u);
      const bool touches_offline = w < offline.to && offline.from < w + kWindow;
      // The agent knows the server's time from whole-second Date headers: half a second
      // either way.
      for (int64_t c : r.confirmed) {
        EXPECT_GE(c, w + 20 * kSecond - kSecond / 2) << "confirmed at " << format_rfc3339_ms(c);
        if (!touches_offline) {
          EXPECT_LT(c, w + 580 * kSecond + kSecond / 2) << "confirmed at " << format_rfc3339_ms(c);
        }
      }
    }
    std::vector<std::string> reasons;
    for (int64_t w : window_starts(from, to)) {
      if (!shot_due(w, from, to)) continue;
      SCOPED_TRACE(entry["id"].get<std::string>() + " window " + hhmmss(w));
      auto it = held.find(w);
      if (it == held.end()) {
        ADD_FAILURE() << "no screenshot and no report";
        continue;
      }
      EXPECT_EQ(it->second.shots + it->second.missing.size(), 1u);
      for (const std::string& m : it->second.missing) reasons.push_back(hhmmss(w) + " " + m);
    }
    return reasons;
  }

  std::vector<std::string> notices_seen() const {
    std::vector<std::string> out;
    for (const json& s : sim_->events_with("snapshot"))
      if (s["notice"].is_string() && (out.empty() || out.back() != s["notice"])) out.push_back(s["notice"]);
    return out;
  }

  // A failed day shows what the agent logged above Info, to tell what went wrong where.
  void TearDown() override {
    if (!HasFailure() || !sim_) return;
    sim_->finish();
    std::string last;  // the message of the line before, without its date and time
    int repeats = 0;
    for (const std::string& line : test::read_lines(dir_ / "data" / "logs" / "agent.log")) {
      if (line.find("[INFO]") != std::string::npos) continue;
      const std::string message = line.size() > 26 ? line.substr(26) : line;
      if (message == last) {
        ++repeats;
        continue;
      }
      if (repeats) std::cerr << "agent.log:   (" << repeats << " more like it)\n";
      std::cerr << "agent.log: " << line << "\n";
      last = message;
      repeats = 0;
    }
    if (repeats) std::cerr << "agent.log:   (" << repeats << " more like it)\n";
  }

  test::TempDir dir_;
  std::unique_ptr<driver::DevServerProcess> server_;
  std::unique_ptr<driver::SimProcess> sim_;
  int64_t keys_typed_ = 0;
  int64_t mouse_events_ = 0;
};

}  // namespace tq::e2e

// tq-sim's line protocol as a driver sees it: the answers, the desktop's output lines, and
// lines it cannot use, which are answered with an error and change nothing.

#include "e2e/e2e_fixture.h"

namespace tq::e2e {
namespace {

class SimProtocol : public E2eDay {
 protected:
  // Sends `line` as it stands; the errors it drew (the sim is idle again afterwards).
  std::vector<json> errors_of(const std::string& line) {
    const size_t from = sim_->events().size();
    sim_->send_text(line);
    sim_->advance(0);
    return sim_->events_with("error", from);
  }
};

TEST_F(SimProtocol, LinesItCannotUseAreAnsweredWithAnErrorAndChangeNothing) {
  boot(at(9, 0));
  const int64_t now = sim_->advance(0);
  const struct {
    const char* line;
    const char* error;
  } kCases[] = {
      {"not json", "not a JSON object"},
      {"[1, 2]", "not a JSON object"},
      {R"({"hello": 1})", "unknown input"},
      {R"({"advance_ms": -60000})", "advance_ms must be a whole number of milliseconds from 0"},
      {R"({"advance_ms": 1.5})", "advance_ms must be a whole number of milliseconds from 0"},
      {R"({"suspend_ms": -1})", "suspend_ms must be a whole number of milliseconds from 0"},
      {R"({"shift_wall_ms": "later"})", "shift_wall_ms must be a whole number of milliseconds"},
      {R"({"input": {"keys": -1}})", "input: keys must be a count"},
      {R"({"input": {"clicks": 1.5}})", "input: clicks must be a count"},
      {R"({"input": {"moves": 4294967296}})", "input: moves must be a count"},
      {R"({"input": {"idle_seconds": -3}})", "input: idle_seconds must be a number from 0"},
      {R"({"input": {"app": 7}})", "input: app must be a name or null"},
      {R"({"screen": {"permission": "yes"}})", "screen: permission must be true or false"},
      {R"({"screen": {"displays": {"width": 10}}})", "screen: displays must be a list"},
      {R"({"screen": {"displays": [{"width": 0, "height": 10}]}})",
       "screen: a display needs a width and height from 1 to 16384"},
      {R"({"screen": {"displays": [{"width": 10, "height": 10, "pixel_width": 20000}]}})",
       "screen: a display needs a width and height from 1 to 16384"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(errors_of(c.line), std::vector<json>{json(c.error)});
  }
  EXPECT_EQ(sim_->call("no_such_command"), json({{"error", "command no_such_command not found"}}));
  EXPECT_EQ(sim_->call("login", {{"email", 5}}).contains("error"), true);

  // Time stood still and nobody signed in.
  EXPECT_EQ(sim_->advance(0), now);
  EXPECT_EQ(sim_->snapshot()["phase"], "signed_out");
}

// Input and screen lines reach the agent's input counters and screen source; a line with
// one wrong value among right ones changes nothing at all.
TEST_F(SimProtocol, InputAndScreenLinesReachTheAgent) {
  boot(at(9, 0));
  sign_in();
  EXPECT_EQ(errors_of(R"({"screen": {"permission": false}})"), std::vector<json>{});
  EXPECT_EQ(errors_of(R"({"screen": {"permission": true, "displays": [{"width": -5, "height": 10}]}})").size(), 1u);
  start("prj_000001");

  EXPECT_EQ(errors_of(R"({"input": {"keys": 40, "clicks": -1, "app": "Mail"}})").size(), 1u);
  EXPECT_EQ(errors_of(R"({"input": {"keys": 5, "moves": 3, "app": "Editor"}})"), std::vector<json>{});
  advance_to(at(9, 10));
  // The permission stayed off: the window's shot is reported missing for it.
  json s = state();
  const std::vector<json> mine = entries(s, "tracked");
  ASSERT_EQ(mine.size(), 1u);
  const json& entry = mine[0];
  EXPECT_EQ(keys_reported(entry), 5);
  ASSERT_FALSE(entry["heartbeats"].empty());
  EXPECT_EQ(entry["heartbeats"][0]["top_app"], "Editor");
  EXPECT_EQ(windows(s, entry["id"])[at(9, 0)].missing, std::vector<std::string>{"permission_missing"});
  EXPECT_EQ(sim_->snapshot()["screen_permission"], false);

  // Allowed again: the next window has its shot.
  EXPECT_EQ(errors_of(R"({"screen": {"permission": true}})"), std::vector<json>{});
  advance_to(at(9, 20));
  const auto held = windows(state(), entry["id"]);
  ASSERT_TRUE(held.contains(at(9, 10)));
  EXPECT_EQ(held.at(at(9, 10)).shots, 1);
}

// The status item, the popover, the main window and the quit dialog, as output lines; the
// app's exit ends the sim with its code.
TEST_F(SimProtocol, TheDesktopIsReportedLineByLineUntilTheAppExits) {
  boot(at(9, 0));
  sign_in();
  const auto trays = sim_->events_with("tray");
  ASSERT_FALSE(trays.empty());
  EXPECT_EQ(trays.back()["icon"], "idle");
  EXPECT_EQ(trays.back()["tooltip"], "Tessaro Dorvik — Timer stopped");
  const json& menu = [&]() -> const json& {
    for (auto it = trays.rbegin(); it != trays.rend(); ++it)
      if (it->contains("menu")) return (*it)["menu"];
    static const json none;
    return none;
  }();
  ASSERT_TRUE(menu.is_array());
  EXPECT_EQ(menu.front()["id"], "start_menu");
  EXPECT_EQ(menu.front()["text"], "Start timer");
  EXPECT_EQ(menu.back(), json({{"id", "quit"}, {"text", "Quit Tessaro Dorvik"}, {"enabled", true}}));

  // Signed in, the popover shows; a click closes it, the next opens it, opening the main
  // window closes it.
  EXPECT_EQ(sim_->events_with("popover").back(), "open");
  size_t from = sim_->events().size();
  sim_->send({{"tray_click", true}});
  sim_->send({{"tray_click", true}});
  sim_->send({{"menu", "open_settings"}});
  sim_->advance(0);
  EXPECT_EQ(sim_->events_with("popover", from), (std::vector<json>{"close", "open", "close"}));
  EXPECT_EQ(sim_->events_with("window", from), std::vector<json>{json({{"open", "main"}, {"view", "settings"}})});

  // A left-click menu "Start timer > Website Redesign" starts it; quitting asks first.
  sim_->send({{"menu", "start:prj_000001"}});
  sim_->advance(kSecond);
  EXPECT_EQ(sim_->snapshot()["phase"], "running");
  EXPECT_EQ(sim_->events_with("tray").back()["icon"], "running");
  from = sim_->events().size();
  sim_->send({{"menu", "quit"}});
  sim_->advance(0);
  const json asked{{"title", "Quit Tessaro Dorvik?"},
                   {"message",
                    "Your timer is running. Quitting stops it now, and time stops being tracked until you start it "
                    "again."},
                   {"buttons", {"Stop timer and quit", "Cancel"}}};
  EXPECT_EQ(sim_->events_with("dialog", from), std::vector<json>{asked});
  sim_->send({{"dialog", "Cancel"}});
  sim_->advance(kMinute);
  EXPECT_EQ(sim_->snapshot()["phase"], "running");

  sim_->send({{"menu", "quit"}});
  sim_->send({{"dialog", "Stop timer and quit"}});
  EXPECT_EQ(sim_->finish(), 0);
  EXPECT_EQ(sim_->events_with("exit", from), std::vector<json>{0});
  const std::vector<json> mine = entries(state(), "tracked");
  ASSERT_EQ(mine.size(), 1u);
  EXPECT_EQ(mine[0]["status"], "closed");
  EXPECT_EQ(mine[0]["stopped_reason"], "stopped");
}

}  // namespace
}  // namespace tq::e2e

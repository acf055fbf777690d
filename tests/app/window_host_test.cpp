// The channel to the window process: its framing, and the core's side of it against a
// scripted window process on virtual time.

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <mutex>
#include <thread>

#include "app/channel_frame.h"
#include "app/window_host.h"
#include "support/test_support.h"
#include "util/log.h"
#include "util/virtual_clock.h"

namespace tq {
namespace {

using ojson = nlohmann::ordered_json;

std::string length_prefix(uint32_t n) {
  return std::string{static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                     static_cast<char>(n)};
}
std::string raw_frame(const std::string& body) { return length_prefix(static_cast<uint32_t>(body.size())) + body; }

struct FrameCase {
  const char* name;
  std::vector<std::string> pieces;      // fed one after another
  std::vector<std::string> messages;    // read, dumped
  bool refused;
};

class Framing : public ::testing::TestWithParam<FrameCase> {};

TEST_P(Framing, ReadsWholeMessagesAndRefusesBrokenStreams) {
  const FrameCase& c = GetParam();
  FrameReader reader;
  std::vector<std::string> got;
  for (const std::string& piece : c.pieces) {
    reader.feed(piece);
    while (auto m = reader.next()) got.push_back(m->dump());
  }
  EXPECT_EQ(got, c.messages);
  EXPECT_EQ(!reader.failed().empty(), c.refused) << reader.failed();
}

std::vector<std::string> bytewise(const std::string& s) {
  std::vector<std::string> out;
  for (char ch : s) out.emplace_back(1, ch);
  return out;
}

const std::string kA = *encode_frame(ojson{{"t", "shown"}, {"window", "popover"}});
const std::string kB = *encode_frame(ojson{{"t", "command"}, {"id", 7}, {"name", "get_snapshot"}});
const std::string kAText = R"({"t":"shown","window":"popover"})";
const std::string kBText = R"({"t":"command","id":7,"name":"get_snapshot"})";

INSTANTIATE_TEST_SUITE_P(
    Cases, Framing,
    ::testing::Values(
        FrameCase{"one_message", {kA}, {kAText}, false},
        FrameCase{"two_in_one_piece", {kA + kB}, {kAText, kBText}, false},
        FrameCase{"byte_by_byte", bytewise(kA + kB), {kAText, kBText}, false},
        FrameCase{"split_in_the_length", {kA.substr(0, 2), kA.substr(2)}, {kAText}, false},
        FrameCase{"incomplete_body_waits", {kA.substr(0, kA.size() - 1)}, {}, false},
        FrameCase{"utf8_text", {raw_frame(R"({"t":"log","text":"Zeit · läuft"})")}, {R"({"t":"log","text":"Zeit · läuft"})"}, false},
        FrameCase{"zero_length", {length_prefix(0) + kA}, {}, true},
        // Refused on its length alone: the body never has to arrive.
        FrameCase{"oversized", {length_prefix(kMaxFrameBytes + 1)}, {}, true},
        FrameCase{"largest_length_waits", {length_prefix(kMaxFrameBytes) + "{"}, {}, false},
        FrameCase{"not_json", {raw_frame("{\"t\":"), kA}, {}, true},
        FrameCase{"json_but_not_an_object", {raw_frame("[1,2]")}, {}, true},
        FrameCase{"nothing_after_a_fault", {kA + raw_frame("nope") + kB}, {kAText}, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Framing, EncodingRefusesWhatTheReaderWould) {
  EXPECT_FALSE(encode_frame(ojson{{"payload", std::string(kMaxFrameBytes, 'x')}}));
  const auto fits = encode_frame(ojson{{"p", std::string(kMaxFrameBytes - 10, 'x')}});
  ASSERT_TRUE(fits);
  FrameReader reader;
  reader.feed(*fits);
  EXPECT_TRUE(reader.next());
}

// A window process as the test plays it: what the core sent, decoded. Whether it was
// killed or let go is kept by the launcher: the host destroys the channel.
struct ScriptedProcess final : WindowChannel {
  WindowChannelEvents events;
  std::vector<ojson> sent;
  bool* killed;
  bool* closed;
  bool full = false;  // stops reading: the queue is full
  FrameReader reader;
  ScriptedProcess(WindowChannelEvents e, bool* killed_flag, bool* closed_flag)
      : events(std::move(e)), killed(killed_flag), closed(closed_flag) {}
  ~ScriptedProcess() override { *closed = true; }
  bool answers_pings = true;  // false: hung
  std::vector<int64_t> pings;  // unanswered; kept apart from `sent`
  bool send(std::string bytes) override {
    if (full) return false;
    reader.feed(bytes);
    while (auto m = reader.next()) {
      if ((*m)["t"] == "ping") pings.push_back((*m)["n"]);
      else sent.push_back(*m);
    }
    return true;
  }
  // As its own loop would, later than the ping went out.
  void answer_pings() {
    if (!answers_pings) return;
    auto pending = std::move(pings);
    pings.clear();
    for (int64_t n : pending) say({{"t", "pong"}, {"n", n}});
  }
  void kill() override { *killed = true; }
  void say(const ojson& m) { events.received(*encode_frame(m)); }
  std::vector<std::string> kinds() const {
    std::vector<std::string> out;
    for (const auto& m : sent) out.push_back(m["t"]);
    return out;
  }
};

struct ScriptedLauncher final : WindowLauncher {
  std::vector<ScriptedProcess*> started;  // the live one is last; owned by the host
  std::deque<bool> closed;                 // per process: its channel was destroyed
  std::deque<bool> killed;                 // per process: it was killed
  std::unique_ptr<WindowChannel> start(WindowChannelEvents events) override {
    closed.push_back(false);
    killed.push_back(false);
    auto p = std::make_unique<ScriptedProcess>(std::move(events), &killed.back(), &closed.back());
    started.push_back(p.get());
    return p;
  }
};

class WindowHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(log::init(logs.path()));
    host = std::make_unique<WindowHost>(clock, launcher, [this](std::function<void()> fn) {
      std::lock_guard lk(m);
      posted.push_back(std::move(fn));
    });
    host->set_handlers(handlers());
  }
  void TearDown() override {
    host.reset();
    log::shutdown();
  }
  virtual WindowHostHandlers handlers() {
    WindowHostHandlers h;
    h.on_command = [this](const std::string& name, const ojson& args, auto reply) {
      commands.push_back(name + " " + args.dump());
      replies.push_back(std::move(reply));
    };
    h.on_popover_focus_lost = [this] { ++focus_lost; };
    h.open_url = [this](const std::string& url) { urls.push_back(url); };
    return h;
  }
  // Runs what was posted to the main thread, as the main loop would, and lets the live
  // process answer the heartbeat.
  void pump() {
    clock.wait_idle();
    while (true) {
      std::function<void()> fn;
      {
        std::lock_guard lk(m);
        if (posted.empty()) break;
        fn = std::move(posted.front());
        posted.pop_front();
      }
      fn();
    }
    if (host->running()) live().answer_pings();
  }
  void advance(Nanos d) {
    clock.advance(d);
    pump();
  }
  ScriptedProcess& live() { return *launcher.started.back(); }
  std::string log_text() { return test::read_text(logs.path() / "agent.log"); }

  test::TempDir logs;
  VirtualClock clock{1'700'000'000'000};
  ScriptedLauncher launcher;
  std::unique_ptr<WindowHost> host;
  std::mutex m;
  std::deque<std::function<void()>> posted;
  std::vector<std::string> commands;
  std::vector<std::function<void(bool, const ojson&)>> replies;
  std::vector<std::string> urls;
  int focus_lost = 0;
};

TEST_F(WindowHostTest, StartsOnTheFirstWindowAndRetiresAMinuteAfterTheLast) {
  pump();
  EXPECT_TRUE(launcher.started.empty()) << "no process before a window is asked for";

  host->show_popover(std::pair{1000, 30});
  ASSERT_EQ(launcher.started.size(), 1u);
  const ojson shown = live().sent.at(0);
  EXPECT_EQ(shown["t"], "show_popover");
  EXPECT_EQ(shown["x"], 1000);
  EXPECT_EQ(shown["y"], 30);
  live().say({{"t", "shown"}, {"window", "popover"}});
  // Hours with a window open: the process stays.
  advance(std::chrono::hours(3));
  EXPECT_TRUE(host->running());

  live().say({{"t", "closed"}, {"window", "popover"}, {"id", shown["seq"]}, {"focus_lost", true}});
  EXPECT_EQ(focus_lost, 1);
  EXPECT_FALSE(host->popover_open());
  advance(WindowHost::kIdleAfter - Seconds(1));
  EXPECT_TRUE(host->running()) << "warm for a minute";
  // A window in between starts the minute afresh.
  host->open_main_window("settings");
  live().say({{"t", "shown"}, {"window", "main"}});
  advance(Seconds(30));
  live().say({{"t", "closed"}, {"window", "main"}, {"id", live().sent.back()["seq"]}});
  advance(WindowHost::kIdleAfter - Seconds(1));
  EXPECT_TRUE(host->running());
  EXPECT_EQ(launcher.started.size(), 1u) << "the warm process serves the next window";
  advance(Seconds(1));
  EXPECT_FALSE(host->running());
  EXPECT_TRUE(launcher.closed[0]) << "its channel closed, so it exits";
  EXPECT_FALSE(launcher.killed[0]) << "a retired process is let go, not killed";
  EXPECT_NE(log_text().find("window process retired after 60 s"), std::string::npos);

  host->show_popover(std::nullopt);
  ASSERT_EQ(launcher.started.size(), 2u);
  EXPECT_EQ(live().sent.at(0)["t"], "show_popover");
  EXPECT_FALSE(live().sent.at(0).contains("x")) << "no point: the window process picks the corner";
}

TEST_F(WindowHostTest, AClosingThatCrossedANewerRequestIsOldNews) {
  host->show_popover(std::nullopt);
  const ojson first = live().sent.back();
  host->close_popover();
  host->show_popover(std::nullopt);  // a quick second click
  // The first popover's end arrives after the second was asked for.
  live().say({{"t", "closed"}, {"window", "popover"}, {"id", first["seq"]}, {"focus_lost", false}});
  EXPECT_TRUE(host->popover_open());
  live().say({{"t", "closed"}, {"window", "popover"}, {"id", live().sent.back()["seq"]}, {"focus_lost", false}});
  EXPECT_FALSE(host->popover_open());
}

TEST_F(WindowHostTest, CommandsAreAnsweredToTheProcessThatAsked) {
  host->show_popover(std::nullopt);
  live().say({{"t", "command"}, {"id", 4}, {"name", "start_timer"}, {"args", {{"projectId", "p1"}}}});
  live().say({{"t", "command"}, {"id", 5}, {"name", "get_snapshot"}});
  ASSERT_EQ(commands, (std::vector<std::string>{R"(start_timer {"projectId":"p1"})", "get_snapshot {}"}));
  // Answers come from worker threads, in any order.
  std::thread([&] { replies[1](true, ojson{{"phase", "ready"}}); }).join();
  std::thread([&] { replies[0](false, "The timer is already running."); }).join();
  pump();
  ASSERT_EQ(live().sent.size(), 3u);
  EXPECT_EQ(live().sent[1], (ojson{{"t", "reply"}, {"id", 5}, {"ok", true}, {"value", {{"phase", "ready"}}}}));
  EXPECT_EQ(live().sent[2],
            (ojson{{"t", "reply"}, {"id", 4}, {"ok", false}, {"value", "The timer is already running."}}));
}

TEST_F(WindowHostTest, ACrashedProcessIsReplacedOnTheNextClickAndWhatWaitedIsAnswered) {
  host->show_popover(std::nullopt);
  live().say({{"t", "shown"}, {"window", "popover"}});
  std::vector<std::optional<std::string>> answers;
  host->show_dialog({"Quit Tessaro Dorvik?", "Your timer is running.", {"Stop timer and quit", "Cancel"}},
                    [&](std::optional<std::string> b) { answers.push_back(b); });
  live().say({{"t", "command"}, {"id", 1}, {"name", "stop_timer"}});
  ASSERT_EQ(replies.size(), 1u);

  live().events.ended("killed by signal 9");
  EXPECT_FALSE(host->running());
  EXPECT_FALSE(host->popover_open());
  EXPECT_EQ(answers, (std::vector<std::optional<std::string>>{std::nullopt})) << "the dialog counts as closed";
  EXPECT_NE(log_text().find("window process dropped: killed by signal 9"), std::string::npos);
  // The command in flight ends later; its page is gone, so its answer goes nowhere.
  replies[0](true, nullptr);
  pump();

  host->show_popover(std::nullopt);
  ASSERT_EQ(launcher.started.size(), 2u);
  EXPECT_EQ(live().kinds(), std::vector<std::string>{"show_popover"}) << "no late reply reaches the new process";
  // Events reach the new page.
  host->emit_event("snapshot", R"({"phase":"running"})");
  pump();
  EXPECT_EQ(live().sent.back(), (ojson{{"t", "event"}, {"name", "snapshot"}, {"payload", R"({"phase":"running"})"}}));
}

struct BadMessage {
  const char* name;
  std::string bytes;
  const char* logged;
};

class WindowHostRefuses : public WindowHostTest, public ::testing::WithParamInterface<BadMessage> {};

TEST_P(WindowHostRefuses, AMalformedMessageEndsTheProcessAndIsLogged) {
  host->show_popover(std::nullopt);
  live().say({{"t", "shown"}, {"window", "popover"}});
  live().events.received(GetParam().bytes);
  EXPECT_TRUE(launcher.killed[0]);
  EXPECT_FALSE(host->running());
  EXPECT_FALSE(host->popover_open());
  EXPECT_NE(log_text().find(GetParam().logged), std::string::npos) << log_text();
  EXPECT_TRUE(commands.empty());
  host->show_popover(std::nullopt);
  EXPECT_EQ(launcher.started.size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WindowHostRefuses,
    ::testing::Values(
        BadMessage{"oversized", length_prefix(kMaxFrameBytes + 1), "it sent a message of 1048577 bytes (at most 1048576)"},
        BadMessage{"not_json", raw_frame("{{{"), "it sent a message that is not JSON"},
        BadMessage{"not_an_object", raw_frame("\"hello\""), "it sent a message that is not a JSON object"},
        BadMessage{"unknown_kind", raw_frame(R"({"t":"exec","cmd":"rm"})"), "a message the core does not take"},
        BadMessage{"command_without_name", raw_frame(R"({"t":"command","id":1})"), "a message the core does not take"},
        BadMessage{"args_not_an_object", raw_frame(R"({"t":"command","id":1,"name":"login","args":[1]})"),
                   "a message the core does not take"},
        BadMessage{"id_not_an_integer", raw_frame(R"({"t":"closed","window":"popover","id":"1"})"),
                   "(closed without an integer id)"},
        BadMessage{"button_not_a_string", raw_frame(R"({"t":"dialog_answer","id":1,"button":0})"),
                   "(dialog_answer whose button is not a string or null)"},
        BadMessage{"shown_of_no_window", raw_frame(R"({"t":"shown","window":["main"]})"), "(shown of no known window)"},
        BadMessage{"pong_without_n", raw_frame(R"({"t":"pong"})"), "(pong without an integer n)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WindowHostTest, AHungProcessIsKilledAndTheNextClickStartsAFreshOne) {
  host->show_popover(std::nullopt);
  advance(WindowHost::kHangAfter - Seconds(1));
  EXPECT_TRUE(host->popover_open()) << "still starting";
  advance(Seconds(1));
  // Never shown: the click that finds it so takes it for hung rather than closing it.
  EXPECT_FALSE(host->popover_open());
  EXPECT_TRUE(launcher.killed[0]);
  host->show_popover(std::nullopt);
  ASSERT_EQ(launcher.started.size(), 2u);
  EXPECT_EQ(live().kinds(), std::vector<std::string>{"show_popover"});

  // A process that stops reading fills its queue: killed at once, never waited on.
  live().say({{"t", "shown"}, {"window", "popover"}});
  live().full = true;
  host->emit_event("snapshot", "{}");
  pump();
  EXPECT_TRUE(launcher.killed[1]);
  EXPECT_FALSE(host->running());
  EXPECT_NE(log_text().find("it stopped reading its messages"), std::string::npos);
}

TEST_F(WindowHostTest, AProcessThatStopsAnsweringIsFoundWithinSecondsWhileAPopoverIsOpen) {
  host->show_popover(std::nullopt);
  live().say({{"t", "shown"}, {"window", "popover"}});
  advance(std::chrono::hours(1));
  EXPECT_TRUE(host->running()) << "answering the heartbeat, it stays as long as the popover";

  live().answers_pings = false;  // its loop hangs, the popover still on the screen
  advance(WindowHost::kHangAfter / 5);
  ASSERT_EQ(live().pings.size(), 1u) << "the next ping went out";
  advance(WindowHost::kHangAfter - Seconds(1));
  EXPECT_TRUE(host->running());
  advance(Seconds(1));
  EXPECT_FALSE(host->running());
  EXPECT_TRUE(launcher.killed[0]);
  EXPECT_NE(log_text().find("window process dropped: it did not answer for 5 s"), std::string::npos) << log_text();
  // The next click finds no popover and opens one in a fresh process.
  EXPECT_FALSE(host->popover_open());
  host->show_popover(std::nullopt);
  EXPECT_EQ(launcher.started.size(), 2u);
}

TEST_F(WindowHostTest, TheHeartbeatRestsWhileNoWindowIsOpen) {
  host->show_popover(std::nullopt);
  live().say({{"t", "shown"}, {"window", "popover"}});
  live().say({{"t", "closed"}, {"window", "popover"}, {"id", live().sent.back()["seq"]}, {"focus_lost", false}});
  live().answers_pings = false;
  advance(WindowHost::kIdleAfter - Seconds(1));
  EXPECT_TRUE(live().pings.empty()) << "a warm process with no window is left alone";
  EXPECT_TRUE(host->running());
  EXPECT_FALSE(launcher.killed[0]);
}

TEST_F(WindowHostTest, LogTextsOfTheProcessStayOnOneLine) {
  host->show_popover(std::nullopt);
  live().say({{"t", "log"}, {"level", "warn"}, {"text", "page error\n[2024-01-01] [00:00:00] [ERROR] [tq_agent] forged"}});
  const std::string text = log_text();
  EXPECT_NE(text.find("[WARN] [tq_agent::tray] window process: page error\\n[2024-01-01]"), std::string::npos) << text;
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << "the start and this record: " << text;
}

TEST_F(WindowHostTest, EventsOnlyWhileAWindowShowsAndDialogAnswersOnlyFromItsButtons) {
  host->emit_event("snapshot", "{}");
  pump();
  EXPECT_TRUE(launcher.started.empty()) << "an event starts no process";

  std::vector<std::optional<std::string>> answers;
  auto record = [&](std::optional<std::string> b) { answers.push_back(b); };
  host->show_dialog({"Quit Tessaro Dorvik?", "…", {"Stop timer and quit", "Cancel"}}, record);
  host->show_dialog({"Quit Tessaro Dorvik?", "…", {"Stop timer and quit", "Cancel"}}, record);
  ASSERT_EQ(live().sent.size(), 2u);
  EXPECT_EQ(live().sent[0]["buttons"], (ojson{"Stop timer and quit", "Cancel"}));
  const int64_t first = live().sent[0]["id"], second = live().sent[1]["id"];
  live().say({{"t", "dialog_answer"}, {"id", first}, {"button", "Delete everything"}});
  live().say({{"t", "dialog_answer"}, {"id", second}, {"button", "Stop timer and quit"}});
  live().say({{"t", "dialog_answer"}, {"id", second}, {"button", "Stop timer and quit"}});  // once only
  EXPECT_EQ(answers, (std::vector<std::optional<std::string>>{std::nullopt, "Stop timer and quit"}));

  host->emit_event("snapshot", "{}");
  pump();
  EXPECT_EQ(live().kinds(), (std::vector<std::string>{"dialog", "dialog"})) << "no page is open";

  live().say({{"t", "open_url"}, {"url", "https://example.com/"}});
  EXPECT_EQ(urls, std::vector<std::string>{"https://example.com/"});
  EXPECT_TRUE(host->running());
}

}  // namespace
}  // namespace tq

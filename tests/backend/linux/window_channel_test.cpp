// The core's side of the window channel end to end: a stand-in window program, started by
// the real launcher on a real socketpair, sends one message; WindowHost takes a well-formed
// one and drops the process, with one log line, for each message that once ended the agent.

#include <gtest/gtest.h>
#include <glib.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

#include "app/window_host.h"
#include "backend/linux/window_launcher.h"
#include "support/test_support.h"
#include "util/log.h"
#include "util/virtual_clock.h"

namespace tq {
namespace {

using ojson = nlohmann::ordered_json;

std::string framed(const std::string& body) {
  const auto n = static_cast<uint32_t>(body.size());
  return std::string{static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                     static_cast<char>(n)} +
         body;
}

// About 200 KB of nested arrays: well under the frame's cap, far over what copying or
// writing the value out can recurse through.
std::string deeply_nested_command() {
  constexpr int kLevels = 100'000;
  return R"({"t":"command","id":1,"name":"get_snapshot","args":{"a":)" + std::string(kLevels, '[') +
         std::string(kLevels, ']') + "}}";
}

const std::string kCommand = R"({"t":"command","id":1,"name":"get_snapshot","args":{}})";

struct ChannelCase {
  const char* name;
  std::string bytes;   // what the stand-in sends
  const char* logged;  // the one line of the drop; nothing when taken
};

class WindowChannelMessages : public ::testing::TestWithParam<ChannelCase> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(log::init(logs.path()));
    test::write_text(dir.path() / "messages", GetParam().bytes);
    setenv("TQ_STANDIN_MESSAGES", (dir.path() / "messages").c_str(), 1);
  }
  void TearDown() override {
    unsetenv("TQ_STANDIN_MESSAGES");
    log::shutdown();
  }
  std::string log_text() { return test::read_text(logs.path() / "agent.log"); }

  test::TempDir logs, dir;
};

// Runs the main loop until `done` holds; each iteration blocks on the sockets and the
// child, not on time.
template <typename Done>
void iterate_until(Done done) {
  while (!done()) g_main_context_iteration(nullptr, TRUE);
}

TEST_P(WindowChannelMessages, TheCoreTakesWellFormedMessagesAndDropsTheProcessForAnythingElse) {
  const ChannelCase& c = GetParam();
  VirtualClock clock{1'700'000'000'000};
  ProcessWindowLauncher launcher(TQ_WINDOW_STANDIN);
  std::mutex m;
  std::deque<std::function<void()>> posted;  // replies; never needed here
  WindowHost host(clock, launcher, [&](std::function<void()> fn) {
    std::lock_guard lk(m);
    posted.push_back(std::move(fn));
  });
  std::vector<std::string> commands;
  WindowHostHandlers handlers;
  handlers.on_command = [&](const std::string& name, const ojson&, auto) { commands.push_back(name); };
  host.set_handlers(std::move(handlers));

  host.show_popover(std::nullopt);
  ASSERT_TRUE(host.running());
  if (c.logged == nullptr) {
    iterate_until([&] { return !commands.empty(); });
    EXPECT_TRUE(host.running());
    EXPECT_EQ(log_text().find("dropped"), std::string::npos) << log_text();
    return;
  }
  iterate_until([&] { return !host.running(); });
  EXPECT_TRUE(commands.empty());
  const std::string text = log_text();
  EXPECT_NE(text.find(std::string("window process dropped: ") + c.logged), std::string::npos) << text;
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << "started, then dropped: " << text;
  // The agent goes on: the next click starts a fresh process.
  host.show_popover(std::nullopt);
  EXPECT_TRUE(host.running());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WindowChannelMessages,
    ::testing::Values(
        ChannelCase{"well_formed", framed(R"({"t":"log","level":"info","text":"page loaded"})") + framed(kCommand),
                    nullptr},
        ChannelCase{"log_level_a_number", framed(R"({"t":"log","level":1,"text":"page loaded"})"),
                    "it sent a message the core does not take (log of no known level)"},
        ChannelCase{"focus_lost_a_string",
                    framed(R"({"t":"closed","window":"popover","id":1,"focus_lost":"yes"})"),
                    "it sent a message the core does not take (closed whose focus_lost is not a boolean)"},
        ChannelCase{"deeply_nested", framed(deeply_nested_command()),
                    "it sent a message nested deeper than 160 levels"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tq

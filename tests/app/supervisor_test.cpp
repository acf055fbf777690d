#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <stdexcept>

#include "app/supervisor.h"
#include "app/worker_pool.h"
#include "support/test_support.h"
#include "util/log.h"
#include "util/virtual_clock.h"

namespace tq {
namespace {

constexpr int64_t kStart = 1'714'557'600'000;

class SupervisorTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(log::init(dir_.path())); }
  void TearDown() override { log::shutdown(); }
  std::vector<std::string> log_lines() { return test::read_lines(dir_ / "agent.log"); }
  test::TempDir dir_;
};

TEST_F(SupervisorTest, CrashingBodyIsRestartedAfter1_2_4sWithOneErrorLineEach) {
  VirtualClock clock(kStart);
  std::mutex m;
  std::vector<int64_t> starts;
  Supervisor sup(clock);
  sup.start("heartbeat", [&] {
    return [&](std::stop_token) {
      {
        std::lock_guard lk(m);
        starts.push_back(clock.now_ms() - kStart);
      }
      throw std::runtime_error("boom");
    };
  });
  clock.advance(Millis(7500));  // starts at 0, 1, 3, 7 s
  {
    std::lock_guard lk(m);
    EXPECT_EQ(starts, (std::vector<int64_t>{0, 1000, 3000, 7000}));
  }
  const auto lines = log_lines();
  ASSERT_EQ(lines.size(), 4u);
  const std::regex line(
      R"(\[\d{4}-\d{2}-\d{2}\] \[\d{2}:\d{2}:\d{2}\] \[ERROR\] \[tq_agent\] task heartbeat crashed, restarting in (\d+)s: boom)");
  const char* delays[] = {"1", "2", "4", "8"};
  for (size_t i = 0; i < lines.size(); ++i) {
    std::smatch match;
    ASSERT_TRUE(std::regex_match(lines[i], match, line)) << lines[i];
    EXPECT_EQ(match[1], delays[i]);
  }
  sup.stop();
}

TEST_F(SupervisorTest, DelayCapsAt60AndIsNeverResetByAHealthyRun) {
  VirtualClock clock(kStart);
  std::atomic<int> runs = 0;
  Supervisor sup(clock);
  sup.start("totals", [&] {
    return [&](std::stop_token st) {
      const int run = ++runs;
      // The eighth body runs healthily for a day before failing.
      if (run == 8) clock.sleep_for(std::chrono::hours(24), st);
      throw std::runtime_error("fail " + std::to_string(run));
    };
  });
  clock.advance(std::chrono::hours(25));
  sup.stop();
  std::vector<std::string> delays;
  const std::regex delay(R"(restarting in (\d+)s)");
  for (const auto& l : log_lines()) {
    std::smatch m;
    if (std::regex_search(l, m, delay)) delays.push_back(m[1]);
  }
  ASSERT_GE(delays.size(), 9u);
  EXPECT_EQ(std::vector<std::string>(delays.begin(), delays.begin() + 9),
            (std::vector<std::string>{"1", "2", "4", "8", "16", "32", "60", "60", "60"}));
}

TEST_F(SupervisorTest, BodyThatReturnsEndsTheTaskAndStopCutsSleepsShort) {
  VirtualClock clock(kStart);
  std::atomic<int> runs = 0;
  Supervisor sup(clock);
  sup.start("once", [&] { return [&](std::stop_token) { ++runs; }; });
  sup.start("sleeper", [&] {
    return [&](std::stop_token st) {
      while (clock.sleep_for(Seconds(600), st)) {
      }
    };
  });
  clock.advance(Seconds(3600));
  EXPECT_EQ(runs, 1);
  sup.stop();  // returns although "sleeper" was in the middle of a 600 s sleep
  EXPECT_TRUE(log_lines().empty());
}

// What escapes a command handler or a menu job is logged; the pool thread lives on and
// runs the next job (it used to end the process).
TEST_F(SupervisorTest, AWorkerJobThatThrowsIsLoggedAndTheNextOneRuns) {
  VirtualClock clock(kStart);
  std::atomic<bool> ran = false;
  {
    WorkerPool pool(clock, 1);
    pool.submit([] { throw std::runtime_error("boom"); });
    pool.submit([&] { ran = true; });
    clock.wait_idle();
  }
  EXPECT_TRUE(ran);
  const auto lines = log_lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].ends_with("[ERROR] [tq_agent] worker job failed: boom")) << lines[0];
}

// The update restart waits for the other jobs (a job waiting on the clock counts as
// running), from a job of the pool itself, and gives up after its limit.
TEST(WorkerPoolTest, WaitingForIdleCountsEveryJobButTheCallersOwn) {
  VirtualClock clock(kStart);
  WorkerPool pool(clock, 2);
  std::atomic<bool> sleeper_done = false;
  std::atomic<int> waited = -1;
  pool.submit([&] {
    clock.sleep_for(Seconds(3), {});
    sleeper_done = true;
  });
  pool.submit([&] { waited = pool.wait_idle(Seconds(10)) ? 1 : 0; });
  clock.wait_idle();
  EXPECT_EQ(waited, -1);
  clock.advance(Seconds(3));
  EXPECT_TRUE(sleeper_done);
  EXPECT_EQ(waited, 1);

  pool.submit([&] { clock.sleep_for(Seconds(60), {}); });
  std::atomic<int> gave_up = -1;
  pool.submit([&] { gave_up = pool.wait_idle(Seconds(5)) ? 1 : 0; });
  clock.wait_idle();
  clock.advance(Seconds(5));
  EXPECT_EQ(gave_up, 0);
  clock.advance(Seconds(60));
}

}  // namespace
}  // namespace tq

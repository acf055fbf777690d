#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>

#include "backend/fake/fake_appearance.h"
#include "statusitem/dark_mode.h"
#include "statusitem/fixtures.h"
#include "statusitem/title_task.h"
#include "util/duration_format.h"
#include "util/virtual_clock.h"

namespace tq {
namespace {

// A minute boundary of local time plus 0.3 s.
constexpr int64_t kStart = 1'714'557'600'300;

class TitleTaskTest : public ::testing::Test {
 protected:
  struct Round {
    char kind;            // 'F' full refresh, 'T' title only
    int64_t server_ms;    // server time at which the refresh was posted
    bool dark;            // the dark flag when it ran
  };

  void start(Snapshot s) {
    {
      std::lock_guard lk(m_);
      snapshot_ = std::move(s);
    }
    MenuBarTitleTask::Hooks hooks{
        [this] {
          std::lock_guard lk(m_);
          return TitleTiming::of(snapshot_);
        },
        [this](std::function<void()> work) {
          std::lock_guard lk(m_);
          posted_.emplace_back(clock_.now_ms(), std::move(work));
        },
        [this] { record('F', posted_at_ms_); },
        [this] {  // on the task's thread
          std::lock_guard lk(m_);
          record('T', clock_.now_ms());
        },
        [this] { return woken_.exchange(false); },
    };
    task_ = std::make_unique<MenuBarTitleTask>(clock_, std::move(hooks));
    thread_ = clock_.spawn([this](std::stop_token stop) { task_->run(stop); });
    clock_.wait_idle();
  }
  void set_snapshot(const std::function<void(Snapshot&)>& change) {
    std::lock_guard lk(m_);
    change(snapshot_);
  }
  // Runs what the task posted, as the main thread would; the rounds in time order.
  std::vector<Round> drain() {
    std::vector<std::pair<int64_t, std::function<void()>>> work;
    {
      std::lock_guard lk(m_);
      work.swap(posted_);
    }
    for (auto& [at_ms, w] : work) {
      posted_at_ms_ = at_ms;
      std::lock_guard lk(m_);
      w();
    }
    std::lock_guard lk(m_);
    std::stable_sort(rounds_.begin(), rounds_.end(),
                     [](const Round& a, const Round& b) { return a.server_ms < b.server_ms; });
    return std::exchange(rounds_, {});
  }
  // REQUIRES: m_ held.
  void record(char kind, int64_t at_ms) {
    rounds_.push_back({kind, at_ms + snapshot_.server_offset_ms, dark_.is_dark()});
  }
  void TearDown() override {
    thread_.request_stop();
    clock_.notify();
    if (thread_.joinable()) thread_.join();
  }

  VirtualClock clock_{kStart};
  FakeAppearance appearance_;
  DarkMode dark_{appearance_};
  std::mutex m_;
  Snapshot snapshot_;
  std::vector<std::pair<int64_t, std::function<void()>>> posted_;
  int64_t posted_at_ms_ = 0;
  std::vector<Round> rounds_;
  std::atomic<bool> woken_{false};
  std::unique_ptr<MenuBarTitleTask> task_;
  std::jthread thread_;
};

TEST(TitleTaskMathTest, SleepsToJustAfterTheNextBoundaryOfServerTime) {
  Snapshot running = test::running_snapshot();
  running.settings.menu_bar_seconds = true;
  Snapshot running_minutes = running;
  running_minutes.settings.menu_bar_seconds = false;
  Snapshot ready = test::ready_snapshot();
  ready.settings.menu_bar_seconds = true;
  ready.server_offset_ms = -1'250;
  struct Case {
    const char* name;
    Snapshot s;
    int64_t now_ms;
    int64_t wait_ms;
  };
  const Case cases[] = {
      // Server time = now + 7 000.
      {"seconds, mid-second", running, 999'999'960'300 - 7'000, 705},
      {"seconds, on the boundary", running, 999'999'960'000 - 7'000, 1005},
      {"seconds, 10 ms before", running, 999'999'960'990 - 7'000, 55},
      {"seconds, 60 ms before", running, 999'999'960'940 - 7'000, 65},
      {"minutes while running", running_minutes, 999'999'980'000 - 7'000, 40'005},
      // Not running: minutes even with seconds on; server time = now - 1 250.
      {"stopped", ready, 999'999'980'000 + 1'250, 40'005},
      {"negative server time", ready, 0, 1'255},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MenuBarTitleTask::wait_for(TitleTiming::of(c.s), c.now_ms), Millis(c.wait_ms)) << c.name;
  }
  // Seconds that the activity tick draws leave the task the minutes.
  TitleTiming carried = TitleTiming::of(running);
  carried.carried = true;
  EXPECT_EQ(MenuBarTitleTask::wait_for(carried, 999'999'980'000 - 7'000), Millis(40'005));
}

TEST_F(TitleTaskTest, RunningWithSecondsRedrawsEverySecondAndEverythingJustAfterTheMinute) {
  Snapshot s = test::running_snapshot();
  s.settings.menu_bar_seconds = true;
  s.server_offset_ms = 12'345;  // the local clock is 12.345 s behind the server
  start(s);
  clock_.advance(Seconds(61));
  const std::vector<Round> rounds = drain();
  ASSERT_GE(rounds.size(), 60u);
  int full = 0;
  for (const Round& r : rounds) {
    EXPECT_EQ(floor_mod(r.server_ms, 1000), 5) << "wakes 5 ms after a whole server second";
    // Wake-ups up to 1.5 s after a whole minute refresh everything: x:00.005 and x:01.005.
    const bool after_minute = floor_mod(r.server_ms, 60'000) <= 1'499;
    EXPECT_EQ(r.kind, after_minute ? 'F' : 'T') << r.server_ms;
    full += after_minute;
  }
  EXPECT_EQ(full, 2);
  EXPECT_EQ(appearance_.checks, 0) << "the task never asks the desktop for its appearance";
}

TEST_F(TitleTaskTest, StoppedRefreshesEverythingOncePerServerMinute) {
  Snapshot s = test::ready_snapshot();
  s.server_offset_ms = -20'000;  // server 20 s behind
  start(s);
  clock_.advance(Seconds(180));
  const std::vector<Round> rounds = drain();
  ASSERT_EQ(rounds.size(), 3u);
  for (const Round& r : rounds) {
    EXPECT_EQ(r.kind, 'F');
    EXPECT_EQ(floor_mod(r.server_ms, 60'000), 5);
  }
  EXPECT_EQ(appearance_.checks, 0);
}

// The dark-mode preference follows the desktop's signal at once, not a poll.
TEST_F(TitleTaskTest, ADarkModeChangeIsTakenWhenTheDesktopSignalsIt) {
  int redraws = 0;
  dark_.watch([&] { ++redraws; });
  EXPECT_FALSE(dark_.is_dark());
  appearance_.set_dark(true);
  EXPECT_TRUE(dark_.is_dark());
  EXPECT_EQ(redraws, 1);
  appearance_.set_dark(false);
  EXPECT_FALSE(dark_.is_dark());
  EXPECT_EQ(redraws, 2);
}

TEST_F(TitleTaskTest, AWakeUpTwoSecondsPastTheMinuteWhileStoppedDoesNothing) {
  start(test::ready_snapshot());
  // The server's clock is found to be 2 s ahead while the task sleeps: it wakes at what is
  // now 2.005 s past the minute.
  set_snapshot([](Snapshot& s) { s.server_offset_ms = 2'000; });
  clock_.advance(Millis(59'705));
  EXPECT_TRUE(drain().empty());
  EXPECT_EQ(appearance_.checks, 0);
  // Then back on the grid: the next minute of server time refreshes.
  clock_.advance(Seconds(58));
  const auto rounds = drain();
  ASSERT_EQ(rounds.size(), 1u);
  EXPECT_EQ(rounds[0].kind, 'F');
  EXPECT_EQ(floor_mod(rounds[0].server_ms, 60'000), 5);
}

TEST_F(TitleTaskTest, AWakeUpLateAfterASuspendWithinTheMinuteWindowStillRefreshesFully) {
  start(test::ready_snapshot());
  clock_.suspend(Millis(59'700 + 1'400));  // overdue, waking 1.4 s past the minute
  const auto rounds = drain();
  ASSERT_EQ(rounds.size(), 1u);
  EXPECT_EQ(rounds[0].kind, 'F');
  EXPECT_EQ(floor_mod(rounds[0].server_ms, 60'000), 1'400);
}

// A timer started 20 s into a minute ticks from its first second, not from the next minute.
TEST_F(TitleTaskTest, AWakeUpAfterATimerStartsTicksAtTheNextSecond) {
  start(test::ready_snapshot());
  clock_.advance(Seconds(20));
  EXPECT_TRUE(drain().empty());
  set_snapshot([](Snapshot& s) {
    const Snapshot running = test::running_snapshot();
    s.phase = running.phase;
    s.running = running.running;
    s.settings.menu_bar_seconds = true;
  });
  woken_ = true;
  clock_.notify();
  clock_.wait_idle();
  clock_.advance(Seconds(3));
  const std::vector<Round> rounds = drain();
  ASSERT_EQ(rounds.size(), 3u);
  for (const Round& r : rounds) EXPECT_EQ(r.kind, 'T');
  // Just after whole seconds of server time.
  EXPECT_EQ(floor_mod(rounds[0].server_ms, 1000), 5);
}

TEST_F(TitleTaskTest, StopEndsTheLoopAtOnce) {
  start(test::ready_snapshot());
  thread_.request_stop();
  clock_.notify();
  thread_.join();
  EXPECT_TRUE(drain().empty());
}

}  // namespace
}  // namespace tq

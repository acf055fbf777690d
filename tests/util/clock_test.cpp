#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "util/scaled_clock.h"
#include "util/virtual_clock.h"

namespace tq {
namespace {

constexpr int64_t kStart = 1'714'557'600'000;  // 2024-05-01T10:00:00Z

TEST(VirtualClock, TimeMovesOnlyWhenAdvanced) {
  VirtualClock clock(kStart);
  EXPECT_EQ(clock.now_ms(), kStart);
  const MonoTime m0 = clock.mono_now();
  clock.advance(Millis(1500));
  EXPECT_EQ(clock.now_ms(), kStart + 1500);
  EXPECT_EQ(clock.mono_now() - m0, Millis(1500));
  clock.shift_wall(Seconds(-10));
  EXPECT_EQ(clock.now_ms(), kStart + 1500 - 10'000);
  EXPECT_EQ(clock.mono_now() - m0, Millis(1500));
}

TEST(VirtualClock, AdvanceWakesSleepersInDeadlineOrderAndWaitsForTheirWork) {
  VirtualClock clock(kStart);
  std::mutex m;
  std::vector<std::pair<int, int64_t>> woke;  // (sleeper, wall ms at wake)
  auto sleeper = [&](int id, Millis d) {
    return clock.spawn([&, id, d](std::stop_token st) {
      ASSERT_TRUE(clock.sleep_for(d, st));
      std::lock_guard lk(m);
      woke.emplace_back(id, clock.now_ms());
    });
  };
  auto a = sleeper(1, Millis(3000));
  auto b = sleeper(2, Millis(1000));
  auto c = sleeper(3, Millis(2000));
  clock.advance(Millis(2500));
  {
    std::lock_guard lk(m);
    ASSERT_EQ(woke.size(), 2u);
    EXPECT_EQ(woke[0], std::make_pair(2, kStart + 1000));
    EXPECT_EQ(woke[1], std::make_pair(3, kStart + 2000));
  }
  clock.advance(Millis(500));
  std::lock_guard lk(m);
  ASSERT_EQ(woke.size(), 3u);
  EXPECT_EQ(woke[2], std::make_pair(1, kStart + 3000));
}

TEST(VirtualClock, ChainedSleepsAllRunWithinOneAdvance) {
  VirtualClock clock(kStart);
  std::atomic<int> ticks = 0;
  auto t = clock.spawn([&](std::stop_token st) {
    while (clock.sleep_for(Seconds(10), st)) ++ticks;
  });
  clock.advance(Seconds(95));
  EXPECT_EQ(ticks, 9);
  t.request_stop();
}

TEST(VirtualClock, StopCutsASleepShort) {
  VirtualClock clock(kStart);
  std::atomic<int> result = -1;
  auto t = clock.spawn([&](std::stop_token st) { result = clock.sleep_for(Seconds(3600), st); });
  clock.wait_idle();
  t.request_stop();
  t.join();
  EXPECT_EQ(result, 0);
  EXPECT_EQ(clock.now_ms(), kStart);
}

TEST(VirtualClock, RunMovesTimeUntilTheWorkIsDone) {
  VirtualClock clock(kStart);
  clock.run([&] {
    clock.sleep_for(Seconds(1), {});
    clock.sleep_for(Seconds(2), {});
    clock.sleep_for(Seconds(4), {});
  });
  EXPECT_EQ(clock.now_ms(), kStart + 7000);
}

TEST(VirtualClock, SuspendWakesOverdueSleepersOnceAtTheNewTime) {
  VirtualClock clock(kStart);
  std::vector<int64_t> wakes;
  std::mutex m;
  auto t = clock.spawn([&](std::stop_token st) {
    while (clock.sleep_for(Seconds(60), st)) {
      std::lock_guard lk(m);
      wakes.push_back(clock.now_ms() - kStart);
    }
  });
  clock.suspend(std::chrono::hours(2));
  std::lock_guard lk(m);
  EXPECT_EQ(wakes, std::vector<int64_t>{7'200'000});
  t.request_stop();
}


// A follower (the development server beside tq-sim) must know the new time before any
// sleeper acts at it, at every step of an advance and after a suspend. It follows the
// time that passes, not this machine's wall clock.
TEST(VirtualClock, ObserverSeesEveryMoveBeforeTheSleepersWake) {
  VirtualClock clock(kStart);
  std::atomic<int64_t> followed = 0;
  std::vector<int64_t> moves;
  clock.on_move([&](int64_t ms) {
    followed = ms;
    moves.push_back(ms - kStart);
  });
  std::vector<int64_t> seen_at_wake;  // the follower's time when each sleeper woke
  auto t = clock.spawn([&](std::stop_token st) {
    while (clock.sleep_for(Seconds(10), st)) seen_at_wake.push_back(followed - kStart);
  });
  clock.advance(Seconds(25));
  EXPECT_EQ(seen_at_wake, (std::vector<int64_t>{10'000, 20'000}));
  clock.suspend(Seconds(40));
  clock.shift_wall(Seconds(-5));  // this machine's clock, not the time outside
  EXPECT_TRUE(clock.advance_to_next());
  EXPECT_EQ(clock.now_ms() - kStart, 70'000);
  EXPECT_EQ(seen_at_wake, (std::vector<int64_t>{10'000, 20'000, 65'000, 75'000}));
  EXPECT_EQ(moves, (std::vector<int64_t>{0, 10'000, 20'000, 25'000, 65'000, 75'000}));
  t.request_stop();
}
TEST(ClockMutex, AWaiterCountsAsIdleWhileTheHolderSleeps) {
  VirtualClock clock(kStart);
  ClockMutex mu(clock);
  std::vector<std::string> order;
  std::mutex m;
  auto note = [&](const std::string& s) {
    std::lock_guard lk(m);
    order.push_back(s + "@" + std::to_string(clock.now_ms() - kStart));
  };
  clock.run([&] {
    auto holder = clock.spawn([&](std::stop_token st) {
      std::lock_guard g(mu);
      note("holder");
      clock.sleep_for(Seconds(4), st);
      note("holder-done");
    });
    clock.sleep_for(Seconds(1), {});
    {
      std::lock_guard g(mu);
      note("waiter");
    }
  });
  EXPECT_EQ(order, (std::vector<std::string>{"holder@0", "holder-done@4000", "waiter@4000"}));
}

TEST(ClockWait, NotifyWakesAPredicateWaiterAndDeadlinesExpire) {
  VirtualClock clock(kStart);
  std::mutex m;
  bool flag = false;
  std::atomic<int> got = -1;
  auto t = clock.spawn([&](std::stop_token st) {
    got = clock.wait([&] { std::lock_guard lk(m); return flag; }, st, std::nullopt);
  });
  clock.advance(Seconds(100));  // no deadline: time passes, the waiter stays
  EXPECT_EQ(got, -1);
  {
    std::lock_guard lk(m);
    flag = true;
  }
  clock.notify();
  t.join();
  EXPECT_EQ(got, 1);

  std::atomic<int> timed = -1;
  auto u = clock.spawn([&](std::stop_token st) {
    timed = clock.wait([] { return false; }, st, clock.mono_now() + Seconds(5));
  });
  clock.advance(Seconds(5));
  u.join();
  EXPECT_EQ(timed, 0);
}

// The session tests' clock: thirty times the base clock's pace, for its time, its sleeps
// and its waits' deadlines alike.
TEST(ScaledClock, RunsScaleTimesFasterForTimeSleepsAndDeadlines) {
  VirtualClock base(kStart);
  ScaledClock clock(base, 30);
  const MonoTime m0 = clock.mono_now();
  EXPECT_EQ(clock.now_ms(), kStart);
  base.advance(Millis(1500));
  EXPECT_EQ(clock.now_ms(), kStart + 45'000);
  EXPECT_EQ(clock.mono_now() - m0, Seconds(45));

  std::atomic<int64_t> woke_at = 0;  // base ms since the start
  auto minute = clock.spawn([&](std::stop_token st) {
    if (clock.sleep_for(Seconds(60), st)) woke_at = base.now_ms() - kStart;
  });
  base.advance(Millis(1999));  // 59.97 s on the scaled clock: not yet
  EXPECT_EQ(woke_at, 0);
  base.advance(Millis(1));
  minute.join();
  EXPECT_EQ(woke_at, 3500);  // 1.5 s + 60 s / 30

  std::atomic<int> timed = -1;
  auto waiter = clock.spawn([&](std::stop_token st) {
    timed = clock.wait([] { return false; }, st, clock.mono_now() + Seconds(300));
  });
  base.advance(Millis(9999));
  EXPECT_EQ(timed, -1);
  base.advance(Millis(1));
  waiter.join();
  EXPECT_EQ(timed, 0);
}

}  // namespace
}  // namespace tq

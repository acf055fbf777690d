#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "util/periodic.h"
#include "util/virtual_clock.h"

namespace tq {
namespace {

constexpr int64_t kStart = 1'714'557'600'000;

// Records the second (relative to start) of every tick after the first, like the tasks do.
struct Ticker {
  Ticker(VirtualClock& clock, Nanos period, MissedTick missed, bool consume_first) {
    thread = clock.spawn([&, period, missed, consume_first](std::stop_token st) {
      PeriodicTimer timer(clock, period, missed);
      if (consume_first && !timer.tick(st)) return;
      while (timer.tick(st)) {
        std::lock_guard lk(m);
        at_ms.push_back(clock.now_ms() - kStart);
      }
    });
  }
  std::vector<int64_t> ticks() {
    std::lock_guard lk(m);
    return at_ms;
  }
  std::mutex m;
  std::vector<int64_t> at_ms;
  std::jthread thread;
};

TEST(PeriodicTimer, HeartbeatFirstWorkComes60sAfterStart) {
  VirtualClock clock(kStart);
  Ticker t(clock, Seconds(60), MissedTick::kDelay, /*consume_first=*/true);
  clock.advance(Seconds(59));
  EXPECT_TRUE(t.ticks().empty());
  clock.advance(Seconds(1));
  EXPECT_EQ(t.ticks(), std::vector<int64_t>{60'000});
  clock.advance(Seconds(60));
  EXPECT_EQ(t.ticks(), (std::vector<int64_t>{60'000, 120'000}));
}

TEST(PeriodicTimer, ActivityFirstTickIsImmediate) {
  VirtualClock clock(kStart);
  Ticker t(clock, Seconds(1), MissedTick::kSkip, /*consume_first=*/false);
  clock.advance(Millis(2500));
  EXPECT_EQ(t.ticks(), (std::vector<int64_t>{0, 1000, 2000}));
}

TEST(PeriodicTimer, HeartbeatAfterASuspendFiresOnceThenEvery60sFromThen) {
  VirtualClock clock(kStart);
  Ticker t(clock, Seconds(60), MissedTick::kDelay, true);
  clock.advance(Seconds(90));  // tick at 60; next due at 120
  clock.suspend(Seconds(3600) + Millis(250));  // wakes at 3690.25 s
  clock.advance(Seconds(60));
  EXPECT_EQ(t.ticks(), (std::vector<int64_t>{60'000, 3'690'250, 3'750'250}));
}

TEST(PeriodicTimer, ActivityAfterASuspendFiresOnceThenKeepsItsGrid) {
  VirtualClock clock(kStart);
  Ticker t(clock, Seconds(1), MissedTick::kSkip, false);
  clock.advance(Millis(1500));  // ticks at 0 and 1000
  clock.suspend(Millis(10'250));  // wakes at 11 750: one tick, then 12 000, 13 000
  clock.advance(Millis(1250));
  EXPECT_EQ(t.ticks(), (std::vector<int64_t>{0, 1000, 11'750, 12'000, 13'000}));
}

}  // namespace
}  // namespace tq

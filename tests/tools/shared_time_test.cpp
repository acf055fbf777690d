// The clock file tq-sim writes and tq-devserver follows.

#include <gtest/gtest.h>

#include "shared_time.h"
#include "support/test_support.h"
#include "util/virtual_clock.h"

namespace tq {
namespace {

constexpr int64_t kStart = 1'714'557'600'000;  // 2024-05-01T10:00:00Z

TEST(SharedTime, AFollowerSeesEveryMoveOfTheVirtualClockThroughTheFile) {
  test::TempDir dir;
  auto writer = SharedTime::open(dir / "clock");
  auto reader = SharedTime::open(dir / "clock");
  ASSERT_TRUE(writer.ok()) << writer.error();
  ASSERT_TRUE(reader.ok()) << reader.error();
  EXPECT_EQ(reader.value()->load(), 0);  // a new file: nobody wrote yet

  SharedTimeClock follower(std::move(reader.value()));
  VirtualClock clock(kStart);
  SharedTime* out = writer.value().get();
  clock.on_move([out](int64_t ms) { out->store(ms); });
  EXPECT_EQ(follower.now_ms(), kStart);

  std::vector<int64_t> followed_at_wake;
  auto t = clock.spawn([&](std::stop_token st) {
    while (clock.sleep_for(Seconds(60), st)) followed_at_wake.push_back(follower.now_ms() - kStart);
  });
  clock.advance(Seconds(150));
  EXPECT_EQ(follower.now_ms(), kStart + 150'000);
  EXPECT_EQ(followed_at_wake, (std::vector<int64_t>{60'000, 120'000}));
  t.request_stop();
  clock.on_move(nullptr);
}

TEST(SharedTime, KeepsWhatAnExistingFileHoldsAndRefusesAPathItCannotOpen) {
  test::TempDir dir;
  {
    auto first = SharedTime::open(dir / "clock");
    ASSERT_TRUE(first.ok());
    first.value()->store(kStart);
  }
  auto again = SharedTime::open(dir / "clock");
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again.value()->load(), kStart);

  test::write_text(dir / "short", "abc");  // too short to hold a time: extended
  auto extended = SharedTime::open(dir / "short");
  ASSERT_TRUE(extended.ok());
  extended.value()->store(42);
  EXPECT_EQ(extended.value()->load(), 42);

  auto missing = SharedTime::open(dir / "no" / "such" / "dir" / "clock");
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().find("clock"), std::string::npos);
}

}  // namespace
}  // namespace tq

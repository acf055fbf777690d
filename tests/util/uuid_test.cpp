#include <gtest/gtest.h>

#include <mutex>
#include <regex>
#include <set>
#include <thread>
#include <vector>

#include "util/uuid.h"

namespace tq {
namespace {

TEST(Uuid, Version4TextsAreWellFormedAndDistinct) {
  const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    const std::string u = new_uuid_v4();
    ASSERT_TRUE(std::regex_match(u, form)) << u;
    seen.insert(u);
  }
  EXPECT_EQ(seen.size(), 1000u);
}

TEST(Uuid, ThreadsStartingTogetherDrawDifferentKeys) {
  // Every heartbeat, start and stop may run on a fresh worker thread: a generator seeded
  // per thread from a small or shared seed would hand two of them the same key.
  std::mutex m;
  std::set<std::string> seen;
  std::vector<std::thread> threads;
  for (int t = 0; t < 64; ++t)
    threads.emplace_back([&] {
      std::vector<std::string> mine;
      for (int i = 0; i < 4; ++i) mine.push_back(new_uuid_v4());
      std::lock_guard lk(m);
      seen.insert(mine.begin(), mine.end());
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(seen.size(), 64u * 4u);
}

}  // namespace
}  // namespace tq

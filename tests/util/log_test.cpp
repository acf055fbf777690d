#include <gtest/gtest.h>

#include <regex>

#include "support/test_support.h"
#include "util/log.h"

namespace tq {
namespace {

TEST(Log, WritesTheAgentLineFormatInUtcForEachLevel) {
  test::TempDir dir;
  ASSERT_TRUE(log::init(dir / "logs"));
  log::info(log::kTracker, "hello {}", 1);
  log::warn(log::kAgent, "could not enable launch at login: {}", "denied");
  log::error(log::kAuth, "could not save session to keychain: {}", "locked");
  log::shutdown();
  const auto lines = test::read_lines(dir / "logs" / "agent.log");
  ASSERT_EQ(lines.size(), 3u);
  const std::regex prefix(R"(\[(\d{4})-(\d{2})-(\d{2})\] \[(\d{2}):(\d{2}):(\d{2})\] )");
  for (const auto& l : lines) EXPECT_TRUE(std::regex_search(l, prefix)) << l;
  EXPECT_EQ(lines[0].substr(24), "[INFO] [tq_agent::tracker] hello 1");
  EXPECT_EQ(lines[1].substr(24), "[WARN] [tq_agent] could not enable launch at login: denied");
  EXPECT_EQ(lines[2].substr(24), "[ERROR] [tq_agent::auth] could not save session to keychain: locked");

  // The date and time are UTC: compare with the current UTC time to within a minute.
  std::smatch m;
  ASSERT_TRUE(std::regex_search(lines[0], m, prefix));
  std::tm tm{};
  tm.tm_year = std::stoi(m[1]) - 1900;
  tm.tm_mon = std::stoi(m[2]) - 1;
  tm.tm_mday = std::stoi(m[3]);
  tm.tm_hour = std::stoi(m[4]);
  tm.tm_min = std::stoi(m[5]);
  tm.tm_sec = std::stoi(m[6]);
  EXPECT_LT(std::abs(timegm(&tm) - std::time(nullptr)), 60);
}

TEST(Log, SetsTheFileAsideBeyondTheSizeLimitAndKeepsAFew) {
  test::TempDir dir;
  ASSERT_TRUE(log::init(dir.path()));
  const std::string filler(1000, 'x');
  for (int i = 0; i < 5000; ++i) log::info(log::kAgent, "{} {}", i, filler);
  log::shutdown();
  const auto names = test::list_dir(dir.path());
  EXPECT_EQ(names, (std::vector<std::string>{"agent.1.log", "agent.2.log", "agent.3.log", "agent.log"}));
  for (const auto& n : names) EXPECT_LE(std::filesystem::file_size(dir / n), log::kMaxFileBytes);
  // The newest record is at the end of agent.log.
  const auto lines = test::read_lines(dir / "agent.log");
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines.back().find("] 4999 x"), std::string::npos);
}

TEST(Log, RecordsBeforeInitAreDropped) {
  log::shutdown();
  log::error(log::kAgent, "nowhere");  // must not crash
  test::TempDir dir;
  ASSERT_TRUE(log::init(dir.path()));
  log::shutdown();
  EXPECT_EQ(test::read_text(dir / "agent.log"), "");
}

}  // namespace
}  // namespace tq

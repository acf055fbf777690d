#include <gtest/gtest.h>

#include <random>

#include "support/crash_records.h"
#include "support/test_support.h"
#include "util/atomic_file.h"

namespace tq {
namespace {

TEST(AtomicFile, ReplacesCreatesDirectoriesAndLeavesNoTemporary) {
  test::TempDir dir;
  const auto path = dir / "a" / "b" / "data.json";
  ASSERT_TRUE(replace_file_atomically(path, "one"));
  ASSERT_TRUE(replace_file_atomically(path, "two"));
  EXPECT_EQ(read_file(path), "two");
  EXPECT_EQ(test::list_dir(path.parent_path()), std::vector<std::string>{"data.json"});
  EXPECT_EQ(temp_path_for(path).filename(), "data.json.tmp");
  EXPECT_FALSE(read_file(dir / "missing"));
}

// A writer process saving settings in a loop is killed at random moments; every time the
// file must load as the last completed save or the one in progress, never as a torn or
// empty file.
TEST(AtomicFile, SettingsSurviveBeingKilledMidSave) {
  test::TempDir dir;
  const auto path = dir / "settings.json";
  std::mt19937 rng(12345);
  for (int round = 0; round < 60; ++round) {
    const std::string printed = test::run_and_kill(TQ_CRASH_WRITER, {"settings", path.string()}, rng);
    const long last = test::last_number(printed);  // last completed save
    if (!std::filesystem::exists(path)) {
      ASSERT_EQ(last, -1) << "a completed save is gone";
      continue;
    }
    const Settings loaded = load_settings(path);
    // Each round restarts numbering at 0, so the file may also hold any save of an
    // earlier round; what matters is that it is a whole record the writer produced.
    ASSERT_NE(loaded, Settings::no_file_defaults()) << "torn or empty file in round " << round;
    const std::string email = loaded.email.value_or("");
    const long n = std::stol(email.substr(4));
    EXPECT_EQ(loaded, test::crash_settings_record(n));
    if (last >= 0) {
      EXPECT_TRUE(n == last || n == last + 1) << n << " after " << last;
    }
  }
}

}  // namespace
}  // namespace tq

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sched.h>

#include <algorithm>
#include <cstdio>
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
  std::uniform_int_distribution<int> saves(0, 40);
  std::uniform_int_distribution<int> yields(0, 3000);
  for (int round = 0; round < 60; ++round) {
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      dup2(out[1], STDOUT_FILENO);
      close(out[0]);
      execl(TQ_CRASH_WRITER, TQ_CRASH_WRITER, "settings", path.c_str(), nullptr);
      _exit(127);
    }
    close(out[1]);
    // Let the writer complete a random number of saves, then kill it a random number of
    // scheduler slices later, so the kill lands anywhere inside a save.
    const int target = saves(rng);
    std::string printed;
    char buf[4096];
    while (std::count(printed.begin(), printed.end(), '\n') < target) {
      const ssize_t n = read(out[0], buf, sizeof buf);
      if (n <= 0) break;
      printed.append(buf, static_cast<size_t>(n));
    }
    for (int i = yields(rng); i > 0; --i) sched_yield();
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) printed.append(buf, static_cast<size_t>(n));
    close(out[0]);

    long last = -1;  // last completed save
    for (size_t pos = 0, nl; (nl = printed.find('\n', pos)) != std::string::npos; pos = nl + 1)
      last = std::stol(printed.substr(pos, nl - pos));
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

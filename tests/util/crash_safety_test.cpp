// Every file the agent replaces, written by a process that is killed at random moments.
// After each kill the file must load as the last completed write or the one that was in
// progress: never torn, never empty, never gone once a write completed. A "<name>.tmp"
// left beside it by the kill is never taken for the file.
//
// TQ_CRASH_ROUNDS sets the number of kills per file (default 200, a few seconds each);
// run thousands by hand:
//   TQ_CRASH_ROUNDS=5000 ./build/default/tests/tq_tests --gtest_filter='*CrashSafety*'
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <ostream>
#include <random>

#include "queue/manual_queue.h"
#include "state/settings.h"
#include "support/crash_records.h"
#include "support/test_support.h"
#include "tracker/offline_buffer.h"
#include "util/atomic_file.h"

namespace tq {
namespace {

namespace fs = std::filesystem;

int crash_rounds() {
  if (const char* v = std::getenv("TQ_CRASH_ROUNDS")) {
    const int n = std::atoi(v);
    if (n > 0) return n;
  }
  return 200;
}

// One kind of file: how the writer names it, what its write n contains, and which write
// the agent's own loader finds in it (nothing when it loads as no write of the writer:
// torn, empty, damaged or missing).
struct FileKind {
  const char* mode;
  const char* file_name;
  std::string (*text_of_write)(long n);
  std::optional<long> (*held)(const fs::path& path);
};

void PrintTo(const FileKind& k, std::ostream* os) { *os << k.file_name; }

std::optional<long> settings_held(const fs::path& path) {
  const Settings s = load_settings(path);  // damaged or missing: the no-file defaults
  if (!s.email || s.email->rfind("user", 0) != 0) return std::nullopt;
  const long n = std::stol(s.email->substr(4));
  if (s != test::crash_settings_record(n)) return std::nullopt;
  return n;
}

std::optional<long> offline_held(const fs::path& path) {
  const std::optional<OfflineBuffer> b = load_offline_buffer(path);
  if (!b || b->entry_id != "e1" || b->stopped_at || b->heartbeats.empty()) return std::nullopt;
  for (size_t i = 0; i < b->heartbeats.size(); ++i)
    if (b->heartbeats[i] != test::crash_heartbeat(static_cast<long>(i))) return std::nullopt;
  return static_cast<long>(b->heartbeats.size()) - 1;
}

std::optional<long> queue_held(const fs::path& path) {
  const std::vector<QueuedEntry> entries = ManualQueue(path).copy();  // damaged or missing: empty
  if (entries.empty()) return std::nullopt;
  for (size_t i = 0; i < entries.size(); ++i)
    if (entries[i] != test::crash_queued_entry(static_cast<long>(i))) return std::nullopt;
  return static_cast<long>(entries.size()) - 1;
}

const FileKind kFiles[] = {
    {"settings", "settings.json", [](long n) { return serialize_settings(test::crash_settings_record(n)); },
     settings_held},
    {"offline", "offline_heartbeats.json",
     [](long n) {
       OfflineBuffer b{"e1", {}, {}, {}, {}, {}};
       for (long i = 0; i <= n; ++i) b.heartbeats.push_back(test::crash_heartbeat(i));
       return serialize_offline_buffer(b);
     },
     offline_held},
    {"queue", "manual_queue.json",
     [](long n) {
       std::vector<QueuedEntry> entries;
       for (long i = 0; i <= n; ++i) entries.push_back(test::crash_queued_entry(i));
       return serialize_manual_queue(entries);
     },
     queue_held},
};

class CrashSafety : public ::testing::TestWithParam<FileKind> {};

TEST_P(CrashSafety, EveryKillLeavesTheLastWriteOrTheOneInProgress) {
  const FileKind& kind = GetParam();
  test::TempDir dir(test::fast_temp_base());
  std::mt19937 rng(20240501);
  const int rounds = crash_rounds();
  int kills_mid_write = 0;     // a temporary file was left
  int kills_after_rename = 0;  // the write was complete but not yet reported
  // Kills must land inside writes, or the rounds prove nothing. Where a write is a small
  // part of the writer's cycle (a growing buffer serialised under the sanitizers), only
  // about one kill in a hundred does: rounds go on until one has, up to ten times as many.
  const bool must_land = rounds >= 100;
  int round = 0;
  for (; round < rounds || (must_land && kills_mid_write + kills_after_rename == 0 && round < 10 * rounds);
       ++round) {
    const fs::path path = dir / std::to_string(round) / kind.file_name;
    const fs::path tmp = temp_path_for(path);
    fs::create_directories(path.parent_path());
    // Every other round starts beside a half-written temporary file of an earlier crash:
    // the writer must write over it.
    if (round % 2 == 1) test::write_text(tmp, kind.text_of_write(5).substr(0, 40));

    const long last = test::last_number(test::run_and_kill(TQ_CRASH_WRITER, {kind.mode, path.string()}, rng));
    std::optional<long> held;
    if (!fs::exists(path)) {
      ASSERT_EQ(last, -1) << "write " << last << " completed, but " << kind.file_name << " is gone (round " << round << ")";
    } else {
      held = kind.held(path);
      ASSERT_TRUE(held) << "torn or empty " << kind.file_name << " in round " << round << ": "
                        << test::read_text(path).substr(0, 120);
      ASSERT_TRUE(*held == last || *held == last + 1) << kind.file_name << " holds write " << *held
                                                      << " after write " << last << " completed";
    }

    if (fs::exists(tmp) && !(round % 2 == 1 && last == -1)) ++kills_mid_write;
    if (held && *held == last + 1) ++kills_after_rename;
    // Whatever the kill left as the temporary file, even a complete and newer record, the
    // agent reads the file alone.
    test::write_text(tmp, kind.text_of_write(last + 7));
    EXPECT_EQ(kind.held(path), held) << "the temporary file was read in round " << round;
    fs::remove_all(path.parent_path());
  }
  if (must_land) {
    EXPECT_GT(kills_mid_write + kills_after_rename, 0);
  }
  RecordProperty("kills_mid_write", kills_mid_write);
  RecordProperty("kills_after_rename", kills_after_rename);
  std::printf("%s: %d kills, %d mid-write, %d after the rename\n", kind.file_name, round, kills_mid_write,
              kills_after_rename);
}

INSTANTIATE_TEST_SUITE_P(AgentFiles, CrashSafety, ::testing::ValuesIn(kFiles),
                         [](const ::testing::TestParamInfo<FileKind>& info) { return std::string(info.param.mode); });

}  // namespace
}  // namespace tq

// Rewrites one of the agent's files in a loop until it is killed, printing the number of
// each completed write on standard output. The crash tests kill it at random moments and
// check that the file holds the last completed write or the one in progress.
//
//   tq_crash_writer settings|offline|queue PATH
//
// settings: write n saves crash_settings_record(n).
// offline:  write n stores a buffer of crash_heartbeat(0..n), growing as while offline.
// queue:    write n pushes crash_queued_entry(n) onto the manual queue at PATH (which must
//           not exist at start), so it holds entries 0..n.
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "support/crash_records.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: tq_crash_writer settings|offline|queue PATH\n");
    return 2;
  }
  const std::string mode = argv[1];
  const std::filesystem::path path = argv[2];
  if (mode != "settings" && mode != "offline" && mode != "queue") {
    std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
    return 2;
  }
  tq::OfflineBuffer buffer{"e1", {}, {}, {}, {}, {}};
  std::optional<tq::ManualQueue> queue;
  if (mode == "queue") queue.emplace(path);
  for (long n = 0;; ++n) {
    if (mode == "settings") {
      tq::save_settings(tq::test::crash_settings_record(n), path);
    } else if (mode == "offline") {
      buffer.heartbeats.push_back(tq::test::crash_heartbeat(n));
      tq::store_offline_buffer(path, buffer);
    } else {
      queue->push(tq::test::crash_queued_entry(n));
    }
    std::printf("%ld\n", n);
    std::fflush(stdout);
  }
}

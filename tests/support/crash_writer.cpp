// Rewrites one of the agent's files in a loop until it is killed, printing the number of
// each completed write on standard output. The crash tests kill it at random moments and
// check that the file holds the last completed write or the one in progress.
//
//   tq_crash_writer settings|offline PATH
#include <cstdio>
#include <cstring>
#include <string>

#include "support/crash_records.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: tq_crash_writer settings PATH\n");
    return 2;
  }
  const std::string mode = argv[1];
  const std::filesystem::path path = argv[2];
  for (long n = 0;; ++n) {
    if (mode == "settings") {
      tq::save_settings(tq::test::crash_settings_record(n), path);
    } else if (mode == "offline") {
      // A buffer growing by one heartbeat a tick, as while offline.
      static tq::OfflineBuffer buffer{"e1", {}, {}};
      buffer.heartbeats.push_back(tq::test::crash_heartbeat(n));
      tq::store_offline_buffer(path, buffer);
    } else {
      std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
      return 2;
    }
    std::printf("%ld\n", n);
    std::fflush(stdout);
  }
}

// Rewrites one of the agent's files in a loop until it is killed, printing the number of
// each completed write on standard output. The crash tests kill it at random moments and
// check that the file holds the last completed write or the one in progress.
//
//   tq_crash_writer settings PATH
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
    } else {
      std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
      return 2;
    }
    std::printf("%ld\n", n);
    std::fflush(stdout);
  }
}

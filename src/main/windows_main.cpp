// tessaro-dorvik-windows: the agent's windows, started by the agent when one is asked for,
// with its end of their private channel ("--channel-fd N"). Not meant to be run by hand.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "backend/linux/window_process.h"

int main(int argc, char** argv) {
  if (argc != 3 || std::strcmp(argv[1], "--channel-fd") != 0) {
    std::fprintf(stderr, "tessaro-dorvik-windows is started by tessaro-dorvik\n");
    return 2;
  }
  char* end = nullptr;
  const long fd = std::strtol(argv[2], &end, 10);
  if (end == argv[2] || *end != '\0' || fd < 3 || fd > 1024) {
    std::fprintf(stderr, "tessaro-dorvik-windows: bad channel fd %s\n", argv[2]);
    return 2;
  }
  return tq::run_window_process(static_cast<int>(fd));
}

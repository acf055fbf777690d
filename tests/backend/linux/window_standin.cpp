// A stand-in for the window program, started by the core's real launcher: it writes the
// bytes of the file TQ_STANDIN_MESSAGES names on its channel (fd 3), as they are, then
// reads until the channel ends, as the real one does.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

int main() {
  constexpr int kChannel = 3;
  const char* path = std::getenv("TQ_STANDIN_MESSAGES");
  if (path == nullptr) return 2;
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (std::size_t at = 0; at < bytes.size();) {
    const ssize_t n = write(kChannel, bytes.data() + at, bytes.size() - at);
    if (n <= 0) return 1;
    at += static_cast<std::size_t>(n);
  }
  char buffer[4096];
  while (read(kChannel, buffer, sizeof buffer) > 0) {
  }
  return 0;
}

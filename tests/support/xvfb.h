#pragma once
// A private X server (Xvfb) for tests of the X11 backend, and a way to run X clients
// (xdotool, xprop, xmessage) against it.

#include <sys/types.h>

#include <string>
#include <vector>

namespace tq::test {

class XvfbServer {
 public:
  // Starts Xvfb on the first free display number; ok() tells whether it came up.
  XvfbServer();
  ~XvfbServer() { stop(); }
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;

  bool ok() const { return pid_ > 0 && !display_.empty(); }
  const std::string& display() const { return display_; }  // ":N"

  struct Output {
    int status = -1;  // exit status, or -1 when it did not exit normally
    std::string out;  // standard output
  };
  // Runs `argv` with DISPLAY pointing at this server and waits for it.
  Output run(const std::vector<std::string>& argv) const;
  // Starts `argv` with DISPLAY pointing at this server, without waiting.
  pid_t start(const std::vector<std::string>& argv) const;
  // Terminates the server and reaps it; its clients see the connection close.
  void stop();

 private:
  pid_t pid_ = -1;
  std::string display_;
};

// A display name that no server on this machine answers.
std::string unused_display();

// Sends SIGTERM to a process started with XvfbServer::start and reaps it.
void stop_process(pid_t pid);

}  // namespace tq::test

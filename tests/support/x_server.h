#pragma once
// A private X server for tests of the X11 backend, and a client that paints known
// content on it and defines monitors.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

extern char** environ;

namespace tq::test {

// A private Xvfb with one screen of the given size, on a free display number.
class Xvfb {
 public:
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;
  explicit Xvfb(const std::string& geometry) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], fds[1]);  // keeps it open in the child
    std::vector<std::string> args{"Xvfb", "-displayfd", std::to_string(fds[1]), "-nolisten", "tcp", "-noreset",
                                  "-screen", "0", geometry};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    while (pid_ > 0 && number.find('\n') == std::string::npos && poll(&p, 1, 20'000) == 1) {
      char buf[16];
      const ssize_t n = read(fds[0], buf, sizeof buf);
      if (n <= 0) break;
      number.append(buf, std::size_t(n));
    }
    ::close(fds[0]);
    if (const auto end = number.find('\n'); end != std::string::npos && end > 0) name_ = ":" + number.substr(0, end);
  }
  ~Xvfb() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& name() const { return name_; }

 private:
  pid_t pid_ = -1;
  std::string name_;
};

// The test's own client: draws on the root window and defines monitors. Monitors that a
// client defines live as long as its connection, so it stays open during the test.
struct Painter {
  Painter(const Painter&) = delete;
  Painter& operator=(const Painter&) = delete;
  explicit Painter(const std::string& name) : dpy(XOpenDisplay(name.c_str())) {}
  ~Painter() {
    if (dpy) XCloseDisplay(dpy);
  }
  void fill(int x, int y, unsigned w, unsigned h, unsigned long rgb) {
    GC gc = XCreateGC(dpy, DefaultRootWindow(dpy), 0, nullptr);
    XSetForeground(dpy, gc, rgb);
    XFillRectangle(dpy, DefaultRootWindow(dpy), gc, x, y, w, h);
    XFreeGC(dpy, gc);
    XSync(dpy, False);
  }
  void monitor(const char* name, int x, int y, int w, int h, bool with_output) {
    XRRMonitorInfo* m = XRRAllocateMonitor(dpy, with_output ? 1 : 0);
    m->name = XInternAtom(dpy, name, False);
    m->x = x;
    m->y = y;
    m->width = w;
    m->height = h;
    m->mwidth = w / 4;
    m->mheight = h / 4;
    if (with_output) {
      // Claiming the server's one output replaces its automatic whole-screen monitor.
      XRRScreenResources* res = XRRGetScreenResources(dpy, DefaultRootWindow(dpy));
      m->outputs[0] = res->outputs[0];
      XRRFreeScreenResources(res);
    }
    XRRSetMonitor(dpy, DefaultRootWindow(dpy), m);
    XRRFreeMonitors(m);
    XSync(dpy, False);
  }
  ::Display* dpy;
};

}  // namespace tq::test

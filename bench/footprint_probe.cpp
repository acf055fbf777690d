// tq-footprint-probe: the measuring hand of bench/footprint.sh. It does what a panel and a
// person do to the agent, over D-Bus and X, and prints how long each took:
//   launch PROGRAM OUT    starts the agent (its output to the file OUT), prints "pid N" and "registered_ms T" (from the
//                         launch to the watcher announcing its status item)
//   start-timer LABEL     waits for the menu entry LABEL (the agent signed in) and clicks it
//   popover               clicks the item (Activate at the panel's corner), prints
//                         "mapped_ms T" (the popover is on the screen) and "drawn_ms T"
//                         (its page painted), then clicks again and waits until it is gone
// It runs inside the benchmark's session (Xvfb, a session bus, a real panel).

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "backend/linux/session_support.h"
#include "backend/linux/status_item_client.h"

extern char** environ;

namespace {

using namespace tq::session;
using Steady = std::chrono::steady_clock;

double ms_since(Steady::time_point t0) {
  return std::chrono::duration<double, std::milli>(Steady::now() - t0).count();
}

// The agent's main item: "org.kde.StatusNotifierItem-PID-1".
std::string find_item() {
  std::string item;
  spin_until([&] {
    GVariant* names = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ListNames", nullptr);
    if (names == nullptr) return false;
    GVariantIter* it = nullptr;
    g_variant_get(names, "(as)", &it);
    for (const char* n = nullptr; g_variant_iter_loop(it, "&s", &n);) {
      const std::string s(n);
      if (s.rfind("org.kde.StatusNotifierItem-", 0) == 0 && s.size() > 2 && s.compare(s.size() - 2, 2, "-1") == 0)
        item = s;
    }
    g_variant_iter_free(it);
    g_variant_unref(names);
    return !item.empty();
  });
  return item;
}

int launch(const char* program, const char* output) {
  struct Seen {
    std::string service;
  } seen;
  const guint sub = g_dbus_connection_signal_subscribe(
      session_bus(), nullptr, "org.kde.StatusNotifierWatcher", "StatusNotifierItemRegistered", nullptr, nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* params, gpointer data) {
        const char* s = nullptr;
        g_variant_get(params, "(&s)", &s);
        static_cast<Seen*>(data)->service = s;
      },
      &seen, nullptr);
  char* argv[] = {const_cast<char*>(program), nullptr};
  pid_t pid = 0;
  const auto t0 = Steady::now();
  // The agent's output goes to a file: a pipe shared with the caller would keep the
  // caller's read open for as long as the agent runs.
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 1, output, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&files, 1, 2);
  const int spawned = posix_spawn(&pid, program, &files, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&files);
  if (spawned != 0) {
    std::perror("posix_spawn");
    return 1;
  }
  const bool ok = spin_until([&] { return !seen.service.empty(); }, std::chrono::seconds(30));
  const double ms = ms_since(t0);
  g_dbus_connection_signal_unsubscribe(session_bus(), sub);
  std::printf("pid %d\n", pid);
  if (!ok) {
    std::printf("registered_ms none\n");
    return 1;
  }
  std::printf("registered_ms %.0f\n", ms);
  return 0;
}

int start_timer(const std::string& label) {
  const std::string item = find_item();
  if (item.empty()) return 1;
  Entry menu;
  if (!spin_until([&] {
        menu = menu_layout(item);
        return find_label(menu, label) != nullptr || find_label(menu, "★ " + label) != nullptr;
      }, std::chrono::seconds(60))) {
    std::fprintf(stderr, "no menu entry %s\n", label.c_str());
    return 1;
  }
  return click(item, menu, find_label(menu, label) ? label : "★ " + label) ? 0 : 1;
}

// Waits for X events on the root's children until `done` says so or 20 s pass.
template <typename Done>
bool wait_x(Display* dpy, Done done) {
  const auto deadline = Steady::now() + std::chrono::seconds(20);
  while (Steady::now() < deadline) {
    while (XPending(dpy) > 0) {
      XEvent e;
      XNextEvent(dpy, &e);
      if (done(e)) return true;
    }
    fd_set fds;
    FD_ZERO(&fds);
    FD_SET(ConnectionNumber(dpy), &fds);
    timeval tv{0, 2000};
    select(ConnectionNumber(dpy) + 1, &fds, nullptr, nullptr, &tv);
  }
  return false;
}

// More than a handful of colours: the page drew more than its background.
bool painted(Display* dpy, Window w) {
  XWindowAttributes a;
  if (!XGetWindowAttributes(dpy, w, &a) || a.map_state != IsViewable) return false;
  XImage* img = XGetImage(dpy, w, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
  if (img == nullptr) return false;
  std::set<unsigned long> colours;
  for (int y = 0; y < a.height && colours.size() < 16; y += 3)
    for (int x = 0; x < a.width && colours.size() < 16; x += 3) colours.insert(XGetPixel(img, x, y));
  const unsigned long corner = XGetPixel(img, 2, 2);
  XDestroyImage(img);
  // The page's background at the corner too: what the screen showed there before the window
  // came can have as many colours.
  return colours.size() >= 16 && (corner == 0xffffff || corner == 0x0a0a0a);
}

int popover() {
  const std::string item = find_item();
  if (item.empty()) return 1;
  Display* dpy = XOpenDisplay(nullptr);
  if (dpy == nullptr) return 1;
  XSelectInput(dpy, DefaultRootWindow(dpy), SubstructureNotifyMask);
  XSync(dpy, False);
  const auto t0 = Steady::now();
  // Where xfce4-panel's tray sits in the benchmark's layout: the top right corner.
  g_dbus_connection_call(session_bus(), item.c_str(), kItemPath.c_str(), kItemIface.c_str(), "Activate",
                         g_variant_new("(ii)", 1260, 16), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr,
                         nullptr);
  g_dbus_connection_flush_sync(session_bus(), nullptr, nullptr);
  Window shown = 0;
  const bool mapped = wait_x(dpy, [&](const XEvent& e) {
    if (e.type != MapNotify) return false;
    XWindowAttributes a;
    if (!XGetWindowAttributes(dpy, e.xmap.window, &a) || a.width != 320 || a.height != 500) return false;
    shown = e.xmap.window;
    return true;
  });
  if (!mapped) {
    std::printf("mapped_ms none\n");
    return 1;
  }
  std::printf("mapped_ms %.0f\n", ms_since(t0));
  const auto deadline = Steady::now() + std::chrono::seconds(20);
  bool drawn = false;
  while (!(drawn = painted(dpy, shown)) && Steady::now() < deadline) usleep(2000);
  if (drawn) std::printf("drawn_ms %.0f\n", ms_since(t0));
  else std::printf("drawn_ms none\n");
  std::fflush(stdout);
  // A second click closes it.
  call(item, kItemPath, kItemIface, "Activate", g_variant_new("(ii)", 1260, 16));
  const bool gone = wait_x(dpy, [&](const XEvent& e) {
    return (e.type == UnmapNotify && e.xunmap.window == shown) ||
           (e.type == DestroyNotify && e.xdestroywindow.window == shown);
  });
  XCloseDisplay(dpy);
  return gone ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  setvbuf(stdout, nullptr, _IOLBF, 0);
  const std::string what = argc > 1 ? argv[1] : "";
  if (what == "launch" && argc == 4) return launch(argv[2], argv[3]);
  if (what == "start-timer" && argc == 3) return start_timer(argv[2]);
  if (what == "popover" && argc == 2) return popover();
  std::fprintf(stderr, "usage: tq-footprint-probe launch PROGRAM OUTPUT | start-timer LABEL | popover\n");
  return 2;
}

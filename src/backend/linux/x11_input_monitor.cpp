#include "backend/linux/x11_input_monitor.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/scrnsaver.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "util/log.h"
#include "util/utf8.h"

namespace tq {
namespace {

// --- Xlib error handling -------------------------------------------------------------
// Xlib's handlers are process-wide and by default end the process. Errors on our own
// connections (a window that vanished between two requests, a server that went away) are
// expected here and must not; errors on anyone else's connection go to whoever handled
// them before.

std::mutex g_displays_m;
std::vector<Display*> g_displays;  // GUARDED_BY(g_displays_m)
XErrorHandler g_previous_error = nullptr;
XIOErrorHandler g_previous_io_error = nullptr;

bool is_ours(Display* d) {
  std::lock_guard lk(g_displays_m);
  return std::find(g_displays.begin(), g_displays.end(), d) != g_displays.end();
}

int on_error(Display* d, XErrorEvent* e) {
  if (is_ours(d)) return 0;
  return g_previous_error ? g_previous_error(d, e) : 0;
}

int on_io_error(Display* d) {
  if (is_ours(d)) return 0;  // the exit handler below marks the connection dead
  return g_previous_io_error ? g_previous_io_error(d) : 0;
}

// Called instead of exit() when one of our connections breaks. Xlib takes the display's
// user lock for the exit it expects and never gives it back; release it, or closing the
// connection later from another thread waits forever.
void on_io_error_exit(Display* d, void* dead_flag) {
  static_cast<std::atomic<bool>*>(dead_flag)->store(true);
  XUnlockDisplay(d);
}

Display* open_ours(const std::optional<std::string>& name, std::atomic<bool>& dead_flag) {
  static std::once_flag installed;
  std::call_once(installed, [] {
    g_previous_error = XSetErrorHandler(on_error);
    g_previous_io_error = XSetIOErrorHandler(on_io_error);
  });
  Display* d = XOpenDisplay(name ? name->c_str() : nullptr);
  if (!d) return nullptr;
  XSetIOErrorExitHandler(d, on_io_error_exit, &dead_flag);
  std::lock_guard lk(g_displays_m);
  g_displays.push_back(d);
  return d;
}

void close_ours(Display* d) {
  if (!d) return;
  XCloseDisplay(d);
  std::lock_guard lk(g_displays_m);
  g_displays.erase(std::remove(g_displays.begin(), g_displays.end(), d), g_displays.end());
}

}  // namespace

struct X11InputMonitor::Impl {
  ~Impl();
  bool open(const std::optional<std::string>& name);
  void read_events();
  void count(const XIRawEvent& raw, int evtype);
  std::optional<unsigned long> card32_property(Window w, Atom property);
  std::string process_name(Window w);

  // Fixed after open().
  Display* events = nullptr;  // read by the reader thread only
  Display* query = nullptr;   // GUARDED_BY(query_m)
  Window root = 0;
  Window sync_window = 0;
  int xi_opcode = -1;
  Atom net_active_window = 0, net_wm_pid = 0, sync_atom = 0;
  XScreenSaverInfo* saver = nullptr;
  std::string hostname;
  int wake_fd = -1;
  bool usable = false;

  std::mutex query_m;
  uint64_t syncs_sent = 0;  // GUARDED_BY(query_m)

  std::atomic<bool> events_dead{false};
  std::atomic<bool> query_dead{false};
  std::atomic<bool> stopping{false};
  std::atomic<uint32_t> keys{0}, left{0}, right{0}, other{0}, scrolls{0}, moves{0};
  // When the reader last saw input (steady clock): the idle time, without a round trip.
  // Seeded from XScreenSaver's idle time at the start, when the server has it.
  std::atomic<int64_t> last_input_ns{0};

  std::mutex sync_m;
  std::condition_variable sync_cv;
  uint64_t syncs_seen = 0;  // GUARDED_BY(sync_m)

  std::thread reader;
};

namespace {
int64_t steady_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
}  // namespace

bool X11InputMonitor::Impl::open(const std::optional<std::string>& name) {
  const std::string shown = name ? *name : "(default)";
  events = open_ours(name, events_dead);
  query = events ? open_ours(name, query_dead) : nullptr;
  if (!events || !query) {
    log::warn(log::kTracker,
              "no X display {} reachable: input counts, idle time and the front app are not available",
              shown);
    return false;
  }
  int op = 0, ev = 0, err = 0;
  if (XQueryExtension(query, "XWAYLAND", &op, &ev, &err)) {
    log::warn(log::kTracker,
              "X display {} is XWayland, which cannot see global input: input counts, idle time "
              "and the front app are not available",
              shown);
    return false;
  }

  root = DefaultRootWindow(query);
  net_active_window = XInternAtom(query, "_NET_ACTIVE_WINDOW", False);
  net_wm_pid = XInternAtom(query, "_NET_WM_PID", False);
  sync_atom = XInternAtom(query, "_TQ_INPUT_SYNC", False);
  if (XScreenSaverQueryExtension(query, &ev, &err)) saver = XScreenSaverAllocInfo();

  char host[256] = {};
  if (gethostname(host, sizeof host - 1) == 0) hostname = host;

  // The reader's own window receives the property changes that mark sync points.
  XSetWindowAttributes attrs{};
  attrs.event_mask = PropertyChangeMask;
  sync_window = XCreateWindow(events, DefaultRootWindow(events), -1, -1, 1, 1, 0, CopyFromParent,
                              InputOnly, CopyFromParent, CWEventMask, &attrs);

  int major = 2, minor = 2;
  if (XQueryExtension(events, "XInputExtension", &xi_opcode, &ev, &err) &&
      XIQueryVersion(events, &major, &minor) == Success) {
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawKeyPress);
    XISetMask(bits, XI_RawButtonPress);
    XISetMask(bits, XI_RawMotion);
    // Touches count nothing, but they are input: the idle time ends with them. A server
    // before XInput 2.2 would refuse the whole mask for them.
    if (major > 2 || minor >= 2) {
      XISetMask(bits, XI_RawTouchBegin);
      XISetMask(bits, XI_RawTouchUpdate);
    }
    XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
    XISelectEvents(events, DefaultRootWindow(events), &mask, 1);
  } else {
    xi_opcode = -1;
    log::warn(log::kTracker, "X display {} has no XInput 2: input counts are not available", shown);
  }
  XSync(events, False);
  if (events_dead || query_dead) return false;

  wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd < 0) return false;
  last_input_ns = steady_ns();
  if (saver && XScreenSaverQueryInfo(query, root, saver) && !query_dead)
    last_input_ns = steady_ns() - static_cast<int64_t>(saver->idle) * 1'000'000;
  reader = std::thread([this] { read_events(); });
  return true;
}

X11InputMonitor::Impl::~Impl() {
  if (reader.joinable()) {
    stopping = true;
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(wake_fd, &one, sizeof one);
    reader.join();
  }
  if (wake_fd >= 0) ::close(wake_fd);
  if (saver) XFree(saver);
  close_ours(query);
  close_ours(events);
}

void X11InputMonitor::Impl::count(const XIRawEvent& raw, int evtype) {
  constexpr auto relaxed = std::memory_order_relaxed;
  switch (evtype) {
    case XI_RawKeyPress: keys.fetch_add(1, relaxed); break;
    case XI_RawMotion: moves.fetch_add(1, relaxed); break;
    case XI_RawTouchBegin:
    case XI_RawTouchUpdate: break;
    case XI_RawButtonPress:
      // Buttons 4 to 7 are the wheel's four directions, not clicks.
      if (raw.detail == 1) left.fetch_add(1, relaxed);
      else if (raw.detail == 3) right.fetch_add(1, relaxed);
      else if (raw.detail >= 4 && raw.detail <= 7) scrolls.fetch_add(1, relaxed);
      else other.fetch_add(1, relaxed);
      break;
    default: return;
  }
  last_input_ns.store(steady_ns(), relaxed);
}

void X11InputMonitor::Impl::read_events() {
  pollfd fds[2] = {{ConnectionNumber(events), POLLIN, 0}, {wake_fd, POLLIN, 0}};
  while (!stopping) {
    while (!stopping && !events_dead && XPending(events) > 0) {
      XEvent e;
      XNextEvent(events, &e);
      if (e.type == GenericEvent && e.xcookie.extension == xi_opcode) {
        if (XGetEventData(events, &e.xcookie)) {
          count(*static_cast<const XIRawEvent*>(e.xcookie.data), e.xcookie.evtype);
          XFreeEventData(events, &e.xcookie);
        }
      } else if (e.type == PropertyNotify && e.xproperty.window == sync_window &&
                 e.xproperty.atom == sync_atom) {
        {
          std::lock_guard lk(sync_m);
          ++syncs_seen;
        }
        sync_cv.notify_all();
      }
    }
    if (events_dead) break;
    if (poll(fds, 2, -1) < 0 && errno != EINTR) break;
    if (fds[1].revents & POLLIN) {
      uint64_t drained = 0;
      [[maybe_unused]] ssize_t n = read(wake_fd, &drained, sizeof drained);
    }
    // A hung-up connection with nothing left to read: XPending above reports it as an
    // I/O error on the next pass; this guards against a server that never does.
    if ((fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) && !(fds[0].revents & POLLIN)) {
      events_dead = true;
      break;
    }
  }
  if (events_dead && !stopping)
    log::warn(log::kTracker, "lost the X display: input is no longer counted");
  {
    std::lock_guard lk(sync_m);
  }
  sync_cv.notify_all();
}

std::optional<unsigned long> X11InputMonitor::Impl::card32_property(Window w, Atom property) {
  Atom type = None;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  std::optional<unsigned long> value;
  if (XGetWindowProperty(query, w, property, 0, 1, False, AnyPropertyType, &type, &format, &items,
                         &after, &data) == Success &&
      data && format == 32 && items >= 1) {
    value = reinterpret_cast<const unsigned long*>(data)[0];  // format 32 comes as longs
  }
  if (data) XFree(data);
  return value;
}

std::string X11InputMonitor::Impl::process_name(Window w) {
  // A process id only means something on this machine.
  XTextProperty machine{};
  if (XGetWMClientMachine(query, w, &machine)) {
    const std::string owner(reinterpret_cast<const char*>(machine.value), machine.nitems);
    XFree(machine.value);
    if (owner != hostname) return {};
  }
  const auto pid = card32_property(w, net_wm_pid);
  if (!pid || *pid == 0 || *pid > 0x7FFFFFFF) return {};
  std::ifstream comm("/proc/" + std::to_string(*pid) + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

X11InputMonitor::X11InputMonitor(const std::optional<std::string>& display_name)
    : impl_(std::make_unique<Impl>()) {
  impl_->usable = impl_->open(display_name);
}

X11InputMonitor::~X11InputMonitor() = default;

bool X11InputMonitor::available() const { return impl_->usable && !impl_->events_dead; }

InputCounters X11InputMonitor::counters() {
  constexpr auto relaxed = std::memory_order_relaxed;
  const Impl& i = *impl_;
  return InputCounters{i.keys.load(relaxed),  i.left.load(relaxed),    i.right.load(relaxed),
                       i.other.load(relaxed), i.scrolls.load(relaxed), i.moves.load(relaxed)};
}

std::optional<double> X11InputMonitor::seconds_since_last_input() {
  Impl& i = *impl_;
  if (!i.usable || i.events_dead || i.query_dead) return std::nullopt;
  // Asked every second: with XInput 2 the reader's clock answers, as a round trip to the
  // server would wake this thread twice a second for nothing while the user is away.
  if (i.xi_opcode < 0 && i.saver) {
    std::lock_guard lk(i.query_m);
    if (i.query_dead) return std::nullopt;
    if (XScreenSaverQueryInfo(i.query, i.root, i.saver) && !i.query_dead)
      return static_cast<double>(i.saver->idle) / 1000.0;
    return std::nullopt;
  }
  return static_cast<double>(steady_ns() - i.last_input_ns.load(std::memory_order_relaxed)) / 1e9;
}

std::optional<std::string> X11InputMonitor::front_app() {
  Impl& i = *impl_;
  if (!i.usable) return std::nullopt;
  std::lock_guard lk(i.query_m);
  if (i.query_dead) return std::nullopt;
  const auto active = i.card32_property(i.root, i.net_active_window);
  if (!active || *active == 0) return std::nullopt;
  const Window w = static_cast<Window>(*active);

  // The window class is the application's identity on X (what desktop files match); the
  // process name stands in for windows that carry none.
  std::string name;
  XClassHint hint{};
  if (XGetClassHint(i.query, w, &hint)) {
    if (hint.res_class) name = hint.res_class;
    if (trim_blank(name).empty() && hint.res_name) name = hint.res_name;
    if (hint.res_class) XFree(hint.res_class);
    if (hint.res_name) XFree(hint.res_name);
  }
  if (trim_blank(name).empty()) name = i.process_name(w);
  // Class texts are Latin-1 by old convention, UTF-8 in practice; process names are any
  // bytes. What leaves here ends up in JSON, so it must be valid UTF-8.
  name = trim_blank(utf8_lossy(name));
  if (name.empty() || i.query_dead) return std::nullopt;
  return name;
}

bool X11InputMonitor::sync(std::chrono::milliseconds timeout) {
  Impl& i = *impl_;
  if (!available()) return false;
  uint64_t target = 0;
  {
    std::lock_guard lk(i.query_m);
    if (i.query_dead) return false;
    target = ++i.syncs_sent;
    const unsigned long value = static_cast<unsigned long>(target);
    XChangeProperty(i.query, i.sync_window, i.sync_atom, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&value), 1);
    XSync(i.query, False);
  }
  std::unique_lock lk(i.sync_m);
  return i.sync_cv.wait_for(lk, timeout, [&] { return i.syncs_seen >= target || i.events_dead; }) &&
         !i.events_dead;
}

}  // namespace tq

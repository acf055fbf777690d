#include "backend/linux/wayland_input_monitor.h"

#include <gio/gio.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "ext-idle-notify-v1-client-protocol.h"
#include "kde-idle-client-protocol.h"
#include "util/utf8.h"
#include "wlr-foreign-toplevel-management-unstable-v1-client-protocol.h"

namespace tq {

using IdleSource = WaylandInputMonitor::IdleSource;

std::string_view idle_source_name(IdleSource source) {
  switch (source) {
    case IdleSource::kExtIdleNotify: return "ext-idle-notify-v1";
    case IdleSource::kKdeIdle: return "org_kde_kwin_idle";
    case IdleSource::kMutterIdleMonitor: return "org.gnome.Mutter.IdleMonitor";
    case IdleSource::kScreenSaver: return "org.freedesktop.ScreenSaver";
    case IdleSource::kNone: break;
  }
  return "nothing";
}

namespace {

struct BusIdle {
  const char* name;
  const char* path;
  const char* interface;
  const char* method;
  const char* reply;
};
// Both answer milliseconds: Mutter by its definition, KDE's ScreenSaver service (the one
// that implements GetSessionIdleTime) by its implementation.
constexpr BusIdle kMutterBus{"org.gnome.Mutter.IdleMonitor", "/org/gnome/Mutter/IdleMonitor/Core",
                             "org.gnome.Mutter.IdleMonitor", "GetIdletime", "(t)"};
constexpr BusIdle kScreenSaverBus{"org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                                  "org.freedesktop.ScreenSaver", "GetSessionIdleTime", "(u)"};

}  // namespace

struct WaylandInputMonitor::Impl {
  Impl(Clock& c, Options o) : clock(c), options(std::move(o)) {}
  ~Impl();

  void connect();
  void choose_idle_source();
  void start_reader();
  void read_events();
  std::optional<double> bus_idle_seconds(const BusIdle& bus) const;
  void handled();  // REQUIRES: m held

  struct Toplevel {
    std::string app_id, pending_app_id;
    bool activated = false, pending_activated = false;
  };

  Clock& clock;
  const Options options;

  // Fixed once the constructor returns.
  wl_display* display = nullptr;
  wl_registry* registry = nullptr;
  wl_seat* seat = nullptr;
  ext_idle_notifier_v1* ext_notifier = nullptr;
  ext_idle_notification_v1* ext_notification = nullptr;
  org_kde_kwin_idle* kde_idle = nullptr;
  org_kde_kwin_idle_timeout* kde_timeout = nullptr;
  zwlr_foreign_toplevel_manager_v1* toplevel_manager = nullptr;  // reader thread after start
  uint32_t toplevel_manager_version = 0;
  GDBusConnection* bus = nullptr;
  const BusIdle* bus_idle = nullptr;
  IdleSource source = IdleSource::kNone;
  int wake_fd = -1;
  std::thread reader;
  std::atomic<bool> stopping{false};

  mutable std::mutex m;
  mutable std::condition_variable changed;
  bool dead = false;                          // GUARDED_BY(m): the connection broke
  bool idle = false;                          // GUARDED_BY(m)
  bool heard = false;                         // GUARDED_BY(m): an idle event arrived
  MonoTime subscribed_at{};                   // GUARDED_BY(m)
  MonoTime idle_since{};                      // GUARDED_BY(m): the last input, when idle
  uint64_t events = 0;                        // GUARDED_BY(m)
  std::map<zwlr_foreign_toplevel_handle_v1*, Toplevel> toplevels;  // GUARDED_BY(m)
};

// --- Wayland listeners ----------------------------------------------------------------

namespace {

using Impl = WaylandInputMonitor::Impl;

void on_global(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t version) {
  auto* i = static_cast<Impl*>(data);
  if (std::strcmp(interface, wl_seat_interface.name) == 0 && !i->seat) {
    i->seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
  } else if (std::strcmp(interface, ext_idle_notifier_v1_interface.name) == 0) {
    i->ext_notifier =
        static_cast<ext_idle_notifier_v1*>(wl_registry_bind(registry, name, &ext_idle_notifier_v1_interface, 1));
  } else if (std::strcmp(interface, org_kde_kwin_idle_interface.name) == 0) {
    i->kde_idle = static_cast<org_kde_kwin_idle*>(wl_registry_bind(registry, name, &org_kde_kwin_idle_interface, 1));
  } else if (std::strcmp(interface, zwlr_foreign_toplevel_manager_v1_interface.name) == 0 &&
             i->options.front_app) {
    i->toplevel_manager_version = std::min<uint32_t>(version, 3);
    i->toplevel_manager = static_cast<zwlr_foreign_toplevel_manager_v1*>(
        wl_registry_bind(registry, name, &zwlr_foreign_toplevel_manager_v1_interface, i->toplevel_manager_version));
  }
}
void on_global_remove(void*, wl_registry*, uint32_t) {}
const wl_registry_listener kRegistryListener{on_global, on_global_remove};

// Both idle protocols: "away for the timeout" and "back".
void went_idle(Impl* i) {
  std::lock_guard lk(i->m);
  i->heard = true;
  if (!i->idle) {
    i->idle = true;
    i->idle_since = i->clock.mono_now() - std::chrono::duration_cast<Nanos>(i->options.notify_after);
  }
  i->handled();
}
void came_back(Impl* i) {
  std::lock_guard lk(i->m);
  i->heard = true;
  i->idle = false;
  i->handled();
}
void ext_idled(void* data, ext_idle_notification_v1*) { went_idle(static_cast<Impl*>(data)); }
void ext_resumed(void* data, ext_idle_notification_v1*) { came_back(static_cast<Impl*>(data)); }
const ext_idle_notification_v1_listener kExtIdleListener{ext_idled, ext_resumed};
void kde_idled(void* data, org_kde_kwin_idle_timeout*) { went_idle(static_cast<Impl*>(data)); }
void kde_resumed(void* data, org_kde_kwin_idle_timeout*) { came_back(static_cast<Impl*>(data)); }
const org_kde_kwin_idle_timeout_listener kKdeIdleListener{kde_idled, kde_resumed};

// Toplevels: their app id and state arrive in pieces, applied together on "done".
void tl_title(void*, zwlr_foreign_toplevel_handle_v1*, const char*) {}
void tl_app_id(void* data, zwlr_foreign_toplevel_handle_v1* h, const char* app_id) {
  auto* i = static_cast<Impl*>(data);
  std::lock_guard lk(i->m);
  i->toplevels[h].pending_app_id = app_id ? app_id : "";
}
void tl_output(void*, zwlr_foreign_toplevel_handle_v1*, wl_output*) {}
void tl_state(void* data, zwlr_foreign_toplevel_handle_v1* h, wl_array* states) {
  auto* i = static_cast<Impl*>(data);
  bool activated = false;
  const auto* s = static_cast<const uint32_t*>(states->data);
  for (std::size_t n = 0; n < states->size / sizeof(uint32_t); ++n)
    if (s[n] == ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_ACTIVATED) activated = true;
  std::lock_guard lk(i->m);
  i->toplevels[h].pending_activated = activated;
}
void tl_done(void* data, zwlr_foreign_toplevel_handle_v1* h) {
  auto* i = static_cast<Impl*>(data);
  std::lock_guard lk(i->m);
  Impl::Toplevel& t = i->toplevels[h];
  t.app_id = t.pending_app_id;
  t.activated = t.pending_activated;
  i->handled();
}
void tl_closed(void* data, zwlr_foreign_toplevel_handle_v1* h) {
  auto* i = static_cast<Impl*>(data);
  {
    std::lock_guard lk(i->m);
    i->toplevels.erase(h);
    i->handled();
  }
  zwlr_foreign_toplevel_handle_v1_destroy(h);
}
void tl_parent(void*, zwlr_foreign_toplevel_handle_v1*, zwlr_foreign_toplevel_handle_v1*) {}
const zwlr_foreign_toplevel_handle_v1_listener kToplevelListener{tl_title, tl_app_id, tl_output, tl_output,
                                                                 tl_state, tl_done,   tl_closed, tl_parent};

void mgr_toplevel(void* data, zwlr_foreign_toplevel_manager_v1*, zwlr_foreign_toplevel_handle_v1* h) {
  auto* i = static_cast<Impl*>(data);
  {
    std::lock_guard lk(i->m);
    i->toplevels.emplace(h, Impl::Toplevel{});
  }
  zwlr_foreign_toplevel_handle_v1_add_listener(h, &kToplevelListener, data);
}
void mgr_finished(void* data, zwlr_foreign_toplevel_manager_v1* mgr) {
  auto* i = static_cast<Impl*>(data);
  zwlr_foreign_toplevel_manager_v1_destroy(mgr);
  i->toplevel_manager = nullptr;  // only the reader thread touches it from now on
}
const zwlr_foreign_toplevel_manager_v1_listener kManagerListener{mgr_toplevel, mgr_finished};

}  // namespace

// --- set-up ----------------------------------------------------------------------------

void WaylandInputMonitor::Impl::handled() {
  ++events;
  changed.notify_all();
}

void WaylandInputMonitor::Impl::connect() {
  display = wl_display_connect(options.display_name.empty() ? nullptr : options.display_name.c_str());
  if (!display) return;
  registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &kRegistryListener, this);
  if (wl_display_roundtrip(display) < 0) {
    std::lock_guard lk(m);
    dead = true;
  }
}

void WaylandInputMonitor::Impl::choose_idle_source() {
  const auto timeout_ms = static_cast<uint32_t>(std::max<int64_t>(1, options.notify_after.count()));
  for (IdleSource candidate : options.idle_sources) {
    switch (candidate) {
      case IdleSource::kExtIdleNotify:
        if (!ext_notifier || !seat) continue;
        ext_notification = ext_idle_notifier_v1_get_idle_notification(ext_notifier, timeout_ms, seat);
        ext_idle_notification_v1_add_listener(ext_notification, &kExtIdleListener, this);
        break;
      case IdleSource::kKdeIdle:
        if (!kde_idle || !seat) continue;
        kde_timeout = org_kde_kwin_idle_get_idle_timeout(kde_idle, seat, timeout_ms);
        org_kde_kwin_idle_timeout_add_listener(kde_timeout, &kKdeIdleListener, this);
        break;
      case IdleSource::kMutterIdleMonitor:
      case IdleSource::kScreenSaver: {
        if (!bus) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        const BusIdle* b = candidate == IdleSource::kMutterIdleMonitor ? &kMutterBus : &kScreenSaverBus;
        if (!bus || !bus_idle_seconds(*b)) continue;
        bus_idle = b;
        break;
      }
      case IdleSource::kNone: continue;
    }
    source = candidate;
    break;
  }
  std::lock_guard lk(m);
  subscribed_at = clock.mono_now();
}

void WaylandInputMonitor::Impl::start_reader() {
  if (!display || dead) return;
  if (toplevel_manager) zwlr_foreign_toplevel_manager_v1_add_listener(toplevel_manager, &kManagerListener, this);
  wl_display_flush(display);
  wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd < 0) return;
  reader = std::thread([this] { read_events(); });
}

void WaylandInputMonitor::Impl::read_events() {
  bool ok = true;
  while (ok && !stopping) {
    while (wl_display_prepare_read(display) != 0) {
      if (wl_display_dispatch_pending(display) < 0) {
        ok = false;
        break;
      }
    }
    if (!ok) break;
    wl_display_flush(display);
    pollfd fds[2] = {{wl_display_get_fd(display), POLLIN, 0}, {wake_fd, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      wl_display_cancel_read(display);
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      ok = wl_display_read_events(display) == 0 && wl_display_dispatch_pending(display) >= 0;
    } else {
      wl_display_cancel_read(display);
    }
  }
  if (!ok) {
    std::lock_guard lk(m);
    dead = true;
    changed.notify_all();
  }
}

WaylandInputMonitor::Impl::~Impl() {
  if (reader.joinable()) {
    stopping = true;
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(wake_fd, &one, sizeof one);
    reader.join();
  }
  if (wake_fd >= 0) ::close(wake_fd);
  if (display) {
    for (auto& [h, t] : toplevels) zwlr_foreign_toplevel_handle_v1_destroy(h);
    if (toplevel_manager) zwlr_foreign_toplevel_manager_v1_destroy(toplevel_manager);
    if (ext_notification) ext_idle_notification_v1_destroy(ext_notification);
    if (ext_notifier) ext_idle_notifier_v1_destroy(ext_notifier);
    if (kde_timeout) org_kde_kwin_idle_timeout_release(kde_timeout);
    if (kde_idle) wl_proxy_destroy(reinterpret_cast<wl_proxy*>(kde_idle));
    if (seat) wl_seat_destroy(seat);
    if (registry) wl_registry_destroy(registry);
    wl_display_disconnect(display);
  }
  if (bus) g_object_unref(bus);
}

std::optional<double> WaylandInputMonitor::Impl::bus_idle_seconds(const BusIdle& b) const {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus, b.name, b.path, b.interface, b.method, nullptr,
                                                G_VARIANT_TYPE(b.reply), G_DBUS_CALL_FLAGS_NO_AUTO_START, 500,
                                                nullptr, &error);
  if (!reply) {
    g_clear_error(&error);
    return std::nullopt;
  }
  uint64_t ms = 0;
  if (g_variant_is_of_type(reply, G_VARIANT_TYPE("(t)"))) {
    g_variant_get(reply, "(t)", &ms);
  } else {
    uint32_t ms32 = 0;
    g_variant_get(reply, "(u)", &ms32);
    ms = ms32;
  }
  g_variant_unref(reply);
  return static_cast<double>(ms) / 1000.0;
}

// --- the monitor -----------------------------------------------------------------------

WaylandInputMonitor::WaylandInputMonitor(Clock& clock) : WaylandInputMonitor(clock, Options{}) {}

WaylandInputMonitor::WaylandInputMonitor(Clock& clock, Options options)
    : impl_(std::make_unique<Impl>(clock, std::move(options))) {
  impl_->connect();
  impl_->choose_idle_source();
  impl_->start_reader();
}

WaylandInputMonitor::~WaylandInputMonitor() = default;

WaylandInputMonitor::IdleSource WaylandInputMonitor::idle_source() const { return impl_->source; }

bool WaylandInputMonitor::has_front_app() const { return impl_->toplevel_manager_version > 0; }

std::string WaylandInputMonitor::summary() const {
  std::string out;
  if (!impl_->display) out = "no Wayland display reachable; ";
  out += "idle time from " + std::string(idle_source_name(impl_->source));
  out += has_front_app() ? "; front app from wlr-foreign-toplevel-management" : "; front app not available";
  out += "; input counts not available";
  return out;
}

std::optional<double> WaylandInputMonitor::seconds_since_last_input() {
  Impl& i = *impl_;
  switch (i.source) {
    case IdleSource::kNone: return std::nullopt;
    case IdleSource::kMutterIdleMonitor:
    case IdleSource::kScreenSaver: return i.bus_idle_seconds(*i.bus_idle);
    case IdleSource::kExtIdleNotify:
    case IdleSource::kKdeIdle: break;
  }
  const MonoTime now = i.clock.mono_now();
  std::lock_guard lk(i.m);
  if (i.dead) return std::nullopt;
  if (i.idle) return std::max(0.0, std::chrono::duration<double>(now - i.idle_since).count());
  // Not yet away for the timeout: the last input was less than that ago. Until the first
  // timeout since subscribing has passed in silence, nothing is known yet.
  if (!i.heard && now - i.subscribed_at < i.options.notify_after) return std::nullopt;
  return 0.0;
}

std::optional<std::string> WaylandInputMonitor::front_app() {
  Impl& i = *impl_;
  std::lock_guard lk(i.m);
  if (i.dead) return std::nullopt;
  for (const auto& [h, t] : i.toplevels) {
    if (!t.activated) continue;
    std::string name = trim_blank(utf8_lossy(t.app_id));  // what leaves here ends up in JSON
    if (!name.empty()) return name;
  }
  return std::nullopt;
}

uint64_t WaylandInputMonitor::events_seen() const {
  std::lock_guard lk(impl_->m);
  return impl_->events;
}

bool WaylandInputMonitor::wait_for_events_after(uint64_t seen, std::chrono::milliseconds timeout) const {
  Impl& i = *impl_;
  std::unique_lock lk(i.m);
  return i.changed.wait_for(lk, timeout, [&] { return i.events > seen || i.dead; }) && !i.dead;
}

}  // namespace tq

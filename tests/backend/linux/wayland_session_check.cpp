// The Wayland backend in a real headless sway session (tests/support/with_sway.sh runs
// this program inside one, as an unprivileged user, with swaybar as the tray host).
//
// The compositor's own timers are real, so the waits for its notifications are real and
// short (bounded by kWait, each ending as soon as its condition holds); everything the
// agent measures from them runs on the virtual clock, so minutes of absence take no time.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "activity/activity.h"
#include "app/reactions.h"
#include "backend/linux/portal_screen_source.h"
#include "backend/linux/wayland_input_monitor.h"
#include "backend/linux/wayland_screen_source.h"
#include "capture/capture.h"
#include "screens/screens_fixture.h"
#include "support/jpeg_decode.h"
#include "support/session_programs.h"
#include "support/tracker_fixture.h"

namespace tq {
namespace {

using namespace std::chrono_literals;
using IdleSource = WaylandInputMonitor::IdleSource;
using test::kT0;

constexpr auto kWait = 10s;

// Polls `done` (real time) until it holds or kWait passes.
bool wait_real(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// Waits on the monitor's events rather than polling where it has them.
bool wait_monitor(WaylandInputMonitor& m, const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  for (;;) {
    const uint64_t seen = m.events_seen();
    if (done()) return true;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left <= 0ms || !m.wait_for_events_after(seen, left)) return done();
  }
}

int run(const std::string& command) { return std::system(command.c_str()); }

// --- idle from the compositor -----------------------------------------------------------

TEST(WaylandSession, IdleFromTheCompositorMakesAnIdleSpanThatTypedKeysEnd) {
  test::TrackerFixture f;
  WaylandInputMonitor monitor(f.clock);
  // sway 1.7 (Debian 12) offers org_kde_kwin_idle; sway 1.8+ ext-idle-notify-v1.
  ASSERT_TRUE(monitor.idle_source() == IdleSource::kExtIdleNotify || monitor.idle_source() == IdleSource::kKdeIdle)
      << monitor.summary();
  EXPECT_TRUE(monitor.has_front_app());
  EXPECT_EQ(monitor.counters(), InputCounters{});

  std::vector<std::string> views;
  Reactions reactions(f.notifier, Reactions::Shell{[](std::function<void()> fn) { fn(); },
                                                   [&](const std::string& v) { views.push_back(v); }, [] {}});
  Tracker tracker(f.config(),
                  TrackerServices{f.clock, f.screen, f.login_item, f.session_store, f.notifier, f.system_info, monitor},
                  [&](const Snapshot& s, Transition t) { reactions.on_state(s, t); });
  ProjectRules rules;
  rules.idle_prompt_minutes = 5;
  SessionData session;
  session.user.id = "u1";
  session.projects = {Project{"p1", "Website", std::nullopt, false, rules}};
  session.entry = RunningInfo{"e1", "p1", "Website", kT0 - 600'000};
  ASSERT_TRUE(tracker.store().session_loaded(tracker.store().generation(), std::move(session)));
  Activity& activity = tracker.activity();
  activity.reset();

  // Nobody touches anything: the compositor says so once its timeout has passed.
  ASSERT_TRUE(wait_monitor(monitor, [&] {
    const auto s = monitor.seconds_since_last_input();
    return s && *s >= 1.0;
  })) << "the compositor never reported the user away";
  const int64_t left_ms = kT0 - 1000;  // the last input: one timeout before the notification

  // Six minutes away with a five-minute threshold, on the agent's clock.
  for (int i = 0; i < 360; ++i) {
    f.clock.advance(1s);
    activity.tick();
  }
  EXPECT_TRUE(activity.idle());
  Heartbeat h = activity.take_sample("e1");
  EXPECT_EQ(h.active_seconds, 0u);
  EXPECT_EQ(h.idle_seconds, 360u);
  EXPECT_FALSE(tracker.snapshot().pending_idle);

  // Back at the keyboard: keys typed through a virtual keyboard end the span.
  ASSERT_EQ(run("wtype -s 200 back"), 0);
  ASSERT_TRUE(wait_monitor(monitor, [&] {
    const auto s = monitor.seconds_since_last_input();
    return s && *s < 1.0;
  })) << "typed keys did not reach the idle source";
  f.clock.advance(1s);
  activity.tick();
  EXPECT_FALSE(activity.idle());
  EXPECT_EQ(tracker.snapshot().pending_idle, (PendingIdle{"e1", left_ms, kT0 + 361'000}));
  EXPECT_EQ(f.notifier.shown().size(), 1u);
  EXPECT_EQ(views, std::vector<std::string>{"idle"});
  h = activity.take_sample("e1");
  EXPECT_EQ(h.active_seconds, 1u);
  EXPECT_EQ(h.keyboard_count, 0u);  // Wayland shares no counts
}

// --- the front application ---------------------------------------------------------------

TEST(WaylandSession, FrontAppIsTheActivatedToplevelsAppId) {
  VirtualClock clock(kT0);
  WaylandInputMonitor monitor(clock);
  ASSERT_TRUE(monitor.has_front_app());
  EXPECT_EQ(monitor.front_app(), std::nullopt);  // an empty desktop

  GError* error = nullptr;
  const std::string program = test::session_program(TQ_WAYLAND_WINDOW);
  GSubprocess* window = g_subprocess_new(G_SUBPROCESS_FLAGS_NONE, &error, program.c_str(),
                                         "org.tessaro.TestWindow", nullptr);
  ASSERT_TRUE(window) << (error ? error->message : "");
  EXPECT_TRUE(wait_monitor(monitor, [&] { return monitor.front_app() == "org.tessaro.TestWindow"; }))
      << monitor.front_app().value_or("(none)");
  g_subprocess_force_exit(window);
  g_subprocess_wait(window, nullptr, nullptr);
  g_object_unref(window);
  EXPECT_TRUE(wait_monitor(monitor, [&] { return !monitor.front_app(); }));
}

// --- screenshots -------------------------------------------------------------------------

TEST(WaylandSession, ScreenshotsThroughScreencopyAreRealAndABlackFrameIsNeverUploaded) {
  WaylandScreenSource source;
  ASSERT_TRUE(source.available()) << "sway offers no wlr-screencopy";
  const auto displays = source.displays();
  ASSERT_TRUE(displays);
  ASSERT_EQ(displays->size(), 1u);
  EXPECT_EQ((*displays)[0].width, 1280);
  EXPECT_EQ((*displays)[0].height, 800);

  test::ScreensFixture f;
  f.capture = [&source](bool blur) { return capture_screens(source, blur); };
  f.run_entry("e1", kT0);
  f.start_loops();
  f.clock.advance(10min);
  auto puts = f.server.received("PUT", "/storage/upload");
  ASSERT_EQ(puts.size(), 1u);
  const auto jpeg = test::decode_jpeg(std::vector<uint8_t>(puts[0].body.begin(), puts[0].body.end()));
  ASSERT_TRUE(jpeg);
  EXPECT_EQ(jpeg->width, 1280u);
  EXPECT_EQ(jpeg->height, 800u);
  auto at = [&](uint32_t x, uint32_t y, int c) { return int(jpeg->rgb[(y * jpeg->width + x) * 3 + c]); };
  // The desktop's background (with_sway.sh: #3a6ea5) below swaybar's black strip.
  EXPECT_NEAR(at(640, 400, 0), 0x3a, 8);
  EXPECT_NEAR(at(640, 400, 1), 0x6e, 8);
  EXPECT_NEAR(at(640, 400, 2), 0xa5, 8);
  EXPECT_LT(at(640, 8, 0) + at(640, 8, 1) + at(640, 8, 2), 30);
  EXPECT_EQ(f.last_shot()->status, "uploaded");

  // The compositor now shows nothing at all: the frame it copies is black.
  ASSERT_EQ(run("swaymsg -q 'output * bg #000000 solid_color' && swaymsg -q 'bar tq mode invisible'"), 0);
  ASSERT_TRUE(wait_real([&] {
    const auto d = source.displays();
    const auto img = d && !d->empty() ? source.capture(d->front()) : std::nullopt;
    return img && is_blank(*img);
  })) << "the screen never turned black";
  f.clock.advance(10min);
  EXPECT_EQ(f.server.received("PUT", "/storage/upload").size(), 1u);
  const auto reports = f.missing_reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].value("reason", ""), "capture_failed");
  EXPECT_EQ(f.last_shot()->status, "failed");
  run("swaymsg -q 'output * bg #3a6ea5 solid_color' && swaymsg -q 'bar tq mode dock'");
}

// --- idle from the session bus (GNOME, KDE's ScreenSaver service) -------------------------

// A stand-in for a desktop service on the session bus, on its own connection and thread:
// it owns `name` and serves one interface at `path`; `on_call` answers every method call
// (and may emit signals on the connection it is given).
class BusStandIn {
 public:
  using Handler = std::function<void(GDBusConnection*, const std::string& sender, const std::string& method,
                                     GVariant* params, GDBusMethodInvocation*)>;
  BusStandIn(const std::string& name, const std::string& path, const std::string& xml, Handler on_call)
      : on_call_(std::move(on_call)) {
    ctx_ = g_main_context_new();
    loop_ = g_main_loop_new(ctx_, FALSE);
    thread_ = std::thread([this, name, path, xml] {
      g_main_context_push_thread_default(ctx_);
      gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
      conn_ = g_dbus_connection_new_for_address_sync(
          address, GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, nullptr);
      g_free(address);
      GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(xml.c_str(), nullptr);
      static const GDBusInterfaceVTable vtable{&BusStandIn::dispatch, nullptr, nullptr, {}};
      g_dbus_connection_register_object(conn_, path.c_str(), info->interfaces[0], &vtable, this, nullptr, nullptr);
      g_dbus_node_info_unref(info);
      GVariant* r = g_dbus_connection_call_sync(conn_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "RequestName",
                                                g_variant_new("(su)", name.c_str(), 4u), nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
      if (r) g_variant_unref(r);
      ready_ = true;
      g_main_loop_run(loop_);
      g_dbus_connection_close_sync(conn_, nullptr, nullptr);
      g_object_unref(conn_);
      g_main_context_pop_thread_default(ctx_);
    });
    wait_real([this] { return ready_.load(); });
  }
  ~BusStandIn() {
    g_main_loop_quit(loop_);
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(ctx_);
  }

 private:
  static void dispatch(GDBusConnection* conn, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                       GVariant* params, GDBusMethodInvocation* invocation, gpointer self) {
    static_cast<BusStandIn*>(self)->on_call_(conn, sender, method, params, invocation);
  }

  Handler on_call_;
  GMainContext* ctx_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* conn_ = nullptr;
  std::atomic<bool> ready_{false};
  std::thread thread_;
};

// An idle service answering `idle_ms` in milliseconds of type `type` ("t" or "u").
struct BusIdleService {
  BusIdleService(const std::string& name, const std::string& path, const std::string& iface,
                 const std::string& method, const std::string& type)
      : service(name, path,
                "<node><interface name='" + iface + "'><method name='" + method + "'><arg type='" + type +
                    "' direction='out'/></method></interface></node>",
                [this, type](GDBusConnection*, const std::string&, const std::string&, GVariant*,
                             GDBusMethodInvocation* call) {
                  g_dbus_method_invocation_return_value(
                      call, type == "t" ? g_variant_new("(t)", guint64(idle_ms.load()))
                                        : g_variant_new("(u)", guint32(idle_ms.load())));
                }) {}
  std::atomic<uint64_t> idle_ms{0};
  BusStandIn service;
};

TEST(WaylandSession, IdleFromTheSessionBusWhereNoProtocolAnswers) {
  struct Case {
    const char* name;
    IdleSource source;
    const char* bus_name;
    const char* path;
    const char* iface;
    const char* method;
    const char* type;
  };
  const Case cases[] = {
      {"GNOME's Mutter idle monitor", IdleSource::kMutterIdleMonitor, "org.gnome.Mutter.IdleMonitor",
       "/org/gnome/Mutter/IdleMonitor/Core", "org.gnome.Mutter.IdleMonitor", "GetIdletime", "t"},
      {"the ScreenSaver service", IdleSource::kScreenSaver, "org.freedesktop.ScreenSaver",
       "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver", "GetSessionIdleTime", "u"},
  };
  VirtualClock clock(kT0);
  WaylandInputMonitor::Options only_bus;
  only_bus.idle_sources = {IdleSource::kMutterIdleMonitor, IdleSource::kScreenSaver};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto service = std::make_unique<BusIdleService>(c.bus_name, c.path, c.iface, c.method, c.type);
    service->idle_ms = 42'500;
    WaylandInputMonitor monitor(clock, only_bus);
    EXPECT_EQ(monitor.idle_source(), c.source);
    EXPECT_EQ(monitor.seconds_since_last_input(), 42.5);
    service->idle_ms = 300;
    EXPECT_EQ(monitor.seconds_since_last_input(), 0.3);
    service.reset();  // the service went away: unknown, not "just now"
    EXPECT_EQ(monitor.seconds_since_last_input(), std::nullopt);
  }
  // Nothing answers: the idle time stays unknown, and the log line says so.
  WaylandInputMonitor none(clock, only_bus);
  EXPECT_EQ(none.idle_source(), IdleSource::kNone);
  EXPECT_EQ(none.seconds_since_last_input(), std::nullopt);
  EXPECT_NE(none.summary().find("idle time from nothing"), std::string::npos) << none.summary();
}

// --- screenshots through the desktop portal (GNOME, KDE Plasma) ------------------------

// The portal's Screenshot interface as GNOME's and KDE's portals answer a non-interactive
// request: a Request object named from the caller and its token, then its Response with
// the URI of a PNG file. The picture is the real screen, taken with grim; `allow` false
// answers as a portal does when the user refused.
struct PortalStandIn {
  PortalStandIn()
      : service("org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                "<node><interface name='org.freedesktop.portal.Screenshot'><method name='Screenshot'>"
                "<arg type='s' direction='in'/><arg type='a{sv}' direction='in'/><arg type='o' direction='out'/>"
                "</method></interface></node>",
                [this](GDBusConnection* conn, const std::string& sender, const std::string&, GVariant* params,
                       GDBusMethodInvocation* call) { answer(conn, sender, params, call); }) {}

  void answer(GDBusConnection* conn, const std::string& sender, GVariant* params, GDBusMethodInvocation* call) {
    ++calls;
    GVariant* options = g_variant_get_child_value(params, 1);
    const gchar* token = "t";
    g_variant_lookup(options, "handle_token", "&s", &token);
    gboolean interactive = TRUE;
    g_variant_lookup(options, "interactive", "b", &interactive);
    if (!interactive) ++non_interactive;
    std::string id = sender.substr(1);
    for (char& c : id)
      if (c == '.') c = '_';
    const std::string handle = "/org/freedesktop/portal/desktop/request/" + id + "/" + token;
    g_variant_unref(options);
    g_dbus_method_invocation_return_value(call, g_variant_new("(o)", handle.c_str()));

    GVariantBuilder results;
    g_variant_builder_init(&results, G_VARIANT_TYPE("a{sv}"));
    uint32_t response = 2;
    if (allow) {
      const std::string path =
          std::string(std::getenv("TQ_SWAY_DIR")) + "/Screenshot-" + std::to_string(calls.load()) + ".png";
      {
        std::lock_guard lk(m);
        file_ = path;
      }
      if (run("grim '" + path + "'") == 0) {
        response = 0;
        const std::string uri = "file://" + path;
        g_variant_builder_add(&results, "{sv}", "uri", g_variant_new_string(uri.c_str()));
      }
    }
    g_dbus_connection_emit_signal(conn, sender.c_str(), handle.c_str(), "org.freedesktop.portal.Request",
                                  "Response", g_variant_new("(ua{sv})", response, &results), nullptr);
  }

  std::atomic<bool> allow{true};
  std::atomic<int> calls{0}, non_interactive{0};
  // The last picture's path.
  std::string file() {
    std::lock_guard lk(m);
    return file_;
  }
  std::mutex m;
  std::string file_;
  BusStandIn service;
};

TEST(WaylandSession, ScreenshotsThroughTheDesktopPortalAskOnceAndLeaveNoFile) {
  PortalStandIn portal;
  PortalScreenSource source;
  ASSERT_TRUE(source.preflight());
  auto shot = capture_screens(source, false);
  ASSERT_TRUE(shot) << "no shot through the portal";
  EXPECT_EQ(portal.non_interactive, 1);
  EXPECT_FALSE(std::filesystem::exists(portal.file())) << "the portal's picture stayed on disk";
  const auto jpeg = test::decode_jpeg(*shot);
  ASSERT_TRUE(jpeg);
  EXPECT_EQ(jpeg->width, 1280u);
  EXPECT_EQ(jpeg->height, 800u);
  EXPECT_NEAR(int(jpeg->rgb[(400 * 1280 + 640) * 3 + 2]), 0xa5, 8);

  // The user refused: that shot fails, and from then on the permission is missing and
  // the portal is not asked again for every shot.
  portal.allow = false;
  shot = capture_screens(source, false);
  ASSERT_FALSE(shot);
  EXPECT_EQ(shot.error(), CaptureError::kFailed);
  EXPECT_FALSE(source.preflight());
  shot = capture_screens(source, false);
  ASSERT_FALSE(shot);
  EXPECT_EQ(shot.error(), CaptureError::kPermissionMissing);
  EXPECT_EQ(portal.calls, 2);

  // Asked once (what the activity task does when the permission is missing), granted.
  portal.allow = true;
  EXPECT_TRUE(source.request_access());
  EXPECT_TRUE(source.preflight());
  EXPECT_TRUE(capture_screens(source, true));
  EXPECT_EQ(portal.calls, 4);
  EXPECT_FALSE(std::filesystem::exists(portal.file()));
}

}  // namespace
}  // namespace tq

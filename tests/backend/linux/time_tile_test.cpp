// A time tile against a real dbus-daemon of the test's own: a host reads it as an item of
// its own, in the row's order, with the item's menu; and it comes back by itself when the
// bus was not there yet or went away.

#include "backend/linux/time_tile.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "util/virtual_clock.h"

namespace tq {
namespace {

constexpr auto kGuard = std::chrono::seconds(10);  // real time: another process's pace, never the test's path

// Turns the main context (where the tile hands its events) until `done` holds.
bool spin_until(const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + kGuard;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// A dbus-daemon listening on a fixed socket, so that it can go and come back where the
// tile looks for it.
class Bus {
 public:
  explicit Bus(std::string path) : path_(std::move(path)) {}
  ~Bus() { stop(); }
  std::string address() const { return "unix:path=" + path_; }
  void start() {
    std::filesystem::remove(path_);
    pid_ = fork();
    if (pid_ == 0) {
      const std::string listen = "--address=" + address();
      execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--nopidfile", listen.c_str(), nullptr);
      _exit(127);
    }
  }
  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  // A client of the bus; null while it does not answer.
  GDBusConnection* connect() const {
    return g_dbus_connection_new_for_address_sync(
        address().c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
  }

 private:
  std::string path_;
  pid_t pid_ = -1;
};

GVariant* call(GDBusConnection* c, const std::string& to, const char* path, const char* iface, const char* method,
               GVariant* params) {
  return g_dbus_connection_call_sync(c, to.c_str(), path, iface, method, params, nullptr, G_DBUS_CALL_FLAGS_NONE,
                                     2000, nullptr, nullptr);
}

// The same, turning the main context meanwhile: for calls that come back to this process.
GVariant* call_spinning(GDBusConnection* c, const std::string& to, const char* path, const char* iface,
                        const char* method, GVariant* params) {
  struct Result {
    bool done = false;
    GVariant* value = nullptr;
  } result;
  g_dbus_connection_call(
      c, to.c_str(), path, iface, method, params, nullptr, G_DBUS_CALL_FLAGS_NONE, 2000, nullptr,
      [](GObject* source, GAsyncResult* r, gpointer data) {
        auto* out = static_cast<Result*>(data);
        out->value = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), r, nullptr);
        out->done = true;
      },
      &result);
  spin_until([&] { return result.done; });
  return result.value;
}

// Returns once the bus has handled everything `c` sent before (a match rule, say).
void round_trip(GDBusConnection* c) {
  GVariant* r = call(c, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.Peer", "Ping", nullptr);
  if (r != nullptr) g_variant_unref(r);
}

std::string owner_of(GDBusConnection* c, const std::string& name) {
  GVariant* r = call(c, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
                     g_variant_new("(s)", name.c_str()));
  if (r == nullptr) return "";
  const char* owner = nullptr;
  g_variant_get(r, "(&s)", &owner);
  std::string out = owner;
  g_variant_unref(r);
  return out;
}

class TileOnTheBus : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("tq-tile-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
    bus_ = std::make_unique<Bus>((dir_ / "bus").string());
    saved_ = g_getenv("DBUS_SESSION_BUS_ADDRESS") ? g_getenv("DBUS_SESSION_BUS_ADDRESS") : "";
    g_setenv("DBUS_SESSION_BUS_ADDRESS", bus_->address().c_str(), TRUE);
  }
  void TearDown() override {
    tile_.reset();
    if (host_ != nullptr) g_object_unref(host_);
    bus_.reset();
    if (saved_.empty()) g_unsetenv("DBUS_SESSION_BUS_ADDRESS");
    else g_setenv("DBUS_SESSION_BUS_ADDRESS", saved_.c_str(), TRUE);
    std::filesystem::remove_all(dir_);
  }
  void connect_host() {
    ASSERT_TRUE(spin_until([&] { return (host_ = bus_->connect()) != nullptr; }));
  }
  void make_tile() {
    TimeTile::Events events{[this](int x, int y) { clicks_.push_back({x, y}); }, [this] { ++shown_; },
                            [this] { ++rejoined_; }};
    TimeTile::Names names{kName, host_ ? g_dbus_connection_get_unique_name(host_) : ":1.0", "tq-tray-time-2",
                          "Tessaro Dorvik time 2", 2};
    tile_ = std::make_unique<TimeTile>(clock_, names, events, std::make_shared<ArgbPixmaps>());
  }

  static constexpr const char* kName = "org.kde.StatusNotifierItem-1-3";
  VirtualClock clock_{1'700'000'000'000};
  std::filesystem::path dir_;
  std::unique_ptr<Bus> bus_;
  std::string saved_;
  GDBusConnection* host_ = nullptr;
  std::unique_ptr<TimeTile> tile_;
  std::vector<std::pair<int, int>> clicks_;
  int shown_ = 0, rejoined_ = 0;
};

// What the host calls on the main item's connection: a watcher and the item's menu.
struct HostSide {
  std::vector<std::pair<std::string, std::string>> registered;  // service, sender
  int layout_reads = 0;
};

void on_host_method(GDBusConnection*, const char* sender, const char*, const char* iface, const char* method,
                    GVariant* params, GDBusMethodInvocation* invocation, gpointer data) {
  auto* side = static_cast<HostSide*>(data);
  if (std::string(method) == "RegisterStatusNotifierItem") {
    const char* service = nullptr;
    g_variant_get(params, "(&s)", &service);
    side->registered.emplace_back(service, sender);
    g_dbus_method_invocation_return_value(invocation, nullptr);
  } else if (std::string(iface) == "com.canonical.dbusmenu" && std::string(method) == "GetLayout") {
    ++side->layout_reads;
    g_dbus_method_invocation_return_value(
        invocation, g_variant_new("(u(ia{sv}av))", 7u, 0, nullptr, nullptr));
  } else {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", "no");
  }
}

constexpr const char* kHostXml = R"xml(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
  </interface>
  <interface name="com.canonical.dbusmenu">
    <method name="GetLayout"><arg type="i" direction="in"/><arg type="i" direction="in"/>
      <arg type="as" direction="in"/><arg type="u" direction="out"/><arg type="(ia{sv}av)" direction="out"/></method>
  </interface>
</node>)xml";

TEST_F(TileOnTheBus, AHostReadsItAsAnItemOfItsOwnWithTheItemsMenu) {
  bus_->start();
  connect_host();
  HostSide side;
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kHostXml, nullptr);
  static const GDBusInterfaceVTable vtable = {on_host_method, nullptr, nullptr, {}};
  const guint watcher = g_dbus_connection_register_object(host_, "/StatusNotifierWatcher", node->interfaces[0],
                                                          &vtable, &side, nullptr, nullptr);
  const guint menu = g_dbus_connection_register_object(host_, "/MenuBar", node->interfaces[1], &vtable, &side,
                                                       nullptr, nullptr);
  GVariant* own = call(host_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                       "RequestName", g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u));
  ASSERT_NE(own, nullptr);
  g_variant_unref(own);

  make_tile();
  auto picture = std::make_shared<std::vector<RgbaImage>>();
  picture->push_back(RgbaImage{2, 1, {10, 20, 30, 255, 1, 2, 3, 0}});
  tile_->set_pixmaps(picture);
  ASSERT_TRUE(spin_until([&] { return !owner_of(host_, kName).empty(); }));
  const std::string tile = owner_of(host_, kName);

  GVariant* all = call(host_, tile, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "GetAll",
                       g_variant_new("(s)", "org.kde.StatusNotifierItem"));
  ASSERT_NE(all, nullptr);
  GVariant* props = g_variant_get_child_value(all, 0);
  auto text = [&](const char* key) {
    const char* v = nullptr;
    return g_variant_lookup(props, key, "&s", &v) ? std::string(v) : std::string("(none)");
  };
  EXPECT_EQ(text("Id"), "tq-tray-time-2");
  EXPECT_EQ(text("Title"), "Tessaro Dorvik time 2");
  EXPECT_EQ(text("Category"), "ApplicationStatus");
  const char* menu_path = nullptr;
  ASSERT_TRUE(g_variant_lookup(props, "Menu", "&o", &menu_path));
  EXPECT_STREQ(menu_path, "/MenuBar");
  guint32 order = 0;
  ASSERT_TRUE(g_variant_lookup(props, "XAyatanaOrderingIndex", "u", &order));
  EXPECT_EQ(order, 2u);
  GVariant* pixmaps = g_variant_lookup_value(props, "IconPixmap", G_VARIANT_TYPE("a(iiay)"));
  ASSERT_NE(pixmaps, nullptr);
  ASSERT_EQ(g_variant_n_children(pixmaps), 1u);
  gint32 w = 0, h = 0;
  GVariant* bytes = nullptr;
  g_variant_get_child(pixmaps, 0, "(ii@ay)", &w, &h, &bytes);
  gsize n = 0;
  const auto* argb = static_cast<const uint8_t*>(g_variant_get_fixed_array(bytes, &n, 1));
  EXPECT_EQ(w, 2);
  EXPECT_EQ(h, 1);
  EXPECT_EQ(std::vector<uint8_t>(argb, argb + n), (std::vector<uint8_t>{255, 10, 20, 30, 0, 1, 2, 3}));
  g_variant_unref(bytes);
  g_variant_unref(pixmaps);
  g_variant_unref(props);
  g_variant_unref(all);
  EXPECT_EQ(shown_, 0) << "a read before the tile registered is not the host's";

  // Registered by its path from its own connection; the host's read of the picture then
  // lets the next tile go.
  tile_->allow_registration();
  ASSERT_TRUE(spin_until([&] { return !side.registered.empty(); }));
  EXPECT_EQ(side.registered[0].first, "/StatusNotifierItem");
  EXPECT_EQ(side.registered[0].second, tile);
  GVariant* read = call(host_, tile, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                        g_variant_new("(ss)", "org.kde.StatusNotifierItem", "IconPixmap"));
  ASSERT_NE(read, nullptr);
  g_variant_unref(read);
  EXPECT_TRUE(spin_until([&] { return shown_ == 1; }));

  // A new picture is signalled; a click reaches the main thread.
  int new_icons = 0;
  const guint sub = g_dbus_connection_signal_subscribe(
      host_, tile.c_str(), "org.kde.StatusNotifierItem", "NewIcon", "/StatusNotifierItem", nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant*, gpointer d) {
        ++*static_cast<int*>(d);
      },
      &new_icons, nullptr);
  round_trip(host_);
  auto other = std::make_shared<std::vector<RgbaImage>>(*picture);
  other->back().pixels[0] = 99;
  tile_->set_pixmaps(other);
  EXPECT_TRUE(spin_until([&] { return new_icons == 1; }));
  GVariant* click = call(host_, tile, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate",
                         g_variant_new("(ii)", 3, 4));
  ASSERT_NE(click, nullptr);
  g_variant_unref(click);
  ASSERT_TRUE(spin_until([&] { return !clicks_.empty(); }));
  EXPECT_EQ(clicks_[0], std::make_pair(3, 4));

  // The menu at the tile's Menu is the item's: the call is passed on and its answer back,
  // and so are the menu's signals.
  const char* no_props[] = {nullptr};
  GVariant* layout = call_spinning(host_, tile, "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                                   g_variant_new("(ii^as)", 0, -1, no_props));
  ASSERT_NE(layout, nullptr);
  guint32 revision = 0;
  g_variant_get_child(layout, 0, "u", &revision);
  EXPECT_EQ(revision, 7u);
  EXPECT_EQ(side.layout_reads, 1);
  g_variant_unref(layout);
  int updates = 0;
  const guint sub2 = g_dbus_connection_signal_subscribe(
      host_, tile.c_str(), "com.canonical.dbusmenu", "LayoutUpdated", "/MenuBar", nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* p, gpointer d) {
        guint32 rev = 0;
        g_variant_get_child(p, 0, "u", &rev);
        if (rev == 8) ++*static_cast<int*>(d);
      },
      &updates, nullptr);
  round_trip(host_);
  g_dbus_connection_emit_signal(host_, nullptr, "/MenuBar", "com.canonical.dbusmenu", "LayoutUpdated",
                                g_variant_new("(ui)", 8u, 0), nullptr);
  EXPECT_TRUE(spin_until([&] { return updates == 1; }));

  g_dbus_connection_signal_unsubscribe(host_, sub2);
  g_dbus_connection_signal_unsubscribe(host_, sub);
  g_dbus_connection_unregister_object(host_, menu);
  g_dbus_connection_unregister_object(host_, watcher);
  g_dbus_node_info_unref(node);
}

// No bus yet: the tile tries again on its back-off (the clock's), and once the bus is up it
// takes its name. The bus goes away and comes back: the tile connects again and says so,
// so that the row is registered again in order.
TEST_F(TileOnTheBus, ItConnectsOnItsBackOffAndAgainAfterTheBusCameBack) {
  make_tile();
  tile_->allow_registration();
  ASSERT_TRUE(spin_until([&] { return clock_.advance_to_next(); })) << "the tile never waited to try again";
  EXPECT_FALSE(tile_->connected());

  bus_->start();
  connect_host();
  ASSERT_TRUE(spin_until([&] {
    clock_.advance_to_next();
    return tile_->connected() && !owner_of(host_, kName).empty();
  }));
  EXPECT_EQ(rejoined_, 0) << "a first connection is no news";

  g_object_unref(host_);
  host_ = nullptr;
  bus_->stop();
  ASSERT_TRUE(spin_until([&] { return !tile_->connected(); }));
  bus_->start();
  connect_host();
  ASSERT_TRUE(spin_until([&] {
    clock_.advance_to_next();
    return tile_->connected() && rejoined_ == 1;
  }));
  EXPECT_FALSE(owner_of(host_, kName).empty());
}

}  // namespace
}  // namespace tq

// The raw session-bus connection against a private dbus-daemon: GDBus peers call it and
// hear its signals as they would any other connection.

#include "platform/linux/dbus_wire.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <thread>
#include <vector>

namespace tq {
namespace {

class DbusWireTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
    g_test_dbus_up(bus_);
    GError* error = nullptr;
    peer_ = g_dbus_connection_new_for_address_sync(
        g_test_dbus_get_bus_address(bus_),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    ASSERT_NE(peer_, nullptr) << error->message;
  }
  void TearDown() override {
    if (peer_ != nullptr) {
      g_dbus_connection_close_sync(peer_, nullptr, nullptr);
      g_object_unref(peer_);
    }
    g_test_dbus_down(bus_);
    g_object_unref(bus_);
  }

  GTestDBus* bus_ = nullptr;
  GDBusConnection* peer_ = nullptr;
};

// The replies the wire writes by hand read back as GDBus's own would: one of each kind of
// value, in the nestings the status item sends (a{sv} of variants, pictures as a(iiay)).
TEST_F(DbusWireTest, APeerReadsBackEveryKindOfReply) {
  std::string error;
  auto wire = DbusWire::connect_session(&error);
  ASSERT_NE(wire, nullptr) << error;
  ASSERT_EQ(wire->unique_name().rfind(':', 0), 0u) << wire->unique_name();

  const guint8 pixels[] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  GVariantBuilder pictures;
  g_variant_builder_init(&pictures, G_VARIANT_TYPE("a(iiay)"));
  g_variant_builder_add(&pictures, "(ii@ay)", 1, 1, g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, pixels, 4, 1));
  g_variant_builder_add(&pictures, "(ii@ay)", 3, 3, g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, pixels, 9, 1));
  GVariantBuilder props;
  g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&props, "{sv}", "IconPixmap", g_variant_builder_end(&pictures));
  g_variant_builder_add(&props, "{sv}", "Status", g_variant_new_string("Active"));
  g_variant_builder_add(&props, "{sv}", "Menu", g_variant_new_object_path("/MenuBar"));
  g_variant_builder_add(&props, "{sv}", "ItemIsMenu", g_variant_new_boolean(TRUE));
  g_variant_builder_add(&props, "{sv}", "WindowId", g_variant_new_int32(-7));
  g_variant_builder_add(&props, "{sv}", "ToolTip",
                        g_variant_new("(s@a(iiay)ss)", "", g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0),
                                      "Tessaro Dorvik", "1:05"));
  g_variant_builder_add(&props, "{sv}", "Nested", g_variant_new_variant(g_variant_new_uint32(9)));
  std::vector<GVariant*> bodies = {
      g_variant_ref_sink(g_variant_new("(a{sv})", &props)),
      g_variant_ref_sink(g_variant_new("(ynqixtdgs)", 200, -3, 65000, -5, G_GINT64_CONSTANT(-1) << 40,
                                       G_GUINT64_CONSTANT(1) << 63, 2.5, "a{sv}", "")),
      g_variant_ref_sink(g_variant_new("(s)", "<node/>")),
      g_variant_ref_sink(g_variant_new("(@a{sv})", g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0))),
      g_variant_ref_sink(g_variant_new("()")),
  };

  // The wire's reading thread answers each Echo with the next body, and a last one without.
  std::jthread server([&] {
    size_t answered = 0;
    while (GDBusMessage* m = wire->read_message()) {
      const bool call = g_dbus_message_get_message_type(m) == G_DBUS_MESSAGE_TYPE_METHOD_CALL &&
                        g_strcmp0(g_dbus_message_get_member(m), "Echo") == 0;
      if (call) {
        wire->reply(m, answered < bodies.size() ? bodies[answered] : nullptr);
        ++answered;
      }
      g_object_unref(m);
      if (answered > bodies.size()) return;
    }
  });
  for (size_t i = 0; i <= bodies.size(); ++i) {
    GError* gerror = nullptr;
    GVariant* answer = g_dbus_connection_call_sync(peer_, wire->unique_name().c_str(), "/x", "test.Wire", "Echo",
                                                   nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &gerror);
    ASSERT_NE(answer, nullptr) << i << ": " << gerror->message;
    GVariant* expected = i < bodies.size() ? bodies[i] : g_variant_new("()");
    EXPECT_TRUE(g_variant_equal(answer, expected)) << i << ": " << g_variant_print(answer, TRUE);
    if (i == bodies.size()) g_variant_unref(g_variant_ref_sink(expected));
    g_variant_unref(answer);
  }
  server.join();
  for (GVariant* b : bodies) g_variant_unref(b);

  // A signal written from this thread reaches a subscriber.
  struct Heard {
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    std::string sender;
  } heard;
  const guint sub = g_dbus_connection_signal_subscribe(
      peer_, nullptr, "test.Wire", "Ping", "/x", nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const char* sender, const char*, const char*, const char*, GVariant*, gpointer data) {
        auto* h = static_cast<Heard*>(data);
        h->sender = sender;
        g_main_loop_quit(h->loop);
      },
      &heard, nullptr);
  // The subscription's AddMatch is in before the signal: a round trip to the bus after it.
  g_dbus_connection_call_sync(peer_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                              "GetId", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  EXPECT_NE(wire->signal("/x", "test.Wire", "Ping"), 0u);
  g_main_loop_run(heard.loop);
  EXPECT_EQ(heard.sender, wire->unique_name());
  g_dbus_connection_signal_unsubscribe(peer_, sub);
  g_main_loop_unref(heard.loop);
}

TEST_F(DbusWireTest, CloseEndsAReadAndLaterWrites) {
  std::string error;
  auto wire = DbusWire::connect_session(&error);
  ASSERT_NE(wire, nullptr) << error;
  GDBusMessage* read = reinterpret_cast<GDBusMessage*>(1);
  std::jthread reader([&] {
    // NameAcquired for our unique name may come first; the close ends the wait after it.
    while ((read = wire->read_message()) != nullptr) g_object_unref(read);
  });
  wire->close();
  reader.join();
  EXPECT_EQ(read, nullptr);
  GDBusMessage* ping = g_dbus_message_new_signal("/x", "test.Wire", "Ping");
  EXPECT_EQ(wire->send(ping), 0u);
  g_object_unref(ping);
}

// A bus that answers the authentication wrongly, or not at all, is refused with a reason.
TEST(DbusWire, ABusThatRefusesOrHangsUpIsAnError) {
  struct Case {
    const char* what;
    std::string answer;  // written after the client's AUTH line, then the bus hangs up
    const char* reason;
  };
  const Case cases[] = {
      {"hangs up", "", "did not answer the authentication"},
      {"refuses", "REJECTED EXTERNAL\r\n", "refused us: REJECTED EXTERNAL"},
      {"answers nothing after OK", "OK 0123456789abcdef0123456789abcdef\r\n", "did not answer Hello"},
  };
  char dir[] = "/tmp/tq-wire-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/bus";
  const char* saved = g_getenv("DBUS_SESSION_BUS_ADDRESS");
  const std::string keep = saved != nullptr ? saved : "";
  g_setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + path).c_str(), TRUE);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    unlink(path.c_str());
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    std::jthread bus([&] {
      const int peer = accept(listener, nullptr, nullptr);
      std::string got;
      char ch = 0;
      while (got.find("\r\n") == std::string::npos && read(peer, &ch, 1) == 1) got += ch;
      EXPECT_NE(got.find("AUTH EXTERNAL "), std::string::npos);
      if (!c.answer.empty()) {
        EXPECT_EQ(write(peer, c.answer.data(), c.answer.size()), ssize_t(c.answer.size()));
      }
      if (c.answer.rfind("OK", 0) == 0) {
        // BEGIN, then the Hello call: read until it is in, then hang up unanswered.
        std::string rest;
        char buf[256];
        for (ssize_t n; rest.find("Hello") == std::string::npos && (n = read(peer, buf, sizeof buf)) > 0;) {
          rest.append(buf, size_t(n));
        }
      }
      close(peer);
    });
    std::string error;
    EXPECT_EQ(DbusWire::connect_session(&error), nullptr);
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    bus.join();
    close(listener);
  }
  unlink(path.c_str());
  rmdir(dir);
  if (saved != nullptr) g_setenv("DBUS_SESSION_BUS_ADDRESS", keep.c_str(), TRUE);
  else g_unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

TEST(DbusWire, NoSessionBusIsAnError) {
  const char* saved = g_getenv("DBUS_SESSION_BUS_ADDRESS");
  const std::string keep = saved != nullptr ? saved : "";
  g_setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", TRUE);
  std::string error;
  EXPECT_EQ(DbusWire::connect_session(&error), nullptr);
  EXPECT_NE(error.find("session bus"), std::string::npos) << error;
  if (saved != nullptr) g_setenv("DBUS_SESSION_BUS_ADDRESS", keep.c_str(), TRUE);
  else g_unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

}  // namespace
}  // namespace tq

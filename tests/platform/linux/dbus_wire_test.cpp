// The raw session-bus connection against a private dbus-daemon: GDBus peers call it and
// hear its signals as they would any other connection.

#include "platform/linux/dbus_wire.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>
#include <utility>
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
    DbusWire::Incoming in;
    while (wire->read(in)) {
      if (in.call && in.call->member == "Echo") {
        wire->reply(*in.call, answered < bodies.size() ? bodies[answered] : nullptr);
        ++answered;
      }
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
  bool read = true;
  std::jthread reader([&] {
    // NameAcquired for our unique name may come first; the close ends the wait after it.
    DbusWire::Incoming in;
    while ((read = wire->read(in))) {
    }
  });
  wire->close();
  reader.join();
  EXPECT_FALSE(read);
  GDBusMessage* ping = g_dbus_message_new_signal("/x", "test.Wire", "Ping");
  EXPECT_EQ(wire->send(ping), 0u);
  g_object_unref(ping);
}

// Calls as a host sends them reach the reader parsed by hand (little-endian) or by GDBus
// (big-endian) alike, and the peer gets the answers and errors the reader writes.
TEST_F(DbusWireTest, CallsArriveParsedAndTheirAnswersReachTheCaller) {
  std::string error;
  auto wire = DbusWire::connect_session(&error);
  ASSERT_NE(wire, nullptr) << error;
  struct Seen {
    std::string member, interface, path, signature, sender, s0, s1;
    int32_t i0 = 0, i1 = 0;
    bool no_reply = false;
  };
  std::vector<Seen> seen;
  std::jthread server([&] {
    DbusWire::Incoming in;
    while (wire->read(in)) {
      if (!in.call) continue;
      const WireCall& c = *in.call;
      seen.push_back({std::string(c.member), std::string(c.interface), std::string(c.path), std::string(c.signature),
                      std::string(c.sender), std::string(c.strings[0]), std::string(c.strings[1]), c.ints[0],
                      c.ints[1], c.no_reply});
      if (c.member == "Fail") wire->reply_error(c, "test.Error.Failed", "it failed");
      else wire->reply(c, g_variant_new("(s)", std::string(c.member).c_str()));
      if (c.member == "Last") return;
    }
  });
  const char* me = g_dbus_connection_get_unique_name(peer_);
  const auto call = [&](const char* iface, const char* member, GVariant* args, bool big_endian = false,
                        bool no_reply = false) -> std::string {
    GDBusMessage* m = g_dbus_message_new_method_call(wire->unique_name().c_str(), "/StatusNotifierItem", iface, member);
    if (args != nullptr) g_dbus_message_set_body(m, args);
    if (big_endian) g_dbus_message_set_byte_order(m, G_DBUS_MESSAGE_BYTE_ORDER_BIG_ENDIAN);
    std::string answer;
    GError* gerror = nullptr;
    if (no_reply) {
      g_dbus_message_set_flags(m, G_DBUS_MESSAGE_FLAGS_NO_REPLY_EXPECTED);
      EXPECT_TRUE(g_dbus_connection_send_message(peer_, m, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr, &gerror));
    } else if (GDBusMessage* r = g_dbus_connection_send_message_with_reply_sync(
                   peer_, m, G_DBUS_SEND_MESSAGE_FLAGS_NONE, 5000, nullptr, nullptr, &gerror)) {
      if (g_dbus_message_to_gerror(r, &gerror)) {
        gchar* name = g_dbus_error_get_remote_error(gerror);
        g_dbus_error_strip_remote_error(gerror);
        answer = std::string("error ") + (name ? name : "") + ": " + gerror->message;
        g_free(name);
        g_error_free(gerror);
      } else {
        const char* text = nullptr;
        g_variant_get(g_dbus_message_get_body(r), "(&s)", &text);
        answer = text;
      }
      g_object_unref(r);
    }
    g_object_unref(m);
    return answer;
  };
  const char* props = "org.freedesktop.DBus.Properties";
  EXPECT_EQ(call(props, "GetAll", g_variant_new("(s)", "org.kde.StatusNotifierItem")), "GetAll");
  EXPECT_EQ(call(props, "Get", g_variant_new("(ss)", "org.kde.StatusNotifierItem", "IconPixmap"), true), "Get");
  EXPECT_EQ(call("org.kde.StatusNotifierItem", "Activate", g_variant_new("(ii)", -12, 3400)), "Activate");
  EXPECT_EQ(call("org.kde.StatusNotifierItem", "SecondaryActivate", g_variant_new("(ii)", 5, -6), true),
            "SecondaryActivate");
  EXPECT_EQ(call(props, "Set", g_variant_new("(ssv)", "a", "b", g_variant_new_uint32(1))), "Set");
  EXPECT_EQ(call("org.kde.StatusNotifierItem", "Ignored", nullptr, false, true), "");
  EXPECT_EQ(call(nullptr, "Fail", nullptr), "error test.Error.Failed: it failed");
  EXPECT_EQ(call(nullptr, "Fail", nullptr, true), "error test.Error.Failed: it failed");
  EXPECT_EQ(call(nullptr, "Last", nullptr), "Last");
  server.join();

  ASSERT_EQ(seen.size(), 9u);
  for (const Seen& s : seen) {
    EXPECT_EQ(s.path, "/StatusNotifierItem") << s.member;
    EXPECT_EQ(s.sender, me) << s.member;
  }
  EXPECT_EQ(seen[0].interface, props);
  EXPECT_EQ(seen[0].signature, "s");
  EXPECT_EQ(seen[0].s0, "org.kde.StatusNotifierItem");
  EXPECT_EQ(seen[1].signature, "ss");
  EXPECT_EQ(seen[1].s0, "org.kde.StatusNotifierItem");
  EXPECT_EQ(seen[1].s1, "IconPixmap");
  EXPECT_EQ(std::make_pair(seen[2].i0, seen[2].i1), std::make_pair(-12, 3400));
  EXPECT_EQ(std::make_pair(seen[3].i0, seen[3].i1), std::make_pair(5, -6));
  EXPECT_EQ(seen[4].signature, "ssv");
  EXPECT_EQ(seen[4].s0, "");  // only the signatures it knows are read
  EXPECT_TRUE(seen[5].no_reply);
  EXPECT_FALSE(seen[6].no_reply);
  EXPECT_EQ(seen[6].interface, "");
  EXPECT_EQ(seen[6].signature, "");
}

// The hand reader agrees with GDBus on the messages GDBus writes, and on a damaged one
// reads nothing outside it and gives up rather than guess.
TEST(DbusWire, TheHandReaderAgreesWithGDBusAndStaysInsideTheMessage) {
  const auto blob = [](GDBusMessage* m) {
    g_dbus_message_set_serial(m, 77);
    g_dbus_message_set_sender(m, ":1.42");
    gsize size = 0;
    guchar* bytes = g_dbus_message_to_blob(m, &size, G_DBUS_CAPABILITY_FLAGS_NONE, nullptr);
    std::vector<uint8_t> out(bytes, bytes + size);
    g_free(bytes);
    return out;
  };
  GDBusMessage* get_all = g_dbus_message_new_method_call(":1.7", "/StatusNotifierItem",
                                                         "org.freedesktop.DBus.Properties", "GetAll");
  g_dbus_message_set_body(get_all, g_variant_new("(s)", "org.kde.StatusNotifierItem"));
  GDBusMessage* activate = g_dbus_message_new_method_call(nullptr, "/x", nullptr, "Activate");
  g_dbus_message_set_body(activate, g_variant_new("(ii)", 1, -2));
  g_dbus_message_set_flags(activate, G_DBUS_MESSAGE_FLAGS_NO_REPLY_EXPECTED);
  GDBusMessage* signal = g_dbus_message_new_signal("/x", "test.Wire", "Ping");
  for (GDBusMessage* m : {get_all, activate}) {
    const std::vector<uint8_t> bytes = blob(m);
    const std::optional<WireCall> mine = parse_wire_call(bytes.data(), bytes.size());
    ASSERT_TRUE(mine.has_value()) << g_dbus_message_get_member(m);
    const WireCall theirs = wire_call_of(m);
    EXPECT_EQ(mine->serial, 77u);
    EXPECT_EQ(mine->no_reply, theirs.no_reply);
    EXPECT_EQ(mine->path, theirs.path);
    EXPECT_EQ(mine->interface, theirs.interface);
    EXPECT_EQ(mine->member, theirs.member);
    EXPECT_EQ(mine->sender, theirs.sender);
    EXPECT_EQ(mine->signature, theirs.signature);
    EXPECT_EQ(mine->strings, theirs.strings);
    EXPECT_EQ(mine->ints, theirs.ints);
  }
  const std::vector<uint8_t> not_a_call = blob(signal);
  EXPECT_FALSE(parse_wire_call(not_a_call.data(), not_a_call.size()));

  // Each shorter length, and each byte changed, of a GetAll: each copy exactly as large as
  // its bytes, so that a read past them is caught (ASan).
  const std::vector<uint8_t> whole = blob(get_all);
  for (size_t n = 0; n < whole.size(); ++n) {
    std::vector<uint8_t> cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n));
    EXPECT_FALSE(parse_wire_call(cut.data(), cut.size())) << n;
  }
  for (size_t i = 0; i < whole.size(); ++i) {
    for (uint8_t v : {uint8_t{0}, uint8_t{0xff}, uint8_t{'s'}, static_cast<uint8_t>(whole[i] + 1)}) {
      std::vector<uint8_t> bad = whole;
      bad[i] = v;
      if (const std::optional<WireCall> call = parse_wire_call(bad.data(), bad.size())) {
        for (std::string_view part : {call->path, call->interface, call->member, call->sender, call->signature,
                                      call->strings[0], call->strings[1]}) {
          if (part.empty()) continue;
          EXPECT_GE(reinterpret_cast<const uint8_t*>(part.data()), bad.data());
          EXPECT_LE(reinterpret_cast<const uint8_t*>(part.data() + part.size()), bad.data() + bad.size());
        }
      }
    }
  }
  for (GDBusMessage* m : {get_all, activate, signal}) g_object_unref(m);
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

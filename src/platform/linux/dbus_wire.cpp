#include "platform/linux/dbus_wire.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tq {
namespace {

constexpr size_t kHeaderBytes = 16;      // enough for g_dbus_message_bytes_needed()
constexpr size_t kMaxMessage = 1 << 27;  // the protocol's own limit (128 MiB)
// The callers are the main thread and the one drawing the time, which must not hang on a
// bus that stopped reading or answering: a write the bus leaves untaken this long, or a
// set-up answer this late, ends the connection.
constexpr int kSendTimeoutMs = 1000;
constexpr int kSetUpTimeoutMs = 2000;

bool write_all(int fd, const void* data, size_t size) {
  const auto* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

std::string take_error(GError* error) {
  std::string text = error != nullptr ? error->message : "unknown error";
  if (error != nullptr) g_error_free(error);
  return text;
}

}  // namespace

std::unique_ptr<DbusWire> DbusWire::connect_session(std::string* error) {
  GError* gerror = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &gerror);
  if (address == nullptr) {
    *error = "no session bus: " + take_error(gerror);
    return nullptr;
  }
  GIOStream* stream = g_dbus_address_get_stream_sync(address, nullptr, nullptr, &gerror);
  g_free(address);
  if (stream == nullptr) {
    *error = "could not reach the session bus: " + take_error(gerror);
    return nullptr;
  }
  int fd = -1;
  if (G_IS_SOCKET_CONNECTION(stream)) {
    fd = fcntl(g_socket_get_fd(g_socket_connection_get_socket(G_SOCKET_CONNECTION(stream))), F_DUPFD_CLOEXEC, 3);
  }
  g_object_unref(stream);  // closes its own descriptor; the duplicate stays ours
  if (fd < 0) {
    *error = "the session bus is not on a socket";
    return nullptr;
  }
  // Blocking writes, bounded: they are small and the bus reads them at once. The reader
  // waits in poll().
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  const timeval send_timeout{kSendTimeoutMs / 1000, (kSendTimeoutMs % 1000) * 1000};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &send_timeout, sizeof send_timeout);
  std::unique_ptr<DbusWire> wire(new DbusWire(fd));
  wire->read_timeout_ms_ = kSetUpTimeoutMs;
  if (!wire->authenticate(error) || !wire->hello(error)) return nullptr;
  wire->read_timeout_ms_ = -1;
  return wire;
}

DbusWire::~DbusWire() { ::close(fd_); }

bool DbusWire::authenticate(std::string* error) {
  // EXTERNAL: the bus takes our uid from the socket's credentials; we name it in hex of
  // its decimal digits.
  std::string uid = std::to_string(getuid());
  std::string hex;
  for (unsigned char c : uid) {
    static const char* const kDigits = "0123456789abcdef";
    hex += kDigits[c >> 4];
    hex += kDigits[c & 0xf];
  }
  const std::string auth = std::string(1, '\0') + "AUTH EXTERNAL " + hex + "\r\n";
  if (!write_all(fd_, auth.data(), auth.size())) {
    *error = "the session bus closed during authentication";
    return false;
  }
  std::string line;
  for (;;) {
    const auto end = std::search(in_.begin(), in_.end(), "\r\n", "\r\n" + 2);
    if (end != in_.end()) {
      line.assign(in_.begin(), end);
      in_.erase(in_.begin(), end + 2);
      break;
    }
    if (in_.size() > 4096 || !fill()) {
      *error = "the session bus did not answer the authentication";
      return false;
    }
  }
  if (line.rfind("OK ", 0) != 0) {
    *error = "the session bus refused us: " + line;
    return false;
  }
  static const char kBegin[] = "BEGIN\r\n";
  if (!write_all(fd_, kBegin, sizeof kBegin - 1)) {
    *error = "the session bus closed during authentication";
    return false;
  }
  return true;
}

bool DbusWire::hello(std::string* error) {
  GDBusMessage* call = g_dbus_message_new_method_call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                      "org.freedesktop.DBus", "Hello");
  const uint32_t serial = send(call);
  g_object_unref(call);
  while (serial != 0) {
    GDBusMessage* m = read_message();
    if (m == nullptr) break;
    const bool answer = g_dbus_message_get_reply_serial(m) == serial;
    if (answer && g_dbus_message_get_message_type(m) == G_DBUS_MESSAGE_TYPE_METHOD_RETURN) {
      GVariant* body = g_dbus_message_get_body(m);
      if (body != nullptr && g_variant_is_of_type(body, G_VARIANT_TYPE("(s)"))) {
        const char* name = nullptr;
        g_variant_get(body, "(&s)", &name);
        unique_name_ = name;
      }
    }
    g_object_unref(m);
    if (answer) break;
  }
  if (unique_name_.empty()) {
    *error = "the session bus did not answer Hello";
    return false;
  }
  return true;
}

uint32_t DbusWire::send(GDBusMessage* message) {
  std::lock_guard lock(write_m_);
  if (closed_) return 0;
  uint32_t serial = ++serial_;
  if (serial == 0) serial = ++serial_;  // 0 is no serial
  g_dbus_message_set_serial(message, serial);
  gsize size = 0;
  GError* error = nullptr;
  guchar* blob = g_dbus_message_to_blob(message, &size, G_DBUS_CAPABILITY_FLAGS_NONE, &error);
  if (blob == nullptr) {
    g_error_free(error);
    return 0;  // our own message is malformed: the connection itself is fine
  }
  const bool ok = write_all(fd_, blob, size);
  g_free(blob);
  if (!ok) {
    closed_ = true;
    shutdown(fd_, SHUT_RDWR);
    return 0;
  }
  return serial;
}

bool DbusWire::reply(GDBusMessage* call, GVariant* body) {
  if (g_dbus_message_get_flags(call) & G_DBUS_MESSAGE_FLAGS_NO_REPLY_EXPECTED) {
    if (body != nullptr) g_variant_unref(g_variant_ref_sink(body));
    return true;
  }
  GDBusMessage* r = g_dbus_message_new_method_reply(call);
  if (body != nullptr) g_dbus_message_set_body(r, body);
  const bool ok = send(r) != 0;
  g_object_unref(r);
  return ok;
}

bool DbusWire::reply_error(GDBusMessage* call, const char* name, const char* text) {
  if (g_dbus_message_get_flags(call) & G_DBUS_MESSAGE_FLAGS_NO_REPLY_EXPECTED) return true;
  GDBusMessage* r = g_dbus_message_new_method_error_literal(call, name, text);
  const bool ok = send(r) != 0;
  g_object_unref(r);
  return ok;
}

bool DbusWire::fill() {
  uint8_t buf[65536];
  for (;;) {
    // Waiting in poll() for input only: a reader blocked in recv() is also woken each time
    // the bus takes what this connection wrote (the socket's write space), twice a second
    // for the seconds tile.
    pollfd p{fd_, POLLIN, 0};
    const int ready = ::poll(&p, 1, read_timeout_ms_);
    if (ready == 0 || (ready < 0 && errno != EINTR)) return false;
    const ssize_t n = recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0) {
      in_.insert(in_.end(), buf, buf + n);
      return true;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;  // woken without input
    return false;
  }
}

GDBusMessage* DbusWire::take_buffered() {
  if (in_.size() < kHeaderBytes) return nullptr;
  GError* error = nullptr;
  const gssize needed = g_dbus_message_bytes_needed(in_.data(), kHeaderBytes, &error);
  if (needed < 0 || static_cast<size_t>(needed) > kMaxMessage) {
    if (error != nullptr) g_error_free(error);
    close();  // not D-Bus: nothing after it can be trusted either
    in_.clear();
    return nullptr;
  }
  if (in_.size() < static_cast<size_t>(needed)) return nullptr;
  GDBusMessage* m = g_dbus_message_new_from_blob(in_.data(), static_cast<gsize>(needed),
                                                 G_DBUS_CAPABILITY_FLAGS_NONE, &error);
  in_.erase(in_.begin(), in_.begin() + needed);
  if (m == nullptr) {
    g_error_free(error);
    close();
    in_.clear();
  }
  return m;
}

GDBusMessage* DbusWire::read_message() {
  for (;;) {
    if (GDBusMessage* m = take_buffered()) return m;
    {
      std::lock_guard lock(write_m_);
      if (closed_) return nullptr;
    }
    if (!fill()) {
      close();
      return nullptr;
    }
  }
}

void DbusWire::close() {
  std::lock_guard lock(write_m_);
  if (closed_) return;
  closed_ = true;
  shutdown(fd_, SHUT_RDWR);
}

}  // namespace tq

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

bool write_all(int fd, iovec* parts, int count) {
  while (count > 0) {
    msghdr m{};
    m.msg_iov = parts;
    m.msg_iovlen = static_cast<size_t>(count);
    ssize_t n = ::sendmsg(fd, &m, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    while (count > 0 && static_cast<size_t>(n) >= parts->iov_len) {
      n -= static_cast<ssize_t>(parts->iov_len);
      ++parts;
      --count;
    }
    if (count > 0) {
      parts->iov_base = static_cast<char*>(parts->iov_base) + n;
      parts->iov_len -= static_cast<size_t>(n);
    }
  }
  return true;
}

bool write_all(int fd, const void* data, size_t size) {
  iovec part{const_cast<void*>(data), size};
  return write_all(fd, &part, 1);
}

size_t alignment_of(const GVariantType* t) {
  switch (*g_variant_type_peek_string(t)) {
    case 'y': case 'g': case 'v': return 1;
    case 'n': case 'q': return 2;
    case 'x': case 't': case 'd': case '(': case '{': return 8;
    default: return 4;  // b i u h s o a
  }
}

std::string take_error(GError* error) {
  std::string text = error != nullptr ? error->message : "unknown error";
  if (error != nullptr) g_error_free(error);
  return text;
}

}  // namespace

void WireBody::u32(uint32_t v) {
  align(4);
  const char b[4] = {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                     static_cast<char>(v >> 24)};
  data_.append(b, 4);
}

void WireBody::patch_u32(size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) data_[at + i] = static_cast<char>(v >> (8 * i));
}

void WireBody::string(std::string_view s) {
  u32(static_cast<uint32_t>(s.size()));
  data_.append(s);
  data_.push_back('\0');
}

void WireBody::signature(std::string_view s) {
  byte(static_cast<uint8_t>(s.size()));
  data_.append(s);
  data_.push_back('\0');
}

WireBody::Array WireBody::begin_array(size_t element_alignment) {
  u32(0);
  const size_t length_at = data_.size() - 4;
  align(element_alignment);  // not counted in the length
  return {length_at, data_.size()};
}

void WireBody::value(GVariant* v) {
  const GVariantType* type = g_variant_get_type(v);
  switch (*g_variant_type_peek_string(type)) {
    case 'y': byte(g_variant_get_byte(v)); return;
    case 'b': u32(g_variant_get_boolean(v) ? 1 : 0); return;
    case 'n': case 'q': {
      align(2);
      const uint16_t x = g_variant_is_of_type(v, G_VARIANT_TYPE_INT16) ? static_cast<uint16_t>(g_variant_get_int16(v))
                                                                       : g_variant_get_uint16(v);
      byte(static_cast<uint8_t>(x));
      byte(static_cast<uint8_t>(x >> 8));
      return;
    }
    case 'i': i32(g_variant_get_int32(v)); return;
    case 'u': u32(g_variant_get_uint32(v)); return;
    case 'h': i32(g_variant_get_handle(v)); return;
    case 'x': case 't': case 'd': {
      align(8);
      uint64_t x = 0;
      if (g_variant_is_of_type(v, G_VARIANT_TYPE_INT64)) x = static_cast<uint64_t>(g_variant_get_int64(v));
      else if (g_variant_is_of_type(v, G_VARIANT_TYPE_UINT64)) x = g_variant_get_uint64(v);
      else {
        const double d = g_variant_get_double(v);
        std::memcpy(&x, &d, sizeof x);
      }
      u32(static_cast<uint32_t>(x));
      u32(static_cast<uint32_t>(x >> 32));
      return;
    }
    case 's': case 'o': string(g_variant_get_string(v, nullptr)); return;
    case 'g': signature(g_variant_get_string(v, nullptr)); return;
    case 'v': {
      GVariant* inner = g_variant_get_variant(v);
      signature(g_variant_get_type_string(inner));
      value(inner);
      g_variant_unref(inner);
      return;
    }
    case 'a': {
      const GVariantType* element = g_variant_type_element(type);
      const Array array = begin_array(alignment_of(element));
      if (g_variant_type_equal(element, G_VARIANT_TYPE_BYTE)) {
        gsize n = 0;
        const void* bytes = g_variant_get_fixed_array(v, &n, 1);
        raw(bytes, n);
      } else {
        const gsize n = g_variant_n_children(v);
        for (gsize i = 0; i < n; ++i) {
          GVariant* child = g_variant_get_child_value(v, i);
          value(child);
          g_variant_unref(child);
        }
      }
      end_array(array);
      return;
    }
    default: {  // ( and {
      align(8);
      const gsize n = g_variant_n_children(v);
      for (gsize i = 0; i < n; ++i) {
        GVariant* child = g_variant_get_child_value(v, i);
        value(child);
        g_variant_unref(child);
      }
      return;
    }
  }
}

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

uint32_t DbusWire::next_serial() {
  uint32_t serial = ++serial_;
  if (serial == 0) serial = ++serial_;  // 0 is no serial
  return serial;
}

bool DbusWire::write_parts(iovec* parts, int count) {
  if (write_all(fd_, parts, count)) return true;
  closed_ = true;
  shutdown(fd_, SHUT_RDWR);
  return false;
}

uint32_t DbusWire::send(GDBusMessage* message) {
  std::lock_guard lock(write_m_);
  if (closed_) return 0;
  const uint32_t serial = next_serial();
  g_dbus_message_set_serial(message, serial);
  gsize size = 0;
  GError* error = nullptr;
  guchar* blob = g_dbus_message_to_blob(message, &size, G_DBUS_CAPABILITY_FLAGS_NONE, &error);
  if (blob == nullptr) {
    g_error_free(error);
    return 0;  // our own message is malformed: the connection itself is fine
  }
  iovec part{blob, size};
  const bool ok = write_parts(&part, 1);
  g_free(blob);
  return ok ? serial : 0;
}

bool DbusWire::reply_error(GDBusMessage* call, const char* name, const char* text) {
  if (g_dbus_message_get_flags(call) & G_DBUS_MESSAGE_FLAGS_NO_REPLY_EXPECTED) return true;
  GDBusMessage* r = g_dbus_message_new_method_error_literal(call, name, text);
  const bool ok = send(r) != 0;
  g_object_unref(r);
  return ok;
}

namespace {

// A header of the wire's messages: little-endian, protocol version 1, flags as GDBus sets
// them for signals and replies; the fields go between begin_header() and end_header().
WireBody begin_header(uint8_t type, size_t body_size, WireBody::Array& fields) {
  WireBody h;
  h.byte('l');
  h.byte(type);
  h.byte(G_DBUS_MESSAGE_FLAGS_NO_REPLY_EXPECTED);
  h.byte(1);
  h.u32(static_cast<uint32_t>(body_size));
  h.u32(0);  // the serial, filled in when sent
  fields = h.begin_array(8);
  return h;
}

void header_field(WireBody& h, GDBusMessageHeaderField code, std::string_view type, std::string_view value) {
  h.align(8);
  h.byte(static_cast<uint8_t>(code));
  h.signature(type);
  if (type == "g") h.signature(value);
  else h.string(value);
}

void end_header(WireBody& h, WireBody::Array fields) {
  h.end_array(fields);
  h.align(8);  // the body starts on a multiple of 8
}

}  // namespace

uint32_t DbusWire::send_wire(WireBody& header, const std::string& body) {
  std::lock_guard lock(write_m_);
  if (closed_) return 0;
  const uint32_t serial = next_serial();
  header.patch_u32(8, serial);
  iovec parts[2] = {{const_cast<char*>(header.data().data()), header.data().size()},
                    {const_cast<char*>(body.data()), body.size()}};
  return write_parts(parts, body.empty() ? 1 : 2) ? serial : 0;
}

uint32_t DbusWire::signal(std::string_view path, std::string_view interface, std::string_view member) {
  WireBody::Array fields{};
  WireBody h = begin_header(G_DBUS_MESSAGE_TYPE_SIGNAL, 0, fields);
  header_field(h, G_DBUS_MESSAGE_HEADER_FIELD_PATH, "o", path);
  header_field(h, G_DBUS_MESSAGE_HEADER_FIELD_INTERFACE, "s", interface);
  header_field(h, G_DBUS_MESSAGE_HEADER_FIELD_MEMBER, "s", member);
  end_header(h, fields);
  return send_wire(h, {});
}

bool DbusWire::reply(GDBusMessage* call, GVariant* body) {
  if (body == nullptr) return reply(call, "", WireBody());
  g_variant_ref_sink(body);
  bool ok = false;
  if (g_variant_is_of_type(body, G_VARIANT_TYPE_TUPLE)) {
    WireBody wire;
    wire.value(body);
    std::string_view signature = g_variant_get_type_string(body);
    ok = reply(call, signature.substr(1, signature.size() - 2), wire);  // the arguments, without the tuple's ()
  }
  g_variant_unref(body);
  return ok;
}

bool DbusWire::reply(GDBusMessage* call, std::string_view signature, const WireBody& body) {
  if (g_dbus_message_get_flags(call) & G_DBUS_MESSAGE_FLAGS_NO_REPLY_EXPECTED) return true;
  WireBody::Array fields{};
  WireBody h = begin_header(G_DBUS_MESSAGE_TYPE_METHOD_RETURN, body.data().size(), fields);
  h.align(8);
  h.byte(G_DBUS_MESSAGE_HEADER_FIELD_REPLY_SERIAL);
  h.signature("u");
  h.u32(g_dbus_message_get_serial(call));
  if (const char* sender = g_dbus_message_get_sender(call)) {
    header_field(h, G_DBUS_MESSAGE_HEADER_FIELD_DESTINATION, "s", sender);
  }
  if (!signature.empty()) header_field(h, G_DBUS_MESSAGE_HEADER_FIELD_SIGNATURE, "g", signature);
  end_header(h, fields);
  return send_wire(h, body.data()) != 0;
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

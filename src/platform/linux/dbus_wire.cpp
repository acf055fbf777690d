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

// Reads values of a little-endian message; alignment counts from the message's start.
struct WireReader {
  const uint8_t* data;
  size_t size;
  size_t pos;

  bool align(size_t n) {
    const size_t p = (pos + n - 1) / n * n;
    if (p > size) return false;
    pos = p;
    return true;
  }
  bool u32(uint32_t& v) {
    if (!align(4) || size - pos < 4) return false;
    v = static_cast<uint32_t>(data[pos]) | static_cast<uint32_t>(data[pos + 1]) << 8 |
        static_cast<uint32_t>(data[pos + 2]) << 16 | static_cast<uint32_t>(data[pos + 3]) << 24;
    pos += 4;
    return true;
  }
  bool text(size_t n, std::string_view& s) {  // n bytes and their terminating nul
    if (size - pos <= n || data[pos + n] != 0) return false;
    s = {reinterpret_cast<const char*>(data + pos), n};
    pos += n + 1;
    return true;
  }
  bool string(std::string_view& s) {  // s, o
    uint32_t n = 0;
    return u32(n) && text(n, s);
  }
  bool signature(std::string_view& s) {  // g
    if (pos >= size) return false;
    const size_t n = data[pos++];
    return text(n, s);
  }
};

}  // namespace

std::optional<WireCall> parse_wire_call(const uint8_t* data, size_t size) {
  if (size < 16 || data[0] != 'l' || data[1] != G_DBUS_MESSAGE_TYPE_METHOD_CALL || data[3] != 1) return std::nullopt;
  WireReader r{data, size, 4};
  uint32_t body_size = 0, fields_size = 0;
  WireCall call;
  if (!r.u32(body_size) || !r.u32(call.serial) || !r.u32(fields_size)) return std::nullopt;
  const uint64_t fields_end = 16 + uint64_t{fields_size};
  const uint64_t body_start = (fields_end + 7) / 8 * 8;
  if (call.serial == 0 || body_start + body_size != size) return std::nullopt;
  call.no_reply = (data[2] & G_DBUS_MESSAGE_FLAGS_NO_REPLY_EXPECTED) != 0;
  r.size = static_cast<size_t>(fields_end);
  while (r.pos < r.size) {
    if (!r.align(8) || r.pos >= r.size) return std::nullopt;
    const uint8_t code = data[r.pos++];
    std::string_view type, value;
    uint32_t number = 0;
    if (!r.signature(type)) return std::nullopt;
    if (type == "s" || type == "o") {
      if (!r.string(value)) return std::nullopt;
    } else if (type == "g") {
      if (!r.signature(value)) return std::nullopt;
    } else if (type == "u") {
      if (!r.u32(number)) return std::nullopt;
    } else {
      return std::nullopt;
    }
    switch (code) {
      case G_DBUS_MESSAGE_HEADER_FIELD_PATH: call.path = value; break;
      case G_DBUS_MESSAGE_HEADER_FIELD_INTERFACE: call.interface = value; break;
      case G_DBUS_MESSAGE_HEADER_FIELD_MEMBER: call.member = value; break;
      case G_DBUS_MESSAGE_HEADER_FIELD_SENDER: call.sender = value; break;
      case G_DBUS_MESSAGE_HEADER_FIELD_SIGNATURE: call.signature = value; break;
      case G_DBUS_MESSAGE_HEADER_FIELD_NUM_UNIX_FDS:
        if (number != 0) return std::nullopt;
        break;
      default: break;
    }
  }
  if (call.path.empty() || call.member.empty()) return std::nullopt;
  r.size = size;
  r.pos = static_cast<size_t>(body_start);
  if (call.signature == "s" || call.signature == "ss") {
    for (size_t i = 0; i < call.signature.size(); ++i) {
      if (!r.string(call.strings[i])) return std::nullopt;
    }
  } else if (call.signature == "ii") {
    for (int32_t& v : call.ints) {
      uint32_t u = 0;
      if (!r.u32(u)) return std::nullopt;
      v = static_cast<int32_t>(u);
    }
  }
  return call;
}

WireCall wire_call_of(GDBusMessage* m) {
  const auto view = [](const char* s) { return s != nullptr ? std::string_view(s) : std::string_view(); };
  WireCall call;
  call.serial = g_dbus_message_get_serial(m);
  call.no_reply = (g_dbus_message_get_flags(m) & G_DBUS_MESSAGE_FLAGS_NO_REPLY_EXPECTED) != 0;
  call.path = view(g_dbus_message_get_path(m));
  call.interface = view(g_dbus_message_get_interface(m));
  call.member = view(g_dbus_message_get_member(m));
  call.sender = view(g_dbus_message_get_sender(m));
  call.signature = view(g_dbus_message_get_signature(m));
  GVariant* args = g_dbus_message_get_body(m);
  if (args == nullptr) return call;
  if (call.signature == "s" || call.signature == "ss") {
    for (size_t i = 0; i < call.signature.size(); ++i) {
      GVariant* s = g_variant_get_child_value(args, i);  // the message holds the body, and so the string
      call.strings[i] = g_variant_get_string(s, nullptr);
      g_variant_unref(s);
    }
  } else if (call.signature == "ii") {
    g_variant_get(args, "(ii)", &call.ints[0], &call.ints[1]);
  }
  return call;
}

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

DbusWire::~DbusWire() {
  if (last_ != nullptr) g_object_unref(last_);
  ::close(fd_);
}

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
  Incoming in;
  while (serial != 0 && read(in)) {
    GDBusMessage* m = in.message;
    if (m == nullptr || g_dbus_message_get_reply_serial(m) != serial) continue;
    if (g_dbus_message_get_message_type(m) == G_DBUS_MESSAGE_TYPE_METHOD_RETURN) {
      GVariant* body = g_dbus_message_get_body(m);
      if (body != nullptr && g_variant_is_of_type(body, G_VARIANT_TYPE("(s)"))) {
        const char* name = nullptr;
        g_variant_get(body, "(&s)", &name);
        unique_name_ = name;
      }
    }
    break;
  }
  release_last();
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

bool DbusWire::reply(const WireCall& call, GVariant* body) {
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

namespace {

// The header of an answer to `call`: its serial, and its sender as the destination.
WireBody answer_header(uint8_t type, const WireCall& call, size_t body_size, WireBody::Array& fields) {
  WireBody h = begin_header(type, body_size, fields);
  h.align(8);
  h.byte(G_DBUS_MESSAGE_HEADER_FIELD_REPLY_SERIAL);
  h.signature("u");
  h.u32(call.serial);
  if (!call.sender.empty()) header_field(h, G_DBUS_MESSAGE_HEADER_FIELD_DESTINATION, "s", call.sender);
  return h;
}

}  // namespace

bool DbusWire::reply(const WireCall& call, std::string_view signature, const WireBody& body) {
  if (call.no_reply) return true;
  WireBody::Array fields{};
  WireBody h = answer_header(G_DBUS_MESSAGE_TYPE_METHOD_RETURN, call, body.data().size(), fields);
  if (!signature.empty()) header_field(h, G_DBUS_MESSAGE_HEADER_FIELD_SIGNATURE, "g", signature);
  end_header(h, fields);
  return send_wire(h, body.data()) != 0;
}

bool DbusWire::reply_error(const WireCall& call, std::string_view name, std::string_view text) {
  if (call.no_reply) return true;
  WireBody body;
  body.string(text);
  WireBody::Array fields{};
  WireBody h = answer_header(G_DBUS_MESSAGE_TYPE_ERROR, call, body.data().size(), fields);
  header_field(h, G_DBUS_MESSAGE_HEADER_FIELD_ERROR_NAME, "s", name);
  header_field(h, G_DBUS_MESSAGE_HEADER_FIELD_SIGNATURE, "g", "s");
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

size_t DbusWire::buffered_message() {
  if (in_.size() < kHeaderBytes) return 0;
  GError* error = nullptr;
  const gssize needed = g_dbus_message_bytes_needed(in_.data(), kHeaderBytes, &error);
  if (needed < 0 || static_cast<size_t>(needed) > kMaxMessage) {
    if (error != nullptr) g_error_free(error);
    close();  // not D-Bus: nothing after it can be trusted either
    in_.clear();
    return 0;
  }
  return in_.size() < static_cast<size_t>(needed) ? 0 : static_cast<size_t>(needed);
}

void DbusWire::release_last() {
  in_.erase(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(last_size_));
  last_size_ = 0;
  if (last_ != nullptr) g_object_unref(last_);
  last_ = nullptr;
}

bool DbusWire::read(Incoming& next) {
  release_last();
  next = Incoming();
  for (;;) {
    if (const size_t size = buffered_message()) {
      last_size_ = size;
      if ((next.call = parse_wire_call(in_.data(), size))) return true;
      GError* error = nullptr;
      last_ = g_dbus_message_new_from_blob(in_.data(), size, G_DBUS_CAPABILITY_FLAGS_NONE, &error);
      if (last_ == nullptr) {
        g_error_free(error);
        close();
        in_.clear();
        last_size_ = 0;
        return false;
      }
      if (g_dbus_message_get_message_type(last_) == G_DBUS_MESSAGE_TYPE_METHOD_CALL) next.call = wire_call_of(last_);
      else next.message = last_;
      return true;
    }
    {
      std::lock_guard lock(write_m_);
      if (closed_) return false;
    }
    if (!fill()) {
      close();
      return false;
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

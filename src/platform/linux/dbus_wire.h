#pragma once
// A connection to the session bus on a socket of its own, without GDBus's worker thread:
// any thread writes a message straight to the socket (under a lock), and one thread of the
// owner's reads. The status item's time tiles use it, so that a second's new picture costs
// one write from the thread that drew it and one read when the host asks for it, instead
// of waking GDBus's worker for each. Signals and replies, which go every second, are
// written by hand (WireBody): through GDBusMessage they cost more than all the rest of a
// second's work. Method calls, sent at set-up, go through GDBusMessage. Incoming method
// calls are read by hand too (WireCall): the host's GetAll every second, parsed by GDBus,
// cost as much as answering it.

#include <gio/gio.h>
#include <sys/uio.h>

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tq {

// A message body in D-Bus's wire format, little-endian. Alignment counts from the body's
// start, which a message always places at a multiple of 8.
class WireBody {
 public:
  void align(size_t n) { data_.resize((data_.size() + n - 1) / n * n, '\0'); }
  void byte(uint8_t b) { data_.push_back(static_cast<char>(b)); }
  void u32(uint32_t v);
  void i32(int32_t v) { u32(static_cast<uint32_t>(v)); }
  void string(std::string_view s);     // s, o
  void signature(std::string_view s);  // g
  void reserve(size_t more) { data_.reserve(data_.size() + more); }
  void raw(const void* data, size_t size) { data_.append(static_cast<const char*>(data), size); }
  // An array: begin_array() writes the length's place and the padding before the first
  // element; end_array() fills the length in.
  struct Array {
    size_t length_at, first;
  };
  Array begin_array(size_t element_alignment);
  void end_array(Array a) { patch_u32(a.length_at, static_cast<uint32_t>(data_.size() - a.first)); }
  void patch_u32(size_t at, uint32_t v);
  // Any value GVariant holds, as GDBus would write it (but maybe types, which D-Bus lacks).
  void value(GVariant* v);
  const std::string& data() const { return data_; }
  // Empties it, keeping its storage for the next message.
  void clear() { data_.clear(); }

 private:
  std::string data_;
};

// A method call as answering it needs it, viewing the bytes it was read from.
struct WireCall {
  uint32_t serial = 0;
  bool no_reply = false;  // the caller expects no reply
  std::string_view path, interface, member, sender, signature;  // empty when absent
  // The arguments when they are one or two strings ("s", "ss") or two int32 ("ii").
  std::array<std::string_view, 2> strings{};
  std::array<int32_t, 2> ints{};
};

// The call in `size` bytes holding one whole little-endian method call; nothing for any
// other message, or one whose header holds what this reader does not know (GDBus reads
// those).
std::optional<WireCall> parse_wire_call(const uint8_t* data, size_t size);
// The same from a message GDBus read; the views point into `call`.
WireCall wire_call_of(GDBusMessage* call);

class DbusWire {
 public:
  // Connects to the session bus, authenticates (EXTERNAL) and says Hello. Null, with
  // `error` set, when any of that fails.
  static std::unique_ptr<DbusWire> connect_session(std::string* error);
  ~DbusWire();
  DbusWire(const DbusWire&) = delete;
  DbusWire& operator=(const DbusWire&) = delete;

  const std::string& unique_name() const { return unique_name_; }

  // Writes `message` with the next serial, which it returns; 0 when the connection is
  // closed or the write fails (the connection is then closed). Any thread.
  uint32_t send(GDBusMessage* message);
  // A method call's reply to `call` with `body` (a tuple, or null), which it takes if
  // floating. Any thread.
  bool reply(const WireCall& call, GVariant* body);
  // The same with a body already in wire form, of `signature`.
  bool reply(const WireCall& call, std::string_view signature, const WireBody& body);
  bool reply_error(const WireCall& call, std::string_view name, std::string_view text);
  // A signal without arguments. Any thread.
  uint32_t signal(std::string_view path, std::string_view interface, std::string_view member);

  // What read() took: a method call, or any other message. Both are valid until the next
  // read().
  struct Incoming {
    std::optional<WireCall> call;
    GDBusMessage* message = nullptr;
  };
  // The next whole message, waiting for it; false once the connection ended. The reading
  // thread only.
  bool read(Incoming& next);

  // Ends the connection: writes fail from now on and a blocked read() returns false.
  void close();

 private:
  explicit DbusWire(int fd) : fd_(fd) {}
  bool authenticate(std::string* error);
  bool hello(std::string* error);
  // Waits for input and reads it into the buffer; false at the end.
  bool fill();
  // Writes a message of `header` (its serial filled in here) and `body`; as send().
  uint32_t send_wire(WireBody& header, const std::string& body);
  // Under write_m_: the next serial, never 0.
  uint32_t next_serial();
  // Under write_m_: writes the parts whole; a failed write ends the connection.
  bool write_parts(iovec* parts, int count);
  // The size of the whole message at the buffer's start; 0 while it is incomplete, and
  // when it is not D-Bus (the connection is then closed).
  size_t buffered_message();
  // Drops what the last read() handed out.
  void release_last();

  int fd_;
  std::string unique_name_;
  std::mutex write_m_;
  uint32_t serial_ = 0;  // GUARDED_BY(write_m_)
  bool closed_ = false;  // GUARDED_BY(write_m_)
  std::vector<uint8_t> in_;  // the reading thread's, as the three after it
  size_t last_size_ = 0;     // the bytes of in_ the last read() handed out
  GDBusMessage* last_ = nullptr;
  int read_timeout_ms_ = -1;  // for poll(); bounded only while connecting
};

}  // namespace tq

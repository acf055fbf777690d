#pragma once
// A connection to the session bus on a socket of its own, without GDBus's worker thread:
// any thread writes a message straight to the socket (under a lock), and one thread of the
// owner's reads. The status item's time tiles use it, so that a second's new picture costs
// one write from the thread that drew it and one read when the host asks for it, instead
// of waking GDBus's worker for each. GDBus still marshals the messages (GDBusMessage).

#include <gio/gio.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tq {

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
  // A method call's reply to `call` with `body` (may be null). Any thread.
  bool reply(GDBusMessage* call, GVariant* body);
  bool reply_error(GDBusMessage* call, const char* name, const char* text);

  // The next whole message, waiting for it; null once the connection ended. The reading
  // thread only.
  GDBusMessage* read_message();

  // Ends the connection: writes fail from now on and a blocked read returns null.
  void close();

 private:
  explicit DbusWire(int fd) : fd_(fd) {}
  bool authenticate(std::string* error);
  bool hello(std::string* error);
  // Waits for input and reads it into the buffer; false at the end.
  bool fill();
  GDBusMessage* take_buffered();

  int fd_;
  std::string unique_name_;
  std::mutex write_m_;
  uint32_t serial_ = 0;  // GUARDED_BY(write_m_)
  bool closed_ = false;  // GUARDED_BY(write_m_)
  std::vector<uint8_t> in_;  // the reading thread's
  int read_timeout_ms_ = -1;  // for poll(); bounded only while connecting
};

}  // namespace tq

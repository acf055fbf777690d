#pragma once
// The framing of the channel between the core and its window process: each message is a
// JSON object preceded by its length, four bytes in network order. A message longer than
// kMaxFrameBytes, a body that is not a JSON object or nests deeper than kMaxMessageDepth,
// or a zero length is a fault of the other side; the reader then refuses everything after
// it, since the stream has lost its boundaries.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tq {

inline constexpr std::size_t kMaxFrameBytes = 1 << 20;
// Copying and writing a value recurse once per level, so a message that nests deeper is
// refused as it is read. Room for a reply carrying the deepest answer the API client
// takes (128 levels) and for the page's commands, which the window process reads with the
// same limit.
inline constexpr int kMaxMessageDepth = 160;

// The bytes of one message; nothing when its text would exceed kMaxFrameBytes.
std::optional<std::string> encode_frame(const nlohmann::ordered_json& message);

class FrameReader {
 public:
  // Takes bytes as they arrive, in any pieces.
  void feed(std::string_view bytes);
  // The next whole message: a JSON object; nothing while more bytes are needed or once
  // failed() holds.
  std::optional<nlohmann::ordered_json> next();
  // Why the stream was refused (empty while it was not).
  const std::string& failed() const { return error_; }

 private:
  std::string buffer_;
  std::size_t start_ = 0;  // where the unread bytes begin
  std::string error_;
};

}  // namespace tq

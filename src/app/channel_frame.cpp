#include "app/channel_frame.h"

#include <fmt/format.h>

#include "util/json_depth.h"

namespace tq {

std::optional<std::string> encode_frame(const nlohmann::ordered_json& message) {
  const std::string body = message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  if (body.size() > kMaxFrameBytes) return std::nullopt;
  std::string frame(4, '\0');
  const auto n = static_cast<uint32_t>(body.size());
  frame[0] = static_cast<char>(n >> 24);
  frame[1] = static_cast<char>(n >> 16);
  frame[2] = static_cast<char>(n >> 8);
  frame[3] = static_cast<char>(n);
  frame += body;
  return frame;
}

void FrameReader::feed(std::string_view bytes) {
  if (!error_.empty()) return;
  // Drop what was read before growing, so a long-lived channel keeps a small buffer.
  if (start_ > 0 && start_ == buffer_.size()) {
    buffer_.clear();
    start_ = 0;
  } else if (start_ > 64 * 1024) {
    buffer_.erase(0, start_);
    start_ = 0;
  }
  buffer_.append(bytes);
}

std::optional<nlohmann::ordered_json> FrameReader::next() {
  if (!error_.empty() || buffer_.size() - start_ < 4) return std::nullopt;
  const auto* p = reinterpret_cast<const unsigned char*>(buffer_.data() + start_);
  const uint32_t n = uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
  // Judged on the length alone, before the body arrives: an oversized message is never
  // buffered.
  if (n == 0 || n > kMaxFrameBytes) {
    error_ = fmt::format("a message of {} bytes (at most {})", n, kMaxFrameBytes);
    return std::nullopt;
  }
  if (buffer_.size() - start_ - 4 < n) return std::nullopt;
  const std::string_view body(buffer_.data() + start_ + 4, n);
  start_ += 4 + n;
  bool too_deep = false;
  auto message = parse_json_within_depth<nlohmann::ordered_json>(body, kMaxMessageDepth, &too_deep);
  if (message.is_discarded() || !message.is_object()) {
    error_ = too_deep                  ? fmt::format("a message nested deeper than {} levels", kMaxMessageDepth)
             : message.is_discarded() ? "a message that is not JSON"
                                      : "a message that is not a JSON object";
    return std::nullopt;
  }
  return message;
}

}  // namespace tq

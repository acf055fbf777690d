#include "util/path_segment.h"

namespace tq {

std::string encode_path_segment(std::string_view id) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  // "." and ".." are dot segments that a URL parser would resolve away.
  if (id == "." || id == "..") return id.size() == 1 ? "%2E" : "%2E%2E";
  std::string out;
  out.reserve(id.size());
  for (const char ch : id) {
    const auto c = static_cast<unsigned char>(ch);
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                            c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

}  // namespace tq

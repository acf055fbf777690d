#pragma once
// Building request URLs safely: identifiers placed into paths and values placed into
// query strings, and which URLs the agent may send to at all.

#include <optional>
#include <string>
#include <string_view>

namespace tq {

// One path segment: unreserved characters (A-Z a-z 0-9 - . _ ~) pass unchanged, every
// other byte becomes %XX, so an identifier can never add a segment, a query or a
// fragment. A segment of dots alone ("." or "..") is encoded too, so it cannot climb.
std::string encode_path_segment(std::string_view id);

// One query value: unreserved characters and "/" pass unchanged ("Europe/Berlin" stays
// as it is); everything else, "+", "&", "=" and "#" included, becomes %XX.
std::string encode_query_value(std::string_view value);

enum class UrlVerdict { kAllowed, kUnparsable, kInsecure };

struct UrlCheck {
  UrlVerdict verdict = UrlVerdict::kAllowed;
  std::string detail;  // why it is refused, for logs
};

// https to any host, plain http only to loopback hosts (127.0.0.0/8, ::1, localhost).
UrlCheck check_url(std::string_view url);

}  // namespace tq

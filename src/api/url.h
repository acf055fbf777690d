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
  // An allowed plain-http URL: the request must go straight to a loopback address (no
  // proxy), which the HTTP client enforces on the address it connects to, whatever the
  // name resolved to.
  bool loopback_only = false;
};

// The one URL policy of every request the agent sends (API, storage uploads, update
// checks and downloads, each redirect hop): https to any host; plain http only to a
// loopback host, spelled as an IPv4 address in 127.0.0.0/8 (libcurl's URL parser first
// normalises "127.1", "0x7f.1" and the like), ::1 in any of its spellings or an
// IPv4-mapped 127.x address, or the name localhost (any case, with or without the
// trailing dot of its fully qualified form). Nothing else: "127.0.0.1.", "foo.localhost",
// "localhost.example.com" are refused.
UrlCheck check_url(std::string_view url);

// The host part of check_url's rule (host as libcurl's URL parser returns it, IPv6
// literals in brackets).
bool is_loopback_host(std::string_view host);

}  // namespace tq

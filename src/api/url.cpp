#include "api/url.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>
#include <memory>

#include <curl/curl.h>

namespace tq {
namespace {

bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

void append_escaped(std::string& out, unsigned char c) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out.push_back('%');
  out.push_back(kHex[c >> 4]);
  out.push_back(kHex[c & 0xF]);
}

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct TextDeleter {
  void operator()(char* s) const { curl_free(s); }
};

}  // namespace

bool is_loopback_host(std::string_view host_text) {
  std::string host(host_text);
  for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // The name itself; the resolver is not trusted with it (see the connect-time check in
  // the HTTP client), so its fully qualified spelling is as good as the short one.
  if (host == "localhost" || host == "localhost.") return true;
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  if (host.size() < 2 || host.front() != '[' || host.back() != ']') return false;
  host = host.substr(1, host.size() - 2);
  in6_addr v6{};
  if (inet_pton(AF_INET6, host.c_str(), &v6) != 1) return false;
  if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
  return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
}

std::string encode_path_segment(std::string_view id) {
  const bool only_dots = !id.empty() && id.find_first_not_of('.') == std::string_view::npos;
  std::string out;
  out.reserve(id.size());
  for (char ch : id) {
    const auto c = static_cast<unsigned char>(ch);
    if (unreserved(c) && !(only_dots && c == '.')) out.push_back(ch);
    else append_escaped(out, c);
  }
  return out;
}

std::string encode_query_value(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (char ch : value) {
    const auto c = static_cast<unsigned char>(ch);
    if (unreserved(c) || c == '/') out.push_back(ch);
    else append_escaped(out, c);
  }
  return out;
}

UrlCheck check_url(std::string_view url) {
  std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
  if (!u) return {UrlVerdict::kUnparsable, "out of memory"};
  const std::string text(url);
  if (text.find('\0') != std::string::npos) return {UrlVerdict::kUnparsable, "invalid URL"};
  if (CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, text.c_str(), 0); rc != CURLUE_OK)
    return {UrlVerdict::kUnparsable, std::string("invalid URL: ") + curl_url_strerror(rc)};
  char* raw = nullptr;
  if (curl_url_get(u.get(), CURLUPART_SCHEME, &raw, 0) != CURLUE_OK)
    return {UrlVerdict::kUnparsable, "invalid URL: no scheme"};
  std::unique_ptr<char, TextDeleter> scheme(raw);
  raw = nullptr;
  if (curl_url_get(u.get(), CURLUPART_HOST, &raw, 0) != CURLUE_OK)
    return {UrlVerdict::kUnparsable, "invalid URL: no host"};
  std::unique_ptr<char, TextDeleter> host(raw);
  const std::string_view s(scheme.get());
  if (s == "https") return {};
  if (s == "http" && is_loopback_host(host.get())) return {UrlVerdict::kAllowed, {}, true};
  return {UrlVerdict::kInsecure, "refused URL: only https, or plain http to a loopback address"};
}

}  // namespace tq

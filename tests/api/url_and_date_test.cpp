#include <gtest/gtest.h>

#include "api/http_date.h"
#include "api/url.h"

namespace tq {
namespace {

TEST(Url, PathSegmentsKeepOrdinaryIdsAndEncodeTheRest) {
  struct Case {
    const char* id;
    const char* encoded;
  } cases[] = {
      {"e1", "e1"},
      {"3f2b8c1e-9a4d-4f7e-8c2a-1b5d6e7f8a9b", "3f2b8c1e-9a4d-4f7e-8c2a-1b5d6e7f8a9b"},
      {"a_b.c~d", "a_b.c~d"},
      {"../../v1/auth/logout", "..%2F..%2Fv1%2Fauth%2Flogout"},
      {"..", "%2E%2E"},
      {".", "%2E"},
      {"a b?c#d", "a%20b%3Fc%23d"},
      {"x\r\nHost: evil", "x%0D%0AHost%3A%20evil"},
      {"caf\xC3\xA9", "caf%C3%A9"},
      {"100%", "100%25"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(encode_path_segment(c.id), c.encoded) << c.id;
}

TEST(Url, QueryValuesKeepZoneNamesAndEncodeSeparators) {
  EXPECT_EQ(encode_query_value("Europe/Berlin"), "Europe/Berlin");
  EXPECT_EQ(encode_query_value("America/Argentina/Buenos_Aires"), "America/Argentina/Buenos_Aires");
  EXPECT_EQ(encode_query_value("UTC"), "UTC");
  EXPECT_EQ(encode_query_value("Etc/GMT+5"), "Etc/GMT%2B5");  // "+" would arrive as a space
  EXPECT_EQ(encode_query_value("a&b=c#d"), "a%26b%3Dc%23d");
}

TEST(Url, OnlyHttpsOrLoopbackHttpIsAllowed) {
  constexpr auto kAllowed = UrlVerdict::kAllowed;
  constexpr auto kInsecure = UrlVerdict::kInsecure;
  constexpr auto kUnparsable = UrlVerdict::kUnparsable;
  struct Case {
    const char* url;
    UrlVerdict verdict;
  } cases[] = {
      {"https://api.example.com", kAllowed},
      {"https://bucket.s3.amazonaws.com/k?X-Amz-Signature=abc", kAllowed},
      {"https://127.0.0.1/a", kAllowed},
      {"HTTPS://API.EXAMPLE.COM/x", kAllowed},
      // IPv4 loopback, in the spellings libcurl's parser turns into 127.x.y.z
      {"http://127.0.0.1:8787", kAllowed},
      {"http://127.1.2.3/x", kAllowed},
      {"http://127.254.3.9/a", kAllowed},
      {"http://127.1/x", kAllowed},
      {"http://0x7f.1/x", kAllowed},
      {"http://2130706433/x", kAllowed},
      {"http://user@127.0.0.1/x", kAllowed},
      {"http://128.0.0.1", kInsecure},
      {"http://126.255.255.255/x", kInsecure},
      {"http://127.0.0.1./x", kInsecure},  // a name, not an address
      {"http://127.0.0.1.evil.com", kInsecure},
      {"http://10.0.0.1/a", kInsecure},
      // the name
      {"http://localhost:9/x", kAllowed},
      {"http://LOCALHOST/x", kAllowed},
      {"http://localhost./x", kAllowed},
      {"http://LocalHost.:8080/x", kAllowed},
      {"http://localhost../x", kInsecure},
      {"http://localhost.evil.com", kInsecure},
      {"http://localhost.example.com/a", kInsecure},
      {"http://foo.localhost/x", kInsecure},
      {"http://evil.com#@localhost/x", kInsecure},
      // IPv6
      {"http://[::1]:8080/x", kAllowed},
      {"http://[0:0:0:0:0:0:0:1]/x", kAllowed},
      {"http://[0000::0001]/x", kAllowed},
      {"http://[::1%25lo]/x", kAllowed},
      {"http://[::ffff:127.0.0.1]/x", kAllowed},
      {"http://[::FFFF:7f00:1]/x", kAllowed},
      {"http://[::2]/a", kInsecure},
      {"http://[::]/x", kInsecure},
      {"http://[::ffff:10.0.0.1]/x", kInsecure},
      {"http://[fe80::1]/x", kInsecure},
      // other schemes and non-URLs
      {"ftp://127.0.0.1/x", kInsecure},
      {"file:///etc/passwd", kUnparsable},  // no host
      {"http://[::1]x/", kUnparsable},
      {"http://127.0.0.1:99999/", kUnparsable},
      {"not a url", kUnparsable},
      {"", kUnparsable},
  };
  for (const auto& c : cases) {
    const UrlCheck check = check_url(c.url);
    EXPECT_EQ(check.verdict, c.verdict) << c.url;
    // Plain http that passes goes only straight to loopback; https goes anywhere.
    EXPECT_EQ(check.loopback_only, c.verdict == kAllowed && std::string_view(c.url).starts_with("http:")) << c.url;
  }
}

TEST(HttpDate, ParsesRfc2822Forms) {
  const int64_t t = 1'714'557'600'000;  // 2024-05-01T10:00:00Z, a Wednesday
  struct Case {
    const char* text;
    std::optional<int64_t> ms;
  } cases[] = {
      {"Wed, 01 May 2024 10:00:00 GMT", t},
      {"Wed, 1 May 2024 10:00:00 +0000", t},
      {"01 May 2024 12:30:00 +0230", t},
      {"Wed, 01 May 2024 06:00:00 EDT", t},
      {"Wed, 01 May 2024 03:00:00 PDT", t},
      {"wed, 01 may 2024 10:00:00 ut", t},
      {"Wed, 01 May 2024 10:00 GMT", t},
      {"Wed, 01 May 24 10:00:00 GMT", t},
      {"  Wed,  01 May 2024 10:00:00 GMT  ", t},
      {"Wed, 01 May 2024 10:00:59 GMT", t + 59'000},
      {"Thu, 01 May 2024 10:00:00 GMT", std::nullopt},  // wrong day name
      {"Wed, 31 Apr 2024 10:00:00 GMT", std::nullopt},
      {"Wed, 01 May 2024 24:00:00 GMT", std::nullopt},
      {"Wed, 01 May 2024 10:00:00", std::nullopt},
      {"Wed, 01 May 2024 10:00:00 GMT x", std::nullopt},
      {"2024-05-01T10:00:00Z", std::nullopt},
      {"Wed, 01 May 2024 10:00:00 GM\xC3\xA9", std::nullopt},  // not visible ASCII
      {"", std::nullopt},
      // Only dates the agent's server clock can hold.
      {"Wed, 22 Sep 1677 00:00:00 GMT", -9'223'286'400'000},
      {"Thu, 10 Apr 2262 23:59:59 GMT", 9'223'286'399'000},
      {"21 Sep 1677 23:59:59 GMT", std::nullopt},
      {"11 Apr 2262 00:00:00 GMT", std::nullopt},
      {"10 Apr 2262 23:59:59 -0001", std::nullopt},
      {"01 May 7514 12:30:00 +0230", std::nullopt},
      {"01 Jan 0000 00:00:00 GMT", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_http_date_ms(c.text), c.ms) << c.text;
}

TEST(HttpDate, OffsetCentresTheSecondAndTheExchange) {
  const int64_t t = 1'714'557'600'000;
  // Sent at 10:00:00.000, received 200 ms later, server said 10:00:00: the server's
  // second is centred at .500 and the exchange at .100.
  EXPECT_EQ(clock_offset_ms(t, from_unix_ms(t), from_unix_ms(t + 200)), 400);
  EXPECT_EQ(clock_offset_ms(t, from_unix_ms(t + 5'000), from_unix_ms(t + 5'000)), -4'500);
  // The midpoint is exact to the nanosecond (t + 0.500001 ms) and truncated to t.
  EXPECT_EQ(clock_offset_ms(t, from_unix_ms(t) + Nanos(1), from_unix_ms(t) + Nanos(1'000'001)), 500);
}

}  // namespace
}  // namespace tq

#include <gtest/gtest.h>

#include "updater/update_http.h"

namespace tq {
namespace {

TEST(UpdateUrlPolicyTest, HttpsAnywherePlainHttpOnlyOnLoopback) {
  struct Case {
    const char* url;
    bool allowed;
  };
  const Case cases[] = {
      {"https://updates.example.com/a.tar.gz", true},
      {"https://127.0.0.1/a", true},
      {"http://127.0.0.1:8787/a", true},
      {"http://127.254.3.9/a", true},
      {"http://localhost:8080/a", true},
      {"http://[::1]:8080/a", true},
      {"http://example.com/a", false},
      {"http://128.0.0.1/a", false},
      {"http://127.0.0.1.example.com/a", false},
      {"http://localhost.example.com/a", false},
      {"http://[::2]/a", false},
      {"http://10.0.0.1/a", false},
      {"ftp://127.0.0.1/a", false},
      {"file:///etc/passwd", false},
      {"not a url", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(update_url_allowed(c.url), c.allowed) << c.url;
}

}  // namespace
}  // namespace tq

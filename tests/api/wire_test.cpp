// What goes over the wire, and what is read back, in the cases a strict server, a proxy
// or a slow link exposes: requests without a body, https through a CONNECT proxy, answer
// size caps and screenshot uploads on a slow uplink.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "api/api_client.h"
#include "api/endpoints.h"
#include "backend/fake/memory_session_store.h"
#include "support/net_servers.h"
#include "support/script_server.h"
#include "support/test_tls.h"
#include "util/virtual_clock.h"

namespace tq {
namespace {

using json = nlohmann::json;
using test::Reply;

constexpr int64_t kT0 = 1'714'557'600'000;  // Wed, 01 May 2024 10:00:00 GMT

TEST(Wire, RequestsWithoutABodyAnnounceNoContentType) {
  test::ScriptServer server;
  VirtualClock clock{kT0};
  MemorySessionStore store;
  ApiClient api(ApiConfig{server.url()}, clock, store);
  api.save_session("tok", "r");
  for (const char* m : {"PUT", "DELETE"}) server.on(m, "/v1/projects/p1/pin", Reply::empty(204));
  server.on("POST", "/v1/screenshots/s1/confirm", Reply::json(200, json::object()));
  server.on("POST", "/v1/projects/p1/archive", Reply::json(200, json::object()));
  server.on("GET", "/v1/projects/mine", Reply::json(200, json::array()));
  server.on("POST", "/v1/projects", Reply::json(201, json::object()));

  ASSERT_TRUE(endpoints::pin_project(api, "p1"));
  ASSERT_TRUE(endpoints::unpin_project(api, "p1"));
  ASSERT_TRUE(endpoints::confirm_screenshot(api, "s1"));
  ASSERT_TRUE(api.request(Method::kPost, "/v1/projects/p1/archive", std::nullopt));  // the page's archive
  ASSERT_TRUE(endpoints::my_projects(api));
  ASSERT_TRUE(api.request(Method::kPost, "/v1/projects", ojson{{"name", "Web"}}));

  struct Expected {
    std::optional<std::string> content_type;
    std::optional<std::string> content_length;
  };
  // Methods that define a body say it is empty; GET and DELETE say nothing.
  const std::map<std::string, Expected> expected = {
      {"PUT /v1/projects/p1/pin", {std::nullopt, "0"}},
      {"DELETE /v1/projects/p1/pin", {std::nullopt, std::nullopt}},
      {"POST /v1/screenshots/s1/confirm", {std::nullopt, "0"}},
      {"POST /v1/projects/p1/archive", {std::nullopt, "0"}},
      {"GET /v1/projects/mine", {std::nullopt, std::nullopt}},
      {"POST /v1/projects", {"application/json", "14"}},
  };
  const auto sent = server.received();
  ASSERT_EQ(sent.size(), expected.size());
  for (const auto& r : sent) {
    const std::string what = r.method + " " + r.target;
    ASSERT_TRUE(expected.count(what)) << what;
    EXPECT_EQ(r.header("Content-Type"), expected.at(what).content_type) << what;
    EXPECT_EQ(r.header("Content-Length"), expected.at(what).content_length) << what;
    EXPECT_FALSE(r.header("Transfer-Encoding")) << what;
    EXPECT_FALSE(r.header("Expect")) << what;
  }
}

TEST(Wire, AnswersLargerThanTheCapAreNetworkErrors) {
  test::ScriptServer server;
  VirtualClock clock{kT0};
  MemorySessionStore store;
  ApiConfig config{server.url()};
  config.max_answer_bytes = 1000;
  ApiClient api(config, clock, store);
  const json big = {{"x", std::string(1500, 'x')}};
  const json fits = {{"x", std::string(900, 'x')}};
  struct Case {
    const char* what;
    Reply reply;
    bool ok;
  };
  Case cases[] = {
      {"announced by Content-Length", Reply::json(200, big), false},
      {"chunked, found while reading", Reply::json(200, big), false},
      {"an error page too", Reply::text(500, std::string(5000, '<'), "text/html"), false},
      {"within the cap", Reply::json(200, fits), true},
  };
  cases[1].reply.chunked = true;
  int n = 0;
  for (auto& c : cases) {
    const std::string path = "/v1/cap/" + std::to_string(n++);
    server.on("GET", path, c.reply);
    auto r = api.send(Method::kGet, path, std::nullopt, std::nullopt, std::nullopt);
    EXPECT_EQ(bool(r), c.ok) << c.what;
    if (!r) {
      EXPECT_TRUE(r.error().is_network()) << c.what;
      EXPECT_EQ(r.error().detail, "answer too large") << c.what;
    }
  }
}

// https through a tunnelling proxy, named the way users name theirs: in the environment.
class ProxiedTls : public ::testing::Test {
 protected:
  static constexpr const char* kProxyVariables[] = {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                                                    "no_proxy",    "NO_PROXY"};
  // Set while only the servers' idle threads run, which never read the environment.
  void SetUp() override {
    for (const char* name : kProxyVariables) {
      if (const char* v = std::getenv(name)) saved_[name] = v;
      ::unsetenv(name);
    }
  }
  void TearDown() override {
    for (const char* name : kProxyVariables) ::unsetenv(name);
    for (const auto& [name, value] : saved_) ::setenv(name.c_str(), value.c_str(), 1);
  }
  ApiConfig config() const {
    ApiConfig c{origin_.url()};
    c.ca_file = test::test_certificates().ca.string();
    return c;
  }
  std::string origin_address() const { return "127.0.0.1:" + std::to_string(origin_.port()); }

  std::map<std::string, std::string> saved_;
  test::ScriptServer origin_{test::ScriptServer::kTls};
  test::ConnectProxy proxy_;
  VirtualClock clock_{kT0};
  MemorySessionStore store_;
};

TEST_F(ProxiedTls, TheOffsetComesFromTheOriginsDateNotTheProxys) {
  // Answered 200 ms after it was sent, with 10:00:00: 500 - 100 = 400 ms.
  VirtualClock* clock = nullptr;  // each round's own
  origin_.on("GET", "/v1/me", [&](const test::Received&) {
    clock->shift_wall(Millis(200));
    return Reply::json(200, {{"id", "u"}}).with_date("Wed, 01 May 2024 10:00:00 GMT");
  });
  origin_.on("GET", "/v1/policy", Reply::json(200, {{"v", 1}}).with_date("Wed, 01 May 2024 10:01:00 GMT"));
  for (const char* variable : {"https_proxy", "ALL_PROXY"}) {
    SCOPED_TRACE(variable);
    ::setenv(variable, proxy_.url().c_str(), 1);
    VirtualClock round_clock{kT0};
    clock = &round_clock;
    ApiClient api(config(), round_clock, store_);
    origin_.clear_received();
    const size_t tunnels = proxy_.connects().size();

    auto me = api.send(Method::kGet, "/v1/me", std::nullopt, std::nullopt, std::nullopt);
    ASSERT_TRUE(me) << me.error().detail;
    EXPECT_EQ(*me, json({{"id", "u"}}));
    EXPECT_EQ(api.server_offset_ms(), 400);
    // The next answer's Date counts too, over the same tunnel.
    ASSERT_TRUE(api.send(Method::kGet, "/v1/policy", std::nullopt, std::nullopt, std::nullopt));
    EXPECT_EQ(api.server_offset_ms(), 60'000 + 500 - 200);

    const auto connects = proxy_.connects();
    ASSERT_EQ(connects.size(), tunnels + 1);
    EXPECT_EQ(connects.back(), origin_address());
    const auto sent = origin_.received();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].remote_port, sent[1].remote_port);
    ::unsetenv(variable);
  }
}

TEST_F(ProxiedTls, AnOriginTheClientCannotVerifyIsNotReached) {
  ::setenv("https_proxy", proxy_.url().c_str(), 1);
  ApiConfig untrusted = config();
  untrusted.ca_file.clear();  // the system's authorities do not know the test's
  ApiClient api(untrusted, clock_, store_);
  origin_.on("GET", "/v1/me", Reply::json(200, {{"id", "u"}}));
  auto r = api.send(Method::kGet, "/v1/me", std::nullopt, std::nullopt, std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is_network());
  EXPECT_TRUE(origin_.received().empty());
  EXPECT_EQ(proxy_.connects(), std::vector<std::string>{origin_address()});
}

// Screenshot uploads get a budget that grows with their size. Time here is scaled down:
// JSON calls may take 200 ms, uploads 200 ms plus 10 ms per KiB, and the storage takes
// 300 KiB in 16 KiB steps 40 ms apart (about 0.75 s).
class UploadBudget : public ::testing::Test {
 protected:
  ApiConfig config() const {
    ApiConfig c{"http://127.0.0.1:9"};
    c.total_timeout = Millis(200);
    c.upload_min_bytes_per_second = 100 * 1024;
    c.upload_low_speed = 10 * 1024;
    c.upload_low_speed_window = std::chrono::seconds(1);
    return c;
  }
  const std::string bytes_ = std::string(300 * 1024, '\xAB');
  VirtualClock clock_{kT0};
  MemorySessionStore store_;
};

TEST_F(UploadBudget, ASlowUplinkGetsThroughWithinTheSizeBasedBudget) {
  test::SlowStorage storage(16 * 1024, Millis(40));
  ApiClient api(config(), clock_, store_);
  auto uploaded = api.put_to_storage(storage.url("/bucket/a.jpg"), {{"Content-Type", "image/jpeg"}}, bytes_);
  ASSERT_TRUE(uploaded) << uploaded.error().detail;
  EXPECT_EQ(storage.bodies(), std::vector<size_t>{bytes_.size()});

  // The same upload held to a JSON call's limit does not make it.
  auto held = api.put_to_storage(storage.url("/bucket/b.jpg"), {}, bytes_, CallOptions{.time_limit = Millis(200)});
  ASSERT_FALSE(held);
  EXPECT_TRUE(held.error().is_network());
  EXPECT_NE(held.error().detail.find("timed out"), std::string::npos) << held.error().detail;
}

TEST_F(UploadBudget, AStalledUploadEndsAtTheLowSpeedLimitNotTheBudget) {
  // The storage takes the body and then never answers. libcurl judges the speed over
  // the last few seconds, so the body is small enough not to hold the average up.
  test::ScriptServer storage;
  test::Gate never;
  storage.on("PUT", "/bucket/c.jpg", never.hold());
  ApiConfig c = config();
  c.upload_min_bytes_per_second = 1024;  // a budget of 4.2 s for 4 KiB
  ApiClient api(c, clock_, store_);
  auto r = api.put_to_storage(storage.url() + "/bucket/c.jpg", {}, std::string(4096, 'x'));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is_network());
  EXPECT_NE(r.error().detail.find("too slow"), std::string::npos) << r.error().detail;
}

}  // namespace
}  // namespace tq

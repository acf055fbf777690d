// The authenticated path: access token, renewal with the stored refresh token, the retry
// after a 401, concurrent renewals, and the session store behind them.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "api/api_client.h"
#include "backend/fake/memory_session_store.h"
#include "support/script_server.h"
#include "support/test_support.h"
#include "util/log.h"
#include "util/virtual_clock.h"

namespace tq {
namespace {

using json = nlohmann::json;
using test::Received;
using test::Reply;

constexpr int64_t kT0 = 1'714'557'600'000;

Reply tokens(const std::string& access, const std::string& refresh) {
  return Reply::json(200, {{"access_token", access}, {"refresh_token", refresh}});
}

// Answers 200 to the given bearer token and 401 to any other.
test::Handler only_for(const std::string& token) {
  return [token](const Received& r) {
    if (r.header("Authorization") == "Bearer " + token) return Reply::json(200, {{"id", "u1"}});
    return Reply::json(401, {{"error", "unauthorized"}, {"message", "Token expired"}});
  };
}

class RenewalTest : public ::testing::Test {
 protected:
  test::ScriptServer server_;
  VirtualClock clock_{kT0};
  MemorySessionStore store_;
  ApiClient api_{ApiConfig{server_.url()}, clock_, store_};
};

TEST_F(RenewalTest, NoTokenAnywhereEndsTheSessionWithoutARequest) {
  auto r = api_.request(Method::kGet, "/v1/me");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is_session_ended());
  EXPECT_EQ(r.error().display_text(), "Your session has ended. Sign in again.");
  EXPECT_TRUE(server_.received().empty());
}

TEST_F(RenewalTest, FirstRequestRenewsWithTheStoredTokenAndRotatesIt) {
  store_.token = "r0";
  server_.on("POST", "/v1/auth/refresh", tokens("a1", "r1"));
  server_.on("GET", "/v1/me", only_for("a1"));

  auto r = api_.request(Method::kGet, "/v1/me");
  ASSERT_TRUE(r) << r.error().detail;
  EXPECT_TRUE(api_.has_access_token());
  EXPECT_EQ(store_.token, "r1");
  const auto refresh = server_.received("POST", "/v1/auth/refresh");
  ASSERT_EQ(refresh.size(), 1u);
  EXPECT_EQ(refresh[0].json(), json({{"refresh_token", "r0"}}));
  EXPECT_FALSE(refresh[0].header("Authorization"));
  EXPECT_FALSE(refresh[0].header("Idempotency-Key"));

  // The token is kept: the next request renews nothing.
  ASSERT_TRUE(api_.request(Method::kGet, "/v1/me"));
  EXPECT_EQ(server_.count("POST", "/v1/auth/refresh"), 1u);
}

TEST_F(RenewalTest, A401IsRenewedOnceAndRetriedWithTheSameKeyAndBody) {
  api_.save_session("old", "r0");
  server_.on("POST", "/v1/auth/refresh", tokens("new", "r1"));
  server_.on("POST", "/v1/entries/start", only_for("new"));

  auto r = api_.request(Method::kPost, "/v1/entries/start", ojson{{"project_id", "p1"}}, std::string("k-1"));
  ASSERT_TRUE(r) << r.error().detail;
  const auto sent = server_.received("POST", "/v1/entries/start");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer old");
  EXPECT_EQ(sent[1].header("Authorization"), "Bearer new");
  for (const auto& s : sent) {
    EXPECT_EQ(s.header("Idempotency-Key"), "k-1");
    EXPECT_EQ(s.body, R"({"project_id":"p1"})");
  }
  EXPECT_EQ(store_.token, "r1");
}

TEST_F(RenewalTest, ASecond401IsFinalWithoutAnotherRenewal) {
  api_.save_session("old", "r0");
  server_.on("POST", "/v1/auth/refresh", tokens("new", "r1"));
  server_.on("GET", "/v1/me", only_for("nobody"));

  auto r = api_.request(Method::kGet, "/v1/me");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is_rejected("unauthorized"));
  EXPECT_EQ(r.error().status, 401);
  EXPECT_EQ(server_.count("GET", "/v1/me"), 2u);
  EXPECT_EQ(server_.count("POST", "/v1/auth/refresh"), 1u);
}

TEST_F(RenewalTest, ARenewalAnswered401EndsTheSessionAndDeletesTheStoredToken) {
  api_.save_session("old", "r0");
  server_.on("POST", "/v1/auth/refresh", Reply::json(401, {{"error", "invalid_refresh_token"}}));
  server_.on("GET", "/v1/me", only_for("new"));

  auto r = api_.request(Method::kGet, "/v1/me");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is_session_ended());
  EXPECT_FALSE(store_.token);
  EXPECT_FALSE(api_.has_access_token());
  // Nothing left to renew with: the next request sends nothing.
  server_.clear_received();
  EXPECT_TRUE(api_.request(Method::kGet, "/v1/me").error().is_session_ended());
  EXPECT_TRUE(server_.received().empty());
}

TEST_F(RenewalTest, OtherRenewalFailuresKeepTheStoredToken) {
  store_.token = "r0";
  struct Case {
    const char* what;
    Reply reply;
    ApiError::Kind kind;
    const char* detail;
  } cases[] = {
      {"server down", Reply::empty(503), ApiError::Kind::kNetwork, "server error 503"},
      {"refused otherwise", Reply::json(400, {{"error", "bad_request"}}), ApiError::Kind::kRejected, ""},
      {"answer does not fit", Reply::json(200, {{"access_token", "a"}}), ApiError::Kind::kNetwork,
       "missing field `refresh_token`"},
  };
  for (auto& c : cases) {
    test::ScriptServer server;
    server.on("POST", "/v1/auth/refresh", c.reply);
    ApiClient api(ApiConfig{server.url()}, clock_, store_);
    auto r = api.refresh();
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().kind, c.kind) << c.what;
    EXPECT_EQ(r.error().detail, c.detail) << c.what;
    EXPECT_EQ(store_.token, "r0") << c.what;
    EXPECT_FALSE(api.has_access_token()) << c.what;
  }
}

// A server that accepts each refresh token once, as strict servers do.
test::Handler single_use_refresh(std::atomic<int>& issued) {
  return [&issued](const Received& r) {
    const std::string presented = r.json().value("refresh_token", "");
    const std::string current = "r" + std::to_string(issued.load());
    if (presented != current) return Reply::json(401, {{"error", "invalid_refresh_token"}});
    const int next = ++issued;
    return tokens("a" + std::to_string(next), "r" + std::to_string(next));
  };
}

TEST_F(RenewalTest, ConcurrentRequestsRefusedTogetherShareOneRenewal) {
  std::atomic<int> issued{0};
  api_.save_session("stale", "r0");
  server_.on("POST", "/v1/auth/refresh", single_use_refresh(issued));
  // Both requests are refused only once both have arrived, so both hold the stale token.
  server_.on("GET", "/v1/me", [&](const Received& r) {
    if (r.header("Authorization") == "Bearer stale") {
      server_.wait_for_requests(2);
      return Reply::json(401, {{"error", "unauthorized"}});
    }
    return only_for("a1")(r);
  });

  auto a = std::async(std::launch::async, [&] { return api_.request(Method::kGet, "/v1/me"); });
  auto b = std::async(std::launch::async, [&] { return api_.request(Method::kGet, "/v1/me"); });
  auto ra = a.get();
  auto rb = b.get();
  EXPECT_TRUE(ra) << ra.error().detail << ra.error().code;
  EXPECT_TRUE(rb) << rb.error().detail << rb.error().code;
  EXPECT_EQ(server_.count("POST", "/v1/auth/refresh"), 1u);
  EXPECT_EQ(store_.token, "r1");
}

TEST_F(RenewalTest, ARequestWithoutTokenWaitsForTheRenewalUnderWay) {
  std::atomic<int> issued{0};
  store_.token = "r0";
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  auto strict = single_use_refresh(issued);
  // The first renewal is held until the second request has had its chance to start one;
  // a second refresh would be refused at once.
  server_.on("POST", "/v1/auth/refresh", [&](const Received& r) {
    released.wait();
    return strict(r);
  });
  server_.on("POST", "/v1/auth/refresh", strict);
  server_.on("GET", "/v1/me", only_for("a1"));

  auto first = std::async(std::launch::async, [&] { return api_.request(Method::kGet, "/v1/me"); });
  ASSERT_TRUE(server_.wait_for_requests(1));
  ApiResult<json> second_result = err(ApiError::network("not run"));
  std::jthread second = clock_.spawn([&](std::stop_token) { second_result = api_.request(Method::kGet, "/v1/me"); });
  // The second request now waits on the clock for the renewal (or, if it started its
  // own, has already been refused).
  clock_.wait_idle();
  release.set_value();
  auto first_result = first.get();
  second.join();

  EXPECT_TRUE(first_result) << first_result.error().detail;
  EXPECT_TRUE(second_result) << second_result.error().detail;
  EXPECT_EQ(server_.count("POST", "/v1/auth/refresh"), 1u);
  EXPECT_EQ(server_.count("GET", "/v1/me"), 2u);
}

TEST_F(RenewalTest, ASignOutDuringARenewalStands) {
  store_.token = "r0";
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  server_.on("POST", "/v1/auth/refresh", [&](const Received&) {
    released.wait();
    return tokens("a1", "r1");
  });
  auto pending = std::async(std::launch::async, [&] { return api_.request(Method::kGet, "/v1/me"); });
  ASSERT_TRUE(server_.wait_for_requests(1));
  api_.clear_session();
  release.set_value();

  auto r = pending.get();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is_session_ended());
  EXPECT_FALSE(store_.token);
  EXPECT_FALSE(api_.has_access_token());
  EXPECT_EQ(server_.count("GET", "/v1/me"), 0u);
}

// A renewal of the old session refused after a sign-out and a new sign-in: the refusal is
// about a token that is gone; the new session stays.
TEST_F(RenewalTest, AStaleRenewalsRefusalLeavesANewerSessionAlone) {
  store_.token = "r0";
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  server_.on("POST", "/v1/auth/refresh", [&](const Received&) {
    released.wait();
    return Reply::json(401, {{"error", "invalid_refresh_token"}, {"message", "Spent"}});
  });
  auto pending = std::async(std::launch::async, [&] { return api_.request(Method::kGet, "/v1/me"); });
  ASSERT_TRUE(server_.wait_for_requests(1));
  api_.clear_session();                // sign-out
  api_.save_session("a2", "r2");       // someone signs in
  release.set_value();

  auto r = pending.get();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is_session_ended());
  EXPECT_EQ(store_.token, "r2");
  EXPECT_TRUE(api_.has_access_token());
}

// Waiting for another caller's renewal counts against a call's time limit (a quit's stop
// meeting a 401 while a renewal hangs) and ends when the client is shut down.
TEST_F(RenewalTest, WaitingForARenewalUnderWayKeepsToTheCallsLimit) {
  store_.token = "r0";
  test::Gate hold;
  server_.on("POST", "/v1/auth/refresh", hold.hold(tokens("a1", "r1")));
  server_.on("POST", "/v1/entries/e1/stop", Reply::json(401, {{"error", "unauthorized"}}));
  auto renewal = std::async(std::launch::async, [&] { return api_.refresh(); });
  ASSERT_TRUE(server_.wait_for_requests(1));
  api_.save_session("a0", "r0");  // the stop goes out with a token, and is refused
  ApiResult<json> stop = err(ApiError::network("not run"));
  const int64_t before = clock_.now_ms();
  clock_.run([&] {
    stop = api_.request(Method::kPost, "/v1/entries/e1/stop", ojson{{"at", "now"}}, std::string("k"),
                        {.time_limit = Millis(2000)});
  });
  ASSERT_FALSE(stop);
  EXPECT_TRUE(stop.error().is_network());
  EXPECT_GT(clock_.now_ms() - before, 1000);  // the limit less the refused exchange's real time
  EXPECT_LE(clock_.now_ms() - before, 2000);
  hold.open();
  (void)renewal.get();
}

TEST_F(RenewalTest, PublicPostsCarryNoTokenAndAreNotRenewed) {
  api_.save_session("a0", "r0");
  server_.on("POST", "/v1/auth/logout", Reply::json(401, {{"error", "unauthorized"}}));
  auto r = api_.post_public("/v1/auth/logout", ojson{{"refresh_token", "r0"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().status, 401);
  EXPECT_EQ(server_.received().size(), 1u);
  EXPECT_FALSE(server_.received()[0].header("Authorization"));
  EXPECT_EQ(store_.token, "r0");
}

TEST_F(RenewalTest, AFailedKeyringWriteIsLoggedOnceAndTheTokenStillWorks) {
  test::TempDir logs;
  ASSERT_TRUE(log::init(logs.path()));
  store_.token = "r-old";
  store_.failure = "keyring is read-only";
  server_.on("POST", "/v1/auth/refresh", tokens("a1", "secret-refresh-r1"));
  server_.on("GET", "/v1/me", only_for("a1"));

  ASSERT_TRUE(api_.request(Method::kGet, "/v1/me"));
  ASSERT_TRUE(api_.request(Method::kGet, "/v1/me"));
  log::shutdown();
  EXPECT_EQ(store_.token, "r-old");  // the keyring keeps what it had
  const auto lines = test::read_lines(logs / "agent.log");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("[ERROR] [tq_agent::auth] could not save session to keychain: keyring is read-only"),
            std::string::npos)
      << lines[0];
  EXPECT_EQ(test::read_text(logs / "agent.log").find("secret-refresh"), std::string::npos);
}

TEST_F(RenewalTest, SessionOperations) {
  EXPECT_FALSE(api_.load_refresh_token());
  api_.save_session("a1", "r1");
  api_.save_session("a2", "r2");
  EXPECT_EQ(api_.load_refresh_token(), "r2");
  EXPECT_TRUE(api_.has_access_token());
  api_.clear_session();
  api_.clear_session();
  EXPECT_FALSE(api_.load_refresh_token());
  EXPECT_FALSE(api_.has_access_token());
}

}  // namespace
}  // namespace tq

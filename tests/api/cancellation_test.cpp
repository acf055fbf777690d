// Ending calls early: cancelling everything in flight (sign-out), shutting the client
// down (quit), a caller's stop token, and a short time limit for the whole call. The
// server never answers the calls under test; each is cancelled once the server holds
// it, so what ends it can only be the cancellation (the exchange limit is 10 s).
#include <gtest/gtest.h>

#include <future>
#include <regex>

#include "api/api_client.h"
#include "api/endpoints.h"
#include "backend/fake/memory_session_store.h"
#include "support/script_server.h"
#include "util/virtual_clock.h"

namespace tq {
namespace {

using json = nlohmann::json;
using test::Reply;

constexpr int64_t kT0 = 1'714'557'600'000;

class Cancellation : public ::testing::Test {
 protected:
  Cancellation() {
    store_.store("refresh-1");
    server_.on("GET", "/v1/ok", Reply::json(200, {{"ok", true}}));
  }
  std::unique_ptr<ApiClient> make() {
    ApiConfig c{server_.url()};
    c.total_timeout = Millis(10'000);
    return std::make_unique<ApiClient>(c, clock_, store_);
  }
  // Runs `call` on a thread of its own, waits until the server holds its request (the
  // `n`th one to arrive), runs `cancel` and returns the call's error.
  template <typename Call>
  ApiError cancel_once_held(Call call, size_t n, const std::function<void()>& cancel) {
    auto pending = std::async(std::launch::async, call);
    EXPECT_TRUE(server_.wait_for_requests(n));
    cancel();
    auto result = pending.get();
    EXPECT_FALSE(result);
    return result ? ApiError{} : result.error();
  }

  test::ScriptServer server_;
  VirtualClock clock_{kT0};
  MemorySessionStore store_;
};

// The kinds of call, each held by the server at the path it reaches.
struct Held {
  const char* what;
  const char* method;
  const char* path;
  std::function<Result<void, ApiError>(ApiClient&, const CallOptions&)> call;
};

std::vector<Held> held_calls(const std::string& base) {
  auto ok = [](auto r) -> Result<void, ApiError> {
    if (!r) return err(r.error());
    return Ok{};
  };
  return {
      {"a plain exchange", "GET", "/v1/hang",
       [ok](ApiClient& a, const CallOptions& o) {
         return ok(a.send(Method::kGet, "/v1/hang", std::nullopt, std::nullopt, std::nullopt, o));
       }},
      {"a renewal on the way to a request", "POST", "/v1/auth/refresh",
       [ok](ApiClient& a, const CallOptions& o) { return ok(endpoints::me(a, o)); }},
      {"a storage upload", "PUT", "/bucket/shot.jpg",
       [base](ApiClient& a, const CallOptions& o) {
         return a.put_to_storage(base + "/bucket/shot.jpg", {}, std::string(4096, 'x'), o);
       }},
  };
}

TEST_F(Cancellation, CancelInFlightEndsEveryCallUnderWayAndRefusesNothingLater) {
  for (const auto& h : held_calls(server_.url())) {
    SCOPED_TRACE(h.what);
    test::Gate never;
    server_.on(h.method, h.path, never.hold());
    auto api = make();
    server_.clear_received();
    const ApiError e = cancel_once_held([&] { return h.call(*api, {}); }, 1, [&] { api->cancel_in_flight(); });
    EXPECT_TRUE(e.is_network());
    EXPECT_TRUE(e.is_cancelled()) << e.detail;
    EXPECT_EQ(e.display_text(), "Can't reach the server");
    // A renewal cut short is no verdict on the session.
    EXPECT_EQ(store_.load(), "refresh-1");
    // Later calls go out as usual.
    auto later = api->send(Method::kGet, "/v1/ok", std::nullopt, std::nullopt, std::nullopt);
    ASSERT_TRUE(later) << later.error().detail;
  }
}

TEST_F(Cancellation, ShutdownEndsCallsUnderWayAndEveryLaterOneAtOnce) {
  test::Gate never;
  server_.on("GET", "/v1/hang", never.hold());
  auto api = make();
  const ApiError e = cancel_once_held(
      [&] { return api->send(Method::kGet, "/v1/hang", std::nullopt, std::nullopt, std::nullopt); }, 1,
      [&] { api->shutdown(); });
  EXPECT_TRUE(e.is_cancelled()) << e.detail;

  api->save_session("tok", "refresh-1");
  const ApiError later[] = {
      api->send(Method::kGet, "/v1/ok", std::nullopt, std::nullopt, std::nullopt).error(),
      api->request(Method::kGet, "/v1/ok").error(),
      api->refresh().error(),
      api->put_to_storage(server_.url() + "/bucket/x", {}, "x").error(),
      endpoints::stop_entry(*api, "e1", StopAt::kNow, std::string("k")).error(),
  };
  for (const ApiError& l : later) EXPECT_TRUE(l.is_cancelled()) << l.detail;
  api->cancel_in_flight();  // does not reopen a client that was shut down
  EXPECT_TRUE(api->send(Method::kGet, "/v1/ok", std::nullopt, std::nullopt, std::nullopt).error().is_cancelled());
  EXPECT_EQ(server_.received().size(), 1u);  // only the call that was under way
}

TEST_F(Cancellation, ACallersStopTokenEndsThatCallOnly) {
  for (const auto& h : held_calls(server_.url())) {
    SCOPED_TRACE(h.what);
    test::Gate never;
    server_.on(h.method, h.path, never.hold());
    auto api = make();
    server_.clear_received();
    std::stop_source stop;
    const ApiError e = cancel_once_held([&] { return h.call(*api, CallOptions{.stop = stop.get_token()}); }, 1,
                                        [&] { stop.request_stop(); });
    EXPECT_TRUE(e.is_cancelled()) << e.detail;
    EXPECT_EQ(store_.load(), "refresh-1");
    // Stopped before it starts: nothing is sent.
    const size_t before = server_.received().size();
    auto again = h.call(*api, CallOptions{.stop = stop.get_token()});
    ASSERT_FALSE(again);
    EXPECT_TRUE(again.error().is_cancelled());
    EXPECT_EQ(server_.received().size(), before);
  }
}

// The number in libcurl's "Operation timed out after N milliseconds ...".
int64_t timed_out_after_ms(const std::string& detail) {
  std::smatch m;
  if (!std::regex_search(detail, m, std::regex("timed out after ([0-9]+) milliseconds"))) return -1;
  return std::stoll(m[1]);
}

TEST_F(Cancellation, AShortTimeLimitCoversTheWholeCallRenewalIncluded) {
  // One short stop attempt on quit, against a server that holds it.
  test::Gate never;
  server_.on("POST", "/v1/entries/e1/stop", never.hold());
  auto api = make();
  api->save_session("tok", "refresh-1");
  auto stopped = endpoints::stop_entry(*api, "e1", StopAt::kNow, std::string("key-1"), {.time_limit = Millis(300)});
  ASSERT_FALSE(stopped);
  EXPECT_TRUE(stopped.error().is_network());
  EXPECT_FALSE(stopped.error().is_cancelled());
  // libcurl's own account of it; the exchange limit would have been 10 s (the bounds
  // leave room for a loaded machine's late timers).
  const int64_t first = timed_out_after_ms(stopped.error().detail);
  EXPECT_GE(first, 250) << stopped.error().detail;
  EXPECT_LT(first, 5'000) << stopped.error().detail;

  // A 401 leads to a renewal that hangs: it gets what the first exchange left of the
  // limit, not an exchange limit of its own.
  server_.on("POST", "/v1/entries/e2/stop", Reply::json(401, {{"error", "unauthorized"}}));
  server_.on("POST", "/v1/auth/refresh", never.hold());
  auto renewed = endpoints::stop_entry(*api, "e2", StopAt::kNow, std::string("key-2"), {.time_limit = Millis(300)});
  ASSERT_FALSE(renewed);
  const int64_t second = timed_out_after_ms(renewed.error().detail);
  EXPECT_GE(second, 0) << renewed.error().detail;
  EXPECT_LT(second, 5'000) << renewed.error().detail;
  EXPECT_EQ(server_.count("POST", "/v1/auth/refresh"), 1u);
  EXPECT_EQ(store_.load(), "refresh-1");
}

}  // namespace
}  // namespace tq

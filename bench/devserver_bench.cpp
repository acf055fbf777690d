// One request of the agent to the development server over its kept-alive loopback
// connection, as in every end-to-end day: tens of microseconds, not the 25 to 40 ms a
// delayed acknowledgement costs when the server's answers wait on Nagle's algorithm.
#include <benchmark/benchmark.h>

#include <httplib.h>

#include "api/api_client.h"
#include "backend/fake/memory_session_store.h"
#include "dev_service.h"
#include "http_server.h"
#include "util/clock.h"
#include "util/virtual_clock.h"

namespace {

void BM_DevServerRequestOnAKeptAliveConnection(benchmark::State& state) {
  tq::VirtualClock server_clock(1'714'557'600'000);
  tq::dev::DevService service(server_clock, tq::dev::DevConfig{});
  tq::dev::HttpServer http(service);
  if (!http.start(0)) {
    state.SkipWithError("cannot listen");
    return;
  }
  httplib::Client login("127.0.0.1", http.port());
  auto signed_in = login.Post("/v1/auth/login", R"({"email":"member@dorvik.test","password":"demo-member"})",
                              "application/json");
  if (!signed_in || signed_in->status != 200) {
    state.SkipWithError("cannot sign in");
    return;
  }
  const auto tokens = nlohmann::json::parse(signed_in->body);

  tq::SystemClock clock;
  tq::MemorySessionStore store;
  tq::ApiClient api(tq::ApiConfig{http.base_url()}, clock, store);
  api.save_session(tokens["access_token"], tokens["refresh_token"]);
  (void)api.request(tq::Method::kGet, "/v1/me");  // opens the connection
  for (auto _ : state) {
    auto me = api.request(tq::Method::kGet, "/v1/me");
    if (!me) state.SkipWithError(me.error().detail.c_str());
  }
}
BENCHMARK(BM_DevServerRequestOnAKeptAliveConnection)->Unit(benchmark::kMicrosecond);

}  // namespace

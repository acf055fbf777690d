// What one heartbeat costs on the wire path: over the client's reused loopback connection,
// and with a fresh client (new connection) for each one. Loopback hides the network's
// round trips, so the difference is the client's own set-up and connect cost.
#include <benchmark/benchmark.h>

#include <thread>

#include <httplib.h>

#include "api/endpoints.h"
#include "backend/fake/memory_session_store.h"
#include "util/clock.h"

namespace {

// A loopback server that answers every heartbeat with an Entry.
class HeartbeatServer {
 public:
  HeartbeatServer() {
    const std::string entry = tq::to_json(tq::Entry{"e1", "p1", "2024-05-01T10:00:00+00:00", "open", 60,
                                                    "Website", true, std::nullopt})
                                  .dump();
    server_.Post(".*", [entry](const httplib::Request&, httplib::Response& res) {
      res.set_content(entry, "application/json");
    });
    server_.set_keep_alive_max_count(1'000'000);
    server_.set_tcp_nodelay(true);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::yield();
  }
  ~HeartbeatServer() {
    server_.stop();
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
};

const tq::Heartbeat kHeartbeat{"e1", "2024-05-01T10:01:00.250+00:00", 143, 512, 55, 5, "Visual Studio Code"};

void send_one(tq::ApiClient& api, benchmark::State& state) {
  auto r = tq::endpoints::send_heartbeat(api, kHeartbeat, "3f2b8c1e-9a4d-4f7e-8c2a-1b5d6e7f8a9b");
  if (!r) state.SkipWithError(r.error().detail.c_str());
}

void BM_HeartbeatReusedConnection(benchmark::State& state) {
  HeartbeatServer server;
  tq::SystemClock clock;
  tq::MemorySessionStore store;
  tq::ApiClient api(tq::ApiConfig{server.url()}, clock, store);
  api.save_session("access", "refresh");
  send_one(api, state);  // opens the connection
  for (auto _ : state) send_one(api, state);
}
BENCHMARK(BM_HeartbeatReusedConnection)->Unit(benchmark::kMicrosecond);

void BM_HeartbeatFreshConnection(benchmark::State& state) {
  HeartbeatServer server;
  tq::SystemClock clock;
  tq::MemorySessionStore store;
  for (auto _ : state) {
    tq::ApiClient api(tq::ApiConfig{server.url()}, clock, store);
    api.save_session("access", "refresh");
    send_one(api, state);
  }
}
BENCHMARK(BM_HeartbeatFreshConnection)->Unit(benchmark::kMicrosecond);

}  // namespace

#pragma once
// A scripted HTTP server on loopback for tests that talk to the agent's ApiClient over
// real HTTP (cpp-httplib underneath).
//
//   test::ScriptServer server;                       // 127.0.0.1, ephemeral port
//   server.on("GET", "/v1/me", Reply::json(200, to_json(me)));
//   server.on("POST", "/v1/auth/refresh", Reply::json(401, {{"error", "invalid"}}));
//   ApiClient api(ApiConfig{server.url()}, clock, store);
//   ...
//   EXPECT_EQ(server.count("POST", "/v1/auth/refresh"), 1u);
//   auto sent = server.received("GET", "/v1/me");    // method, target, headers, body
//
// Scripts. `on(method, target, ...)` appends to the script of that route; each request
// takes the next step and the last step repeats until another step is appended, which
// then answers the next request. A target with a
// query ("/v1/entries/totals?tz=UTC") matches exactly; a target without one matches that
// path with any query, unless an exact script exists. A step is a Reply, or a Handler
// that computes one (it runs on a server thread and may block, e.g. on a latch the test
// releases). Requests without a script get 404 {"error":"not_found"}.
//
// Faults: a reply can come late (`delay`, real time: only for time-out tests, keep it
// short), drop the connection without answering (`reset`), or cut its body short
// (`truncate`). `date` sends a Date header; without it there is none. `chunked` sends
// the body without a Content-Length.
//
// TLS: ScriptServer(ScriptServer::kTls) serves https with the certificate of
// support/test_tls.h; url() then begins "https://".
//
// Every request is recorded when it arrives, before its step runs. Thread-safe.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace tq::test {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Reply {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";  // not sent with an empty body
  Headers headers;                                 // further response headers
  std::optional<std::string> date;                 // value of a Date header
  std::chrono::milliseconds delay{0};              // waits this long (really) before answering
  bool reset = false;                              // closes the connection without an answer
  bool truncate = false;                           // announces the body, sends half, closes
  bool chunked = false;                            // chunked transfer coding, no Content-Length

  static Reply json(int status, const nlohmann::ordered_json& body);
  static Reply text(int status, std::string body, std::string content_type = "text/plain");
  static Reply empty(int status = 200);
  // Fluent tweaks: Reply::json(200, x).with_date("Wed, 01 May 2024 10:00:00 GMT").
  Reply with_date(std::string value) &&;
  Reply with_delay(std::chrono::milliseconds d) &&;
  Reply with_header(std::string name, std::string value) &&;
};

struct Received {
  std::string method;
  std::string target;  // path and query as sent
  std::string path;    // without the query
  Headers headers;     // in arrival order, names as sent
  std::string body;
  int remote_port = 0;  // the client's port: equal ports mean one reused connection

  // The first header of that name (case-insensitive), if any.
  std::optional<std::string> header(std::string_view name) const;
  // The body parsed as JSON; null when it is not JSON.
  nlohmann::json json() const;
};

using Handler = std::function<Reply(const Received&)>;

// A latch for handlers that hold their answer until the test lets them go (a server
// that never answers). Opened at the latest when destroyed: declare it after the
// server, so that the handlers are free again before the server stops.
class Gate {
 public:
  ~Gate() { open(); }
  void open() {
    {
      std::lock_guard lk(state_->m);
      state_->open = true;
    }
    state_->cv.notify_all();
  }
  void wait() { state_->wait(); }
  // A step that waits for the gate, then answers `reply`. It shares the gate's state, so
  // a request the server takes only after the gate is gone passes at once.
  Handler hold(Reply reply = Reply::empty(200)) {
    return [state = state_, reply = std::move(reply)](const Received&) {
      state->wait();
      return reply;
    };
  }

 private:
  struct State {
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    void wait() {
      std::unique_lock lk(m);
      cv.wait(lk, [&] { return open; });
    }
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

class ScriptServer {
 public:
  enum Transport { kPlain, kTls };
  explicit ScriptServer(Transport transport = kPlain);
  ~ScriptServer();
  ScriptServer(const ScriptServer&) = delete;
  ScriptServer& operator=(const ScriptServer&) = delete;

  int port() const { return port_; }
  std::string url() const;  // "http(s)://127.0.0.1:<port>", the ApiClient's base URL

  void on(const std::string& method, const std::string& target, Reply reply);
  void on(const std::string& method, const std::string& target, Handler handler);
  // Closes every connection after its answer, so each request opens a fresh one (a
  // client then never retries a dropped request on a reused connection by itself).
  void close_after_each_answer();
  // Stops listening, so connecting to the port is refused (requests under way finish
  // first); listen_again() opens the same port with the same scripts and records.
  void stop_listening();
  void listen_again();

  std::vector<Received> received() const;
  // The requests of one route: `target` with a query matches exactly, without one it
  // matches the path.
  std::vector<Received> received(std::string_view method, std::string_view target) const;
  size_t count(std::string_view method, std::string_view target) const;
  // Blocks until `n` requests have arrived in all (a synchronisation point for tests
  // with concurrent requests); false if they did not within `limit`.
  bool wait_for_requests(size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
  // Forgets the recorded requests (scripts stay).
  void clear_received();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  int port_ = 0;
};

}  // namespace tq::test

#include "http_server.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <utility>
#include <thread>

#include <httplib.h>

#include "body_fields.h"

namespace tq::dev {

namespace {

// A lost or slow answer decided before routing, for the handler of the same request.
thread_local std::optional<DevService::Gate> t_deferred_gate;

constexpr size_t kMaxBodyBytes = 32 * 1024 * 1024;

// Finds this process's socket of the request's connection by its two ports and shuts it
// down, so the client reads nothing at all (a transport failure, not an HTTP answer).
// httplib keeps the descriptor to itself; it closes it as usual afterwards.
bool shut_connection(const httplib::Request& req) {
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return false;
  bool done = false;
  while (dirent* ent = readdir(dir)) {
    char* end = nullptr;
    const long fd = std::strtol(ent->d_name, &end, 10);
    if (*end != '\0' || fd < 0 || fd == dirfd(dir)) continue;
    sockaddr_in local{}, peer{};
    socklen_t ll = sizeof local, pl = sizeof peer;
    if (getsockname(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&local), &ll) != 0 ||
        local.sin_family != AF_INET || ntohs(local.sin_port) != req.local_port) {
      continue;
    }
    if (getpeername(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&peer), &pl) != 0 ||
        ntohs(peer.sin_port) != req.remote_port) {
      continue;
    }
    done = ::shutdown(static_cast<int>(fd), SHUT_RDWR) == 0;
    break;
  }
  closedir(dir);
  return done;
}

bool is_loopback(const std::string& addr) {
  return addr.starts_with("127.") || addr == "::1" || addr == "::ffff:127.0.0.1";
}

// Upload URLs carry their capability in the path; keep it out of the log.
std::string loggable_path(const std::string& path) {
  static constexpr std::string_view kStorage = "/storage/shots/";
  return path.starts_with(kStorage) ? std::string(kStorage) + "..." : path;
}

}  // namespace

struct HttpServer::Impl {
  httplib::Server http;
  std::function<void(const std::string&)> log;
};

HttpServer::HttpServer(DevService& service) : impl_(std::make_unique<Impl>()), service_(service) {
  httplib::Server& http = impl_->http;
  http.set_payload_max_length(kMaxBodyBytes);
  // An answer goes out as headers and body in two writes; with Nagle's algorithm the body
  // waits for the client's delayed acknowledgement of the headers, some 25 to 40 ms on
  // every request of a kept-alive connection.
  http.set_tcp_nodelay(true);
  // A kept-alive connection holds a worker while it waits for its next request, and a
  // slow answer (a fault rule) holds one for its delay: enough workers that the agent's
  // other requests never queue behind them.
  http.new_task_queue = [] { return new httplib::ThreadPool(64); };

  auto stamp = [this](httplib::Response& res) {
    if (!res.has_header("Date")) res.set_header("Date", http_date(service_.now_ms()));
  };
  auto write = [stamp](httplib::Response& res, const Reply& reply) {
    res.status = reply.status;
    if (reply.json) {
      res.set_content(reply.json->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                      "application/json");
    } else if (reply.bytes) {
      res.set_content(*reply.bytes, reply.content_type);
    }
    stamp(res);
  };
  auto log = [this](const httplib::Request& req, int status) {
    if (impl_->log) {
      impl_->log(req.method + " " + loggable_path(req.path) + " " + std::to_string(status));
    }
  };

  auto run = [this](const httplib::Request& req) {
    Call call;
    call.method = req.method;
    call.path = req.path;
    for (const auto& [k, v] : req.params) call.query.emplace(k, v);
    call.authorization = req.get_header_value("Authorization");
    call.idempotency_key = req.get_header_value("Idempotency-Key");
    call.content_type = req.get_header_value("Content-Type");
    call.body = req.body;
    return service_.handle(call);
  };

  http.set_pre_routing_handler([this, write, log, run](const httplib::Request& req,
                                                       httplib::Response& res) {
    using R = httplib::Server::HandlerResponse;
    if (!is_loopback(req.remote_addr)) {
      write(res, Reply::error(403, "forbidden", "Loopback clients only."));
      return R::Handled;
    }
    const DevService::Gate gate = service_.gate(req.method, req.path);
    switch (gate.kind) {
      case DevService::Gate::kPass:
        return R::Unhandled;
      case DevService::Gate::kDrop:
        log(req, 0);
        if (shut_connection(req)) {
          res.status = 503;  // never reaches the client: the connection is gone
          return R::Handled;
        }
        write(res, Reply::error(503, "offline", "The server is offline."));
        return R::Handled;
      case DevService::Gate::kFail:
        if (gate.error_body) {
          write(res, Reply::error(gate.status, gate.status == 429 ? "rate_limited" : "server_error",
                                  gate.status == 429 ? "Too many requests." : "Injected server failure."));
        } else {
          write(res, Reply{gate.status, std::nullopt});
        }
        log(req, gate.status);
        return R::Handled;
      case DevService::Gate::kLose:
      case DevService::Gate::kSlow:
        // These need the request's body, which is read after routing: the handler takes
        // them up (the same thread serves both steps of a request).
        t_deferred_gate = gate;
        return R::Unhandled;
    }
    return R::Unhandled;
  });

  auto handler = [write, log, run](const httplib::Request& req, httplib::Response& res) {
    const std::optional<DevService::Gate> gate = std::exchange(t_deferred_gate, std::nullopt);
    const Reply reply = run(req);
    if (gate && gate->kind == DevService::Gate::kLose) {
      // The work is done; only the answer goes missing, as when a connection breaks
      // after the server wrote its records.
      log(req, 0);
      if (shut_connection(req)) {
        res.status = 503;  // never reaches the client: the connection is gone
        return;
      }
    }
    if (gate && gate->kind == DevService::Gate::kSlow) {
      // Applied at once, answered after the client's time limit: the client gives up on a
      // request the server took.
      std::this_thread::sleep_for(std::chrono::milliseconds(gate->delay_ms));
      res.set_header("Connection", "close");  // the client has gone: nothing more on it
    }
    write(res, reply);
    log(req, res.status);
  };
  http.Get(".*", handler);
  http.Post(".*", handler);
  http.Put(".*", handler);
  http.Patch(".*", handler);
  http.Delete(".*", handler);
  http.set_error_handler([stamp](const httplib::Request&, httplib::Response& res) {
    stamp(res);
  });
}

HttpServer::~HttpServer() { stop(); }

Result<int, std::string> HttpServer::start(int port) {
  httplib::Server& http = impl_->http;
  int bound = -1;
  if (port == 0) {
    bound = http.bind_to_any_port("127.0.0.1");
  } else if (http.bind_to_port("127.0.0.1", port)) {
    bound = port;
  }
  if (bound <= 0) return err("cannot listen on 127.0.0.1:" + std::to_string(port));
  port_ = bound;
  service_.set_base_url(base_url());
  thread_ = std::thread([&http] { http.listen_after_bind(); });
  while (!http.is_running()) std::this_thread::yield();
  return port_;
}

void HttpServer::stop() {
  if (!thread_.joinable()) return;
  impl_->http.stop();
  thread_.join();
}

std::string HttpServer::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

void HttpServer::set_request_log(std::function<void(const std::string&)> log) {
  impl_->log = std::move(log);
}

}  // namespace tq::dev

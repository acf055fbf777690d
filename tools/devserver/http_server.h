#pragma once
// The development server's HTTP layer: cpp-httplib on 127.0.0.1, every request turned
// into a Call for the DevService, every response stamped with a Date header from the
// service's clock. While the service is "offline" the connection of every non-control
// request is shut down without an answer, so a client sees a transport failure.

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "dev_service.h"
#include "util/result.h"

namespace tq::dev {

class HttpServer {
 public:
  // REQUIRES: `service` outlives the server.
  explicit HttpServer(DevService& service);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds 127.0.0.1:`port` (0 picks a free port), tells the service its base URL and
  // serves on a thread of its own until stop(). Returns the port.
  Result<int, std::string> start(int port);
  void stop();
  int port() const { return port_; }
  std::string base_url() const;

  // Called once per request with "METHOD path status" (no headers, no bodies).
  void set_request_log(std::function<void(const std::string&)> log);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  DevService& service_;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace tq::dev

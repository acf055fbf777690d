#pragma once
// Small loopback servers on raw sockets, for what cpp-httplib cannot play:
//
//   ConnectProxy: an HTTP proxy that only tunnels (CONNECT host:port), as corporate
//   proxies for https do. Its own "200 Connection established" answer carries a Date of
//   its own clock (kProxyDate), so a client that mistook the proxy's answer for the
//   server's would read the wrong time.
//
//   SlowStorage: a storage endpoint on a slow link: it takes a request body `chunk` bytes
//   at a time with a pause between them (real time: keep it short), then answers 200
//   with no body and closes the connection.
//
// Each serves every connection on a thread of its own; destruction ends them all.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tq::test {

// Accepts on 127.0.0.1 and hands each connection to `serve`. `pause` waits (really) for
// up to `d` and returns false when the server is being destroyed.
class LoopbackListener {
 public:
  struct Conn {
    int fd;
    const LoopbackListener& server;
    bool pause(std::chrono::milliseconds d) const;
    // Waits until `fd` (or the connection) is readable; false when stopping.
    bool readable(int other_fd = -1, int* which = nullptr) const;
  };
  // `receive_buffer` (bytes, 0: the system's) keeps a slow reader from having the whole
  // body sitting in its socket buffer at once.
  explicit LoopbackListener(std::function<void(const Conn&)> serve, int receive_buffer = 0);
  ~LoopbackListener();
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;
  int port() const { return port_; }

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  int port_ = 0;
};

class ConnectProxy {
 public:
  static constexpr const char* kProxyDate = "Fri, 01 Jan 2038 00:00:00 GMT";
  ConnectProxy();
  ~ConnectProxy();
  std::string url() const;  // "http://127.0.0.1:<port>"
  // The targets of the CONNECT requests so far ("127.0.0.1:443").
  std::vector<std::string> connects() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
  std::unique_ptr<LoopbackListener> listener_;
};

class SlowStorage {
 public:
  SlowStorage(size_t chunk, std::chrono::milliseconds pause);
  ~SlowStorage();
  std::string url(const std::string& path) const;  // "http://127.0.0.1:<port><path>"
  // The number of body bytes each finished request delivered.
  std::vector<size_t> bodies() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
  std::unique_ptr<LoopbackListener> listener_;
};

}  // namespace tq::test

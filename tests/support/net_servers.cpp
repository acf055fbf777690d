#include "support/net_servers.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <csignal>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace tq::test {
namespace {

bool send_all(int fd, const char* data, size_t len) {
  while (len > 0) {
    const ssize_t n = ::send(fd, data, len, MSG_NOSIGNAL);
    if (n <= 0) return false;
    data += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}
bool send_all(int fd, const std::string& s) { return send_all(fd, s.data(), s.size()); }

// Reads up to the end of the request head; what came after it stays in `head` past
// the returned offset. npos when the connection ended or the server stops.
size_t read_head(const LoopbackListener::Conn& c, std::string& head, size_t chunk) {
  std::string buf(chunk, '\0');
  for (;;) {
    if (const size_t end = head.find("\r\n\r\n"); end != std::string::npos) return end + 4;
    if (head.size() > 65536 || !c.readable()) return std::string::npos;
    const ssize_t n = ::recv(c.fd, buf.data(), buf.size(), 0);
    if (n <= 0) return std::string::npos;
    head.append(buf.data(), static_cast<size_t>(n));
  }
}

}  // namespace

struct LoopbackListener::Impl {
  std::function<void(const Conn&)> serve;
  int listen_fd = -1;
  int wake[2] = {-1, -1};
  std::thread acceptor;
  std::mutex m;
  std::vector<std::thread> connections;  // GUARDED_BY(m)
};

bool LoopbackListener::Conn::readable(int other_fd, int* which) const {
  pollfd fds[3] = {{server.impl_->wake[0], POLLIN, 0}, {fd, POLLIN, 0}, {other_fd, POLLIN, 0}};
  for (;;) {
    const int n = ::poll(fds, other_fd >= 0 ? 3 : 2, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || fds[0].revents) return false;
    if (which) *which = fds[1].revents ? fd : other_fd;
    return true;
  }
}

bool LoopbackListener::Conn::pause(std::chrono::milliseconds d) const {
  pollfd wake{server.impl_->wake[0], POLLIN, 0};
  return ::poll(&wake, 1, static_cast<int>(d.count())) == 0;
}

LoopbackListener::LoopbackListener(std::function<void(const Conn&)> serve, int receive_buffer)
    : impl_(std::make_unique<Impl>()) {
  std::signal(SIGPIPE, SIG_IGN);
  impl_->serve = std::move(serve);
  if (::pipe2(impl_->wake, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
  impl_->listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (receive_buffer > 0)
    ::setsockopt(impl_->listen_fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (::bind(impl_->listen_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(impl_->listen_fd, 16) != 0 ||
      ::getsockname(impl_->listen_fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    throw std::runtime_error("cannot listen on loopback");
  port_ = ntohs(a.sin_port);
  impl_->acceptor = std::thread([this] {
    for (;;) {
      pollfd fds[2] = {{impl_->wake[0], POLLIN, 0}, {impl_->listen_fd, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0 && errno == EINTR) continue;
      if (fds[0].revents) return;
      const int fd = ::accept4(impl_->listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      const int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      std::lock_guard lk(impl_->m);
      impl_->connections.emplace_back([this, fd] {
        impl_->serve(Conn{fd, *this});
        ::close(fd);
      });
    }
  });
}

LoopbackListener::~LoopbackListener() {
  const char x = 1;
  (void)!::write(impl_->wake[1], &x, 1);  // never drained: wakes every poll for good
  impl_->acceptor.join();
  std::vector<std::thread> connections;
  {
    std::lock_guard lk(impl_->m);
    connections.swap(impl_->connections);
  }
  for (auto& t : connections) t.join();
  ::close(impl_->listen_fd);
  ::close(impl_->wake[0]);
  ::close(impl_->wake[1]);
}

// --- ConnectProxy --------------------------------------------------------------------

struct ConnectProxy::State {
  mutable std::mutex m;
  std::vector<std::string> connects;  // GUARDED_BY(m)
};

ConnectProxy::ConnectProxy() : state_(std::make_shared<State>()) {
  listener_ = std::make_unique<LoopbackListener>([state = state_](const LoopbackListener::Conn& c) {
    std::string head;
    const size_t end = read_head(c, head, 4096);
    if (end == std::string::npos) return;
    const std::string line = head.substr(0, head.find("\r\n"));
    const size_t sp1 = line.find(' ');
    const size_t sp2 = line.find(' ', sp1 + 1);
    if (line.substr(0, sp1) != "CONNECT" || sp2 == std::string::npos) {
      send_all(c.fd, "HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      return;
    }
    const std::string target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    {
      std::lock_guard lk(state->m);
      state->connects.push_back(target);
    }
    const size_t colon = target.rfind(':');
    std::string host = target.substr(0, colon);
    if (host.size() > 2 && host.front() == '[') host = host.substr(1, host.size() - 2);
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    int up = -1;
    if (colon != std::string::npos &&
        ::getaddrinfo(host.c_str(), target.substr(colon + 1).c_str(), &hints, &found) == 0) {
      for (addrinfo* a = found; a && up < 0; a = a->ai_next) {
        up = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (up >= 0 && ::connect(up, a->ai_addr, a->ai_addrlen) != 0) {
          ::close(up);
          up = -1;
        }
      }
      ::freeaddrinfo(found);
    }
    if (up < 0) {
      send_all(c.fd, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      return;
    }
    bool ok = send_all(c.fd, std::string("HTTP/1.1 200 Connection established\r\nDate: ") + kProxyDate +
                                 "\r\nProxy-Agent: dorvik-test-proxy\r\n\r\n");
    if (ok && head.size() > end) ok = send_all(up, head.data() + end, head.size() - end);
    char buf[16384];
    int from = -1;
    while (ok && c.readable(up, &from)) {
      const ssize_t n = ::recv(from, buf, sizeof buf, 0);
      if (n <= 0) break;
      ok = send_all(from == c.fd ? up : c.fd, buf, static_cast<size_t>(n));
    }
    ::close(up);
  });
}

ConnectProxy::~ConnectProxy() = default;

std::string ConnectProxy::url() const { return "http://127.0.0.1:" + std::to_string(listener_->port()); }

std::vector<std::string> ConnectProxy::connects() const {
  std::lock_guard lk(state_->m);
  return state_->connects;
}

// --- SlowStorage ---------------------------------------------------------------------

struct SlowStorage::State {
  mutable std::mutex m;
  std::vector<size_t> bodies;  // GUARDED_BY(m)
};

SlowStorage::SlowStorage(size_t chunk, std::chrono::milliseconds pause) : state_(std::make_shared<State>()) {
  listener_ = std::make_unique<LoopbackListener>(
      [state = state_, chunk, pause](const LoopbackListener::Conn& c) {
        std::string head;
        const size_t end = read_head(c, head, chunk);
        if (end == std::string::npos) return;
        std::string lower = head.substr(0, end);
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char ch) { return std::tolower(ch); });
        size_t length = 0;
        if (const size_t at = lower.find("\r\ncontent-length:"); at != std::string::npos)
          length = std::stoul(lower.substr(at + 17));
        size_t have = head.size() - end;
        std::string buf(chunk, '\0');
        while (have < length) {
          if (!c.pause(pause) || !c.readable()) return;
          const ssize_t n = ::recv(c.fd, buf.data(), std::min(chunk, length - have), 0);
          if (n <= 0) return;
          have += static_cast<size_t>(n);
        }
        {
          std::lock_guard lk(state->m);
          state->bodies.push_back(have);
        }
        send_all(c.fd, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      },
      static_cast<int>(chunk));
}

SlowStorage::~SlowStorage() = default;

std::string SlowStorage::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(listener_->port()) + path;
}

std::vector<size_t> SlowStorage::bodies() const {
  std::lock_guard lk(state_->m);
  return state_->bodies;
}

}  // namespace tq::test

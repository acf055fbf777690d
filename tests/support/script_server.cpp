#include "support/script_server.h"

#include <arpa/inet.h>
#include <csignal>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <deque>
#include <stdexcept>
#include <thread>

#include <httplib.h>

#include "support/test_tls.h"

namespace tq::test {
namespace {

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

int port_of(const sockaddr_storage& a) {
  if (a.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(a).sin_port);
  if (a.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(a).sin6_port);
  return -1;
}

// httplib does not hand out the socket, so find it by its two ports (client and server
// share this process; only the server's end has local == server port) and shut it down
// with a zero linger: the client sees the connection end without an answer.
void drop_connection(int local_port, int remote_port) {
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return;
  while (dirent* e = readdir(dir)) {
    const int fd = std::atoi(e->d_name);
    if (fd <= 2) continue;
    sockaddr_storage self{}, peer{};
    socklen_t len = sizeof self;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&self), &len) != 0 || port_of(self) != local_port) continue;
    len = sizeof peer;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0 || port_of(peer) != remote_port) continue;
    linger l{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    shutdown(fd, SHUT_RDWR);
    break;
  }
  closedir(dir);
}

std::string path_of(std::string_view target) { return std::string(target.substr(0, target.find('?'))); }

bool matches(const Received& r, std::string_view method, std::string_view target) {
  if (r.method != method) return false;
  return target.find('?') != std::string_view::npos ? r.target == target : r.path == target;
}

}  // namespace

Reply Reply::json(int status, const nlohmann::ordered_json& body) {
  Reply r;
  r.status = status;
  r.body = body.dump();
  return r;
}

Reply Reply::text(int status, std::string body, std::string content_type) {
  Reply r;
  r.status = status;
  r.body = std::move(body);
  r.content_type = std::move(content_type);
  return r;
}

Reply Reply::empty(int status) {
  Reply r;
  r.status = status;
  return r;
}

Reply Reply::with_date(std::string value) && {
  date = std::move(value);
  return std::move(*this);
}

Reply Reply::with_delay(std::chrono::milliseconds d) && {
  delay = d;
  return std::move(*this);
}

Reply Reply::with_header(std::string name, std::string value) && {
  headers.emplace_back(std::move(name), std::move(value));
  return std::move(*this);
}

std::optional<std::string> Received::header(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (iequals(n, name)) return v;
  return std::nullopt;
}

nlohmann::json Received::json() const {
  auto j = nlohmann::json::parse(body, nullptr, false);
  return j.is_discarded() ? nlohmann::json(nullptr) : j;
}

struct ScriptServer::Impl {
  bool tls = false;
  std::unique_ptr<httplib::Server> server;
  std::thread thread;
  size_t keep_alive_max = 1'000'000;

  mutable std::mutex m;
  mutable std::condition_variable cv;  // arrivals and stopping
  bool stopping = false;
  struct Script {
    std::deque<Handler> steps;
    bool front_used = false;  // the front step answered a request already
  };
  std::map<std::string, Script> scripts;  // "METHOD target"
  std::vector<Received> received;

  Handler next_step(const Received& r) {
    std::lock_guard lk(m);
    auto it = scripts.find(r.method + " " + r.target);
    if (it == scripts.end()) it = scripts.find(r.method + " " + r.path);
    if (it == scripts.end() || it->second.steps.empty()) return nullptr;
    Script& script = it->second;
    // The last step repeats until another one is appended, which then answers next.
    if (script.front_used && script.steps.size() > 1) script.steps.pop_front();
    script.front_used = true;
    return script.steps.front();
  }

  int listen(int port);
  void stop();

  void handle(const httplib::Request& req, httplib::Response& res) {
    Received r;
    r.method = req.method;
    r.target = req.target;
    r.path = path_of(req.target);
    for (const auto& [name, value] : req.headers) r.headers.emplace_back(name, value);
    r.body = req.body;
    r.remote_port = req.remote_port;
    {
      std::lock_guard lk(m);
      received.push_back(r);
    }
    cv.notify_all();

    Handler step = next_step(r);
    Reply reply = step ? step(r)
                       : Reply::json(404, {{"error", "not_found"}, {"message", "No script for " + r.method + " " + r.target}});
    if (reply.delay.count() > 0) {
      std::unique_lock lk(m);
      cv.wait_for(lk, reply.delay, [&] { return stopping; });
    }
    if (reply.reset) {
      drop_connection(req.local_port, req.remote_port);
      return;
    }
    res.status = reply.status;
    for (const auto& [name, value] : reply.headers) res.set_header(name, value);
    if (reply.date) res.set_header("Date", *reply.date);
    if (reply.truncate) {
      auto body = std::make_shared<std::string>(reply.body);
      res.set_content_provider(body->size(), reply.content_type,
                               [body](size_t offset, size_t, httplib::DataSink& sink) {
                                 if (offset == 0) sink.write(body->data(), body->size() / 2);
                                 return false;  // ends the connection mid-body
                               });
    } else if (reply.chunked) {
      auto body = std::make_shared<std::string>(reply.body);
      res.set_chunked_content_provider(reply.content_type, [body](size_t offset, httplib::DataSink& sink) {
        if (offset < body->size()) sink.write(body->data() + offset, std::min<size_t>(1024, body->size() - offset));
        else sink.done();
        return true;
      });
    } else if (!reply.body.empty()) {
      res.set_content(reply.body, reply.content_type);
    }
  }
};

// Binds `port` (0: any free one) and serves on a thread of its own; returns the port.
int ScriptServer::Impl::listen(int port) {
  if (tls) {
    const TestCertificates& certs = test_certificates();
    server = std::make_unique<httplib::SSLServer>(certs.cert.c_str(), certs.key.c_str());
  } else {
    server = std::make_unique<httplib::Server>();
  }
  auto handler = [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); };
  server->Get(".*", handler);
  server->Post(".*", handler);
  server->Put(".*", handler);
  server->Patch(".*", handler);
  server->Delete(".*", handler);
  server->set_keep_alive_max_count(keep_alive_max);
  server->set_tcp_nodelay(true);
  const int bound = port == 0 ? server->bind_to_any_port("127.0.0.1")
                              : (server->bind_to_port("127.0.0.1", port) ? port : -1);
  if (bound < 0) return bound;
  thread = std::thread([this] { server->listen_after_bind(); });
  // stop() does nothing to a server that has not started listening yet, so a server
  // destroyed right away would leave its thread in accept() for ever.
  while (!server->is_running()) std::this_thread::sleep_for(std::chrono::microseconds(100));
  return bound;
}

void ScriptServer::Impl::stop() {
  if (!server) return;
  server->stop();
  if (thread.joinable()) thread.join();
  server.reset();
}

ScriptServer::ScriptServer(Transport transport) : impl_(std::make_unique<Impl>()) {
  // Writing to a connection the client dropped must not kill the test process.
  std::signal(SIGPIPE, SIG_IGN);
  impl_->tls = transport == kTls;
  port_ = impl_->listen(0);
}

ScriptServer::~ScriptServer() {
  {
    std::lock_guard lk(impl_->m);
    impl_->stopping = true;
  }
  impl_->cv.notify_all();
  impl_->stop();
}

void ScriptServer::stop_listening() { impl_->stop(); }

void ScriptServer::listen_again() {
  if (impl_->server) return;
  // The port was ours a moment ago; the listening socket reuses the address.
  if (impl_->listen(port_) != port_) throw std::runtime_error("could not listen on port " + std::to_string(port_) + " again");
}

std::string ScriptServer::url() const {
  return (impl_->tls ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port_);
}

void ScriptServer::on(const std::string& method, const std::string& target, Reply reply) {
  on(method, target, Handler([reply = std::move(reply)](const Received&) { return reply; }));
}

void ScriptServer::on(const std::string& method, const std::string& target, Handler handler) {
  std::lock_guard lk(impl_->m);
  impl_->scripts[method + " " + target].steps.push_back(std::move(handler));
}

void ScriptServer::close_after_each_answer() {
  impl_->keep_alive_max = 1;
  if (impl_->server) impl_->server->set_keep_alive_max_count(1);
}

std::vector<Received> ScriptServer::received() const {
  std::lock_guard lk(impl_->m);
  return impl_->received;
}

std::vector<Received> ScriptServer::received(std::string_view method, std::string_view target) const {
  std::lock_guard lk(impl_->m);
  std::vector<Received> out;
  for (const Received& r : impl_->received)
    if (matches(r, method, target)) out.push_back(r);
  return out;
}

size_t ScriptServer::count(std::string_view method, std::string_view target) const {
  return received(method, target).size();
}

bool ScriptServer::wait_for_requests(size_t n, std::chrono::milliseconds limit) const {
  std::unique_lock lk(impl_->m);
  return impl_->cv.wait_for(lk, limit, [&] { return impl_->received.size() >= n; });
}

void ScriptServer::clear_received() {
  std::lock_guard lk(impl_->m);
  impl_->received.clear();
}

}  // namespace tq::test

#include "processes.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <mutex>
#include <regex>
#include <thread>

#include <iostream>
#include <httplib.h>

extern char** environ;

namespace tq::driver {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Guards against a hung child only; a healthy child answers in far less.
constexpr auto kPatience = 120s;

int64_t ms_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
}

std::mutex g_failure_m;
std::function<void(const std::string&)> g_failure_handler;

}  // namespace

void set_failure_handler(std::function<void(const std::string&)> handler) {
  std::lock_guard lk(g_failure_m);
  g_failure_handler = std::move(handler);
}

void report_failure(const std::string& what) {
  std::function<void(const std::string&)> handler;
  {
    std::lock_guard lk(g_failure_m);
    handler = g_failure_handler;
  }
  if (handler) handler(what);
  else std::cerr << "driver: " << what << "\n";
}

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args) {
  // A child that died must show up as a failed write, not kill the test binary.
  static std::once_flag ignore_sigpipe;
  std::call_once(ignore_sigpipe, [] { std::signal(SIGPIPE, SIG_IGN); });

  int to_child[2], from_child[2];
  if (pipe2(to_child, O_CLOEXEC) != 0) return;
  if (pipe2(from_child, O_CLOEXEC) != 0) {
    close(to_child[0]);
    close(to_child[1]);
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, to_child[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, from_child[1], STDOUT_FILENO);
  std::vector<std::string> argv_text{program};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(to_child[0]);
  close(from_child[1]);
  if (rc != 0) {
    close(to_child[1]);
    close(from_child[0]);
    return;
  }
  pid_ = pid;
  in_fd_ = to_child[1];
  out_fd_ = from_child[0];
}

ChildProcess::~ChildProcess() {
  finish(std::chrono::duration_cast<std::chrono::milliseconds>(kPatience));
  if (out_fd_ >= 0) close(out_fd_);
}

bool ChildProcess::write_line(const std::string& line) {
  if (in_fd_ < 0) return false;
  const std::string text = line + "\n";
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(in_fd_, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

void ChildProcess::drain(std::chrono::milliseconds wait) {
  if (out_fd_ < 0) {
    std::this_thread::sleep_for(wait);
    return;
  }
  pollfd p{out_fd_, POLLIN, 0};
  if (poll(&p, 1, static_cast<int>(wait.count())) <= 0) return;
  char chunk[65536];
  const ssize_t n = read(out_fd_, chunk, sizeof chunk);
  if (n > 0) {
    buffered_.append(chunk, static_cast<size_t>(n));
  } else if (n == 0 || errno != EINTR) {
    close(out_fd_);
    out_fd_ = -1;
  }
}

std::optional<std::string> ChildProcess::read_line(std::chrono::milliseconds patience) {
  const auto t0 = std::chrono::steady_clock::now();
  while (true) {
    if (const size_t nl = buffered_.find('\n'); nl != std::string::npos) {
      std::string line = buffered_.substr(0, nl);
      buffered_.erase(0, nl + 1);
      return line;
    }
    const int64_t left = patience.count() - ms_since(t0);
    if (out_fd_ < 0 || left <= 0) return std::nullopt;
    drain(std::chrono::milliseconds(std::min<int64_t>(left, 1000)));
  }
}

int ChildProcess::finish(std::chrono::milliseconds patience) {
  if (in_fd_ >= 0) {
    close(in_fd_);
    in_fd_ = -1;
  }
  if (pid_ <= 0) return status_.value_or(-1);
  const auto t0 = std::chrono::steady_clock::now();
  int status = 0;
  while (true) {
    const pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) break;
    if (r < 0 && errno != EINTR) {
      pid_ = -1;
      return -1;
    }
    if (ms_since(t0) > patience.count()) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      pid_ = -1;
      status_ = -1;
      return -1;
    }
    drain(2ms);  // keeps its output flowing while it ends; waits a little in real time
  }
  pid_ = -1;
  status_ = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
  return *status_;
}

void ChildProcess::terminate() {
  if (pid_ > 0) kill(pid_, SIGTERM);
}

void ChildProcess::kill_now() {
  if (pid_ > 0) kill(pid_, SIGKILL);
}

DevServerProcess::DevServerProcess(const std::string& program, const std::filesystem::path& clock_file,
                                   const std::vector<std::string>& extra_args) {
  std::vector<std::string> args{"--port", "0", "--quiet", "--clock-file", clock_file.string()};
  args.insert(args.end(), extra_args.begin(), extra_args.end());
  process_ = std::make_unique<ChildProcess>(program, args);
  if (!process_->running()) {
    report_failure("cannot start " + program);
    return;
  }
  // "tq-devserver listening on http://127.0.0.1:PORT (workspace ...)"
  static const std::regex kListening(R"(listening on (http://127\.0\.0\.1:[0-9]+))");
  while (auto line = process_->read_line(std::chrono::duration_cast<std::chrono::milliseconds>(kPatience))) {
    std::smatch m;
    if (std::regex_search(*line, m, kListening)) {
      url_ = m[1];
      return;
    }
  }
  report_failure("tq-devserver did not say where it listens");
}

DevServerProcess::~DevServerProcess() {
  if (!process_) return;
  process_->terminate();  // it stops cleanly on SIGTERM
  const int status = process_->finish(std::chrono::duration_cast<std::chrono::milliseconds>(kPatience));
  if (status != 0) report_failure("tq-devserver ended with status " + std::to_string(status) + " (128 + N: signal N)");
}

json DevServerProcess::control(const std::string& method, const std::string& path, const json& body) {
  if (url_.empty()) return nullptr;
  httplib::Client client(url_);
  client.set_read_timeout(kPatience);
  const std::string text = body.is_null() ? std::string() : body.dump();
  httplib::Result r = method == "GET"      ? client.Get(path)
                      : method == "DELETE" ? client.Delete(path, text, "application/json")
                                           : client.Post(path, text, "application/json");
  if (!r) {
    report_failure(method + " " + path + ": no answer from tq-devserver");
    return nullptr;
  }
  json answer = json::parse(r->body, nullptr, false);
  if (r->status != 200 || answer.is_discarded()) {
    report_failure(method + " " + path + ": " + std::to_string(r->status) + " " + r->body);
    return nullptr;
  }
  return answer;
}

SimProcess::SimProcess(const std::string& program, const std::string& api_base,
                       const std::filesystem::path& data_dir, int64_t start_ms,
                       const std::filesystem::path& clock_file)
    : SimProcess(program, api_base, data_dir, start_ms, clock_file, Options{}) {}

SimProcess::SimProcess(const std::string& program, const std::string& api_base,
                       const std::filesystem::path& data_dir, int64_t start_ms,
                       const std::filesystem::path& clock_file, Options options)
    : options_(std::move(options)), now_ms_(start_ms) {
  std::vector<std::string> args{"--api-base", api_base, "--data-dir", data_dir.string(), "--start-ms",
                                std::to_string(start_ms), "--clock-file", clock_file.string()};
  args.insert(args.end(), options_.extra_args.begin(), options_.extra_args.end());
  process_ = std::make_unique<ChildProcess>(program, args);
  if (!process_->running()) {
    report_failure("cannot start " + program);
    gone_ = true;
  }
}

SimProcess::~SimProcess() { finish(); }

void SimProcess::keep(json event) {
  if (event.contains("snapshot")) snapshot_ = event["snapshot"];
  if (event.contains("now_ms") && event["now_ms"].is_number_integer()) now_ms_ = event["now_ms"];
  if (options_.on_event) options_.on_event(event);
  if (options_.keep_events) events_.push_back(std::move(event));
}

json SimProcess::exchange(const json& line, const std::string& answer_key, bool error_ends) {
  if (gone_ || !process_ || !process_->write_line(line.dump())) {
    gone_ = true;
    if (!options_.deaths_expected) report_failure("tq-sim is gone; could not send " + line.dump());
    return nullptr;
  }
  while (auto text = process_->read_line(std::chrono::duration_cast<std::chrono::milliseconds>(kPatience))) {
    if (options_.ignore_tray && text->starts_with("{\"tray\"")) continue;
    json event = json::parse(*text, nullptr, false);
    if (event.is_discarded()) {
      report_failure("tq-sim wrote a line that is not JSON: " + *text);
      continue;
    }
    const bool answer = event.contains(answer_key) || (error_ends && event.contains("error"));
    keep(event);
    if (answer) return event;
  }
  gone_ = true;
  if (!options_.deaths_expected) report_failure("no answer from tq-sim to " + line.dump());
  return nullptr;
}

int SimProcess::kill() {
  if (!process_) return -1;
  process_->kill_now();
  return finish();
}

json SimProcess::call(const std::string& name, const json& args) {
  json answer = exchange({{"call", name}, {"args", args}}, "result", true);
  // A snapshot of the command's doing can trail its answer (another thread may deliver
  // it); once the sim is idle again everything is out.
  advance(0);
  return answer;
}

int64_t SimProcess::advance(int64_t ms) {
  exchange({{"advance_ms", ms}}, "now_ms", false);
  return now_ms_;
}

int64_t SimProcess::suspend(int64_t ms) {
  exchange({{"suspend_ms", ms}}, "now_ms", false);
  return now_ms_;
}

int64_t SimProcess::shift_wall(int64_t ms) {
  exchange({{"shift_wall_ms", ms}}, "now_ms", false);
  return now_ms_;
}

void SimProcess::send(const json& line) { send_text(line.dump()); }

void SimProcess::send_text(const std::string& line) {
  if (gone_ || !process_ || !process_->write_line(line)) {
    gone_ = true;
    if (!options_.deaths_expected) report_failure("tq-sim is gone; could not send " + line);
  }
}

std::vector<json> SimProcess::events_with(const std::string& key, size_t from) const {
  std::vector<json> out;
  for (size_t i = from; i < events_.size(); ++i)
    if (events_[i].contains(key)) out.push_back(events_[i][key]);
  return out;
}

int SimProcess::finish() {
  if (!process_) return -1;
  const int status = process_->finish(std::chrono::duration_cast<std::chrono::milliseconds>(kPatience));
  // What it wrote on the way out (the last refreshes) is kept too.
  while (auto text = process_->read_line(std::chrono::milliseconds(0))) {
    if (options_.ignore_tray && text->starts_with("{\"tray\"")) continue;
    json event = json::parse(*text, nullptr, false);
    if (!event.is_discarded()) keep(std::move(event));
  }
  process_.reset();
  gone_ = true;
  if ((status >= 128 || status < 0) && !options_.deaths_expected)
    report_failure("tq-sim ended with status " + std::to_string(status) + " (128 + N: signal N)");
  return status;
}

}  // namespace tq::driver

#pragma once
// The simulated agent (tq-sim) and the development server (tq-devserver) as child
// processes, for the end-to-end tests and the chaos driver (tq-chaos). The two share
// virtual time through a clock file: the sim writes its virtual clock there at every move
// and the server reads its "now" from it, so the server sees each request at the sim's
// exact time.
//
//   driver::DevServerProcess server(TQ_DEVSERVER_BIN, dir / "clock");
//   driver::SimProcess sim(TQ_SIM_BIN, server.url(), dir / "data", kStart, dir / "clock");
//   sim.call("login", {{"email", ...}, {"password", ...}});
//   sim.advance(60'000);
//   server.set_offline(true);
//   nlohmann::json state = server.state();
//
// Reads wait for the child in real time only as a guard against a hung child (then the
// read is reported as a failure); virtual time moves only through the sim's input lines.
// Failures go to the handler set with set_failure_handler (the tests make them test
// failures; by default they are printed).

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tq::driver {

// Where the driver's failures go (a child that cannot start, a line it did not answer).
void set_failure_handler(std::function<void(const std::string&)> handler);
void report_failure(const std::string& what);

// A program with its standard input and output on pipes (standard error is the test's).
// Destroying it closes its input, waits a while for it to end, then kills it.
class ChildProcess {
 public:
  ChildProcess(const std::string& program, const std::vector<std::string>& args);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool running() const { return pid_ > 0; }
  bool write_line(const std::string& line);
  // The next line of its output; nothing at the end of its output or when no line comes
  // within `patience`.
  std::optional<std::string> read_line(std::chrono::milliseconds patience);
  // Closes its input and waits for it to end (killing it after `patience`); its exit status,
  // 128 + N when a signal N ended it, or -1 when it had to be killed or could not be waited
  // for.
  int finish(std::chrono::milliseconds patience);
  void terminate();  // SIGTERM
  void kill_now();   // SIGKILL
  pid_t pid() const { return pid_; }

 private:
  // Moves what it wrote into the buffer, waiting up to `wait` for something.
  void drain(std::chrono::milliseconds wait);

  pid_t pid_ = -1;
  int in_fd_ = -1;   // its standard input
  int out_fd_ = -1;  // its standard output
  std::string buffered_;
  std::optional<int> status_;
};

// tq-devserver on a free loopback port, its clock following `clock_file`.
class DevServerProcess {
 public:
  DevServerProcess(const std::string& program, const std::filesystem::path& clock_file,
                   const std::vector<std::string>& extra_args = {});
  ~DevServerProcess();

  bool started() const { return !url_.empty(); }
  const std::string& url() const { return url_; }

  // The control interface: the answer's JSON body (null when there was no answer).
  nlohmann::json control(const std::string& method, const std::string& path,
                         const nlohmann::json& body = nullptr);
  nlohmann::json state() { return control("GET", "/_control/state"); }
  void set_offline(bool offline) { control("POST", "/_control/offline", {{"offline", offline}}); }
  void shift_clock(int64_t ms) { control("POST", "/_control/clock", {{"shift_ms", ms}}); }

 private:
  std::unique_ptr<ChildProcess> process_;
  std::string url_;
};

// tq-sim, driven by JSON lines. Every line it writes is kept, in order.
class SimProcess {
 public:
  struct Options {
    std::vector<std::string> extra_args{};
    // A sim that may die at any line (killed, or an armed death while writing a file):
    // its end is not a failure; the line that found it gone answers null.
    bool deaths_expected = false;
    // Keep every event in events() (the tests read them back); off, only on_event sees them.
    bool keep_events = true;
    // Skips the status item's refreshes unparsed (most of what a running timer writes).
    bool ignore_tray = false;
    std::function<void(const nlohmann::json&)> on_event{};
  };
  SimProcess(const std::string& program, const std::string& api_base,
             const std::filesystem::path& data_dir, int64_t start_ms,
             const std::filesystem::path& clock_file);
  SimProcess(const std::string& program, const std::string& api_base,
             const std::filesystem::path& data_dir, int64_t start_ms,
             const std::filesystem::path& clock_file, Options options);
  ~SimProcess();

  // Whether it has ended (its output closed); its exit status once finished.
  bool gone() const { return gone_; }
  // SIGKILL, then waits for it; its exit status (128 + 9).
  int kill();

  // Calls a command as the page would: {"result": ...} or {"error": ...}; returns once
  // everything the command set off has settled.
  nlohmann::json call(const std::string& name, const nlohmann::json& args = nlohmann::json::object());
  // Moves virtual time on (running everything due on the way); the new time.
  int64_t advance(int64_t ms);
  // The computer sleeps for `ms`: nothing runs, then every overdue sleeper wakes at once.
  int64_t suspend(int64_t ms);
  // The computer's wall clock jumps by `ms` (monotonic time is unchanged).
  int64_t shift_wall(int64_t ms);
  // Lines without an answer: input, screen, dialog, menu, tray_click.
  void send(const nlohmann::json& line);
  // A raw line, as it stands (for lines that are not what the sim expects).
  void send_text(const std::string& line);
  void input(const nlohmann::json& in) { send({{"input", in}}); }

  int64_t now_ms() const { return now_ms_; }
  const std::vector<nlohmann::json>& events() const { return events_; }
  // The latest snapshot it emitted (null before the first).
  const nlohmann::json& snapshot() const { return snapshot_; }
  // The events with `key` ("notification", "window", ...), from event index `from` on.
  std::vector<nlohmann::json> events_with(const std::string& key, size_t from = 0) const;
  // Ends its input and waits for it to exit; its exit status.
  int finish();

 private:
  // Writes `line` and reads events until one holding `answer_key` (or "error" when
  // `error_ends` is set) arrives, which it returns.
  nlohmann::json exchange(const nlohmann::json& line, const std::string& answer_key, bool error_ends);
  void keep(nlohmann::json event);

  std::unique_ptr<ChildProcess> process_;
  Options options_;
  std::vector<nlohmann::json> events_;
  nlohmann::json snapshot_;
  int64_t now_ms_;
  bool gone_ = false;
};

}  // namespace tq::driver

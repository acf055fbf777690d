#include "support/xvfb.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

extern char** environ;

namespace tq::test {
namespace {

// Where nothing comes up within this time, the server is taken as missing.
constexpr int kStartTimeoutMs = 20'000;

std::vector<std::string> environment_with_display(const std::string& display) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "DISPLAY=", 8) != 0) env.emplace_back(*e);
  env.push_back("DISPLAY=" + display);
  return env;
}

std::vector<char*> c_strings(std::vector<std::string>& v) {
  std::vector<char*> out;
  for (auto& s : v) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// Spawns `argv` with `env`; stdout goes to `out_fd` (or /dev/null when -1), stderr to
// /dev/null. `keep_fd` stays open in the child.
pid_t spawn(std::vector<std::string> argv, std::vector<std::string> env, int out_fd, int keep_fd = -1) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (out_fd >= 0)
    posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
  else
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  if (keep_fd >= 0) posix_spawn_file_actions_adddup2(&actions, keep_fd, keep_fd);  // clears CLOEXEC
  auto args = c_strings(argv);
  auto envp = c_strings(env);
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

}  // namespace

XvfbServer::XvfbServer() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return;
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  pid_ = spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-nolisten", "tcp", "-noreset",
                "-screen", "0", "640x480x24"},
               env, -1, fds[1]);
  ::close(fds[1]);
  // The server writes its display number once it accepts connections.
  std::string number;
  pollfd p{fds[0], POLLIN, 0};
  while (pid_ > 0 && poll(&p, 1, kStartTimeoutMs) == 1) {
    char buf[16];
    const ssize_t n = read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    number.append(buf, static_cast<size_t>(n));
    if (number.find('\n') != std::string::npos) break;
  }
  ::close(fds[0]);
  const auto end = number.find('\n');
  if (end != std::string::npos && end > 0) display_ = ":" + number.substr(0, end);
}

void XvfbServer::stop() {
  stop_process(pid_);
  pid_ = -1;
}

std::string unused_display() {
  for (int n = 5000;; ++n) {
    const std::string num = std::to_string(n);
    if (access(("/tmp/.X11-unix/X" + num).c_str(), F_OK) != 0 && access(("/tmp/.X" + num + "-lock").c_str(), F_OK) != 0)
      return ":" + num;
  }
}

XvfbServer::Output XvfbServer::run(const std::vector<std::string>& argv) const {
  Output result;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return result;
  const pid_t pid = spawn(argv, environment_with_display(display_), fds[1]);
  ::close(fds[1]);
  char buf[4096];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) result.out.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  int status = 0;
  if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) result.status = WEXITSTATUS(status);
  return result;
}

pid_t XvfbServer::start(const std::vector<std::string>& argv) const {
  return spawn(argv, environment_with_display(display_), -1);
}

void stop_process(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
}

}  // namespace tq::test

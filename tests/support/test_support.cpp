#include "support/test_support.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

namespace tq::test {

TempDir::TempDir() : TempDir(std::filesystem::temp_directory_path()) {}

TempDir::TempDir(const std::filesystem::path& base) {
  static std::atomic<int> counter{0};
  path_ = base / ("tq-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
  std::filesystem::remove_all(path_);
  std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_text(const std::filesystem::path& p, const std::string& text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

std::vector<std::string> read_lines(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> list_dir(const std::filesystem::path& p) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(p)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

std::filesystem::path fast_temp_base() {
  std::error_code ec;
  const std::filesystem::path shm = "/dev/shm";
  if (std::filesystem::is_directory(shm, ec) && ::access(shm.c_str(), W_OK) == 0) return shm;
  return std::filesystem::temp_directory_path();
}

std::string run_and_kill(const std::string& program, const std::vector<std::string>& args, std::mt19937& rng) {
  std::uniform_int_distribution<int> lines(0, 40);
  // A pause rather than a count of yields: on a loaded machine every yield can cost a
  // whole time slice, and the writer would run on for seconds.
  std::uniform_int_distribution<int> pause_us(0, 1000);
  int out[2];
  if (pipe(out) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  close(out[1]);
  const int target = lines(rng);
  std::string printed;
  char buf[4096];
  while (std::count(printed.begin(), printed.end(), '\n') < target) {
    const ssize_t n = read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    printed.append(buf, static_cast<size_t>(n));
  }
  std::this_thread::sleep_for(std::chrono::microseconds(pause_us(rng)));
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) printed.append(buf, static_cast<size_t>(n));
  close(out[0]);
  return printed;
}

long last_number(const std::string& printed) {
  long last = -1;
  for (size_t pos = 0, nl; (nl = printed.find('\n', pos)) != std::string::npos; pos = nl + 1)
    last = std::stol(printed.substr(pos, nl - pos));
  return last;
}

}  // namespace tq::test

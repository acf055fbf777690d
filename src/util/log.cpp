#include "util/log.h"

#include <ctime>
#include <memory>
#include <mutex>

#include <spdlog/logger.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/rotating_file_sink.h>

namespace tq::log {
namespace {

// Writes the agent's line format; the logger's name carries the record's target.
class LineFormatter final : public spdlog::formatter {
 public:
  void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override {
    const std::time_t secs = std::chrono::system_clock::to_time_t(msg.time);
    std::tm tm{};
    gmtime_r(&secs, &tm);
    const char* level = msg.level == spdlog::level::err    ? "ERROR"
                        : msg.level == spdlog::level::warn ? "WARN"
                                                           : "INFO";
    fmt::format_to(std::back_inserter(dest), "[{:04}-{:02}-{:02}] [{:02}:{:02}:{:02}] [{}] [{}] ",
                   tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                   level, std::string_view(msg.logger_name.data(), msg.logger_name.size()));
    dest.append(msg.payload.begin(), msg.payload.end());
    dest.push_back('\n');
  }
  std::unique_ptr<spdlog::formatter> clone() const override {
    return std::make_unique<LineFormatter>();
  }
};

std::mutex g_mutex;
std::shared_ptr<spdlog::sinks::rotating_file_sink_mt> g_sink;
std::shared_ptr<std::function<void(Level, std::string_view, std::string_view)>> g_forward;

}  // namespace

bool init(const std::filesystem::path& dir) {
  std::lock_guard lk(g_mutex);
  g_sink.reset();
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  try {
    auto sink = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(
        (dir / "agent.log").string(), kMaxFileBytes, kKeptFiles);
    sink->set_formatter(std::make_unique<LineFormatter>());
    sink->set_level(spdlog::level::info);
    g_sink = std::move(sink);
    return true;
  } catch (const spdlog::spdlog_ex&) {
    return false;
  }
}

void shutdown() {
  std::lock_guard lk(g_mutex);
  if (g_sink) g_sink->flush();
  g_sink.reset();
}

void forward_to(std::function<void(Level, std::string_view, std::string_view)> fn) {
  std::lock_guard lk(g_mutex);
  if (fn) g_forward = std::make_shared<std::function<void(Level, std::string_view, std::string_view)>>(std::move(fn));
  else g_forward.reset();
}

void write(Level level, std::string_view target, std::string_view message) {
  std::shared_ptr<spdlog::sinks::rotating_file_sink_mt> sink;
  std::shared_ptr<std::function<void(Level, std::string_view, std::string_view)>> forward;
  {
    std::lock_guard lk(g_mutex);
    sink = g_sink;
    forward = g_forward;
  }
  if (forward) {
    (*forward)(level, target, message);
    return;
  }
  if (!sink) return;
  const auto lvl = level == Level::kError  ? spdlog::level::err
                   : level == Level::kWarn ? spdlog::level::warn
                                           : spdlog::level::info;
  spdlog::details::log_msg msg(spdlog::string_view_t(target.data(), target.size()), lvl,
                               spdlog::string_view_t(message.data(), message.size()));
  try {
    sink->log(msg);
    // Records are rare and the log must survive a crash: flush each one.
    sink->flush();
  } catch (const spdlog::spdlog_ex&) {
    // A full disk or a vanished directory must not take the agent down.
  }
}

}  // namespace tq::log

#pragma once
// The agent's file log: agent.log, Info and above, one line per record:
// "[YYYY-MM-DD] [HH:MM:SS] [LEVEL] [target] message", date and time in UTC.

#include <filesystem>
#include <functional>
#include <string_view>

#include <fmt/format.h>

namespace tq::log {

enum class Level { kInfo, kWarn, kError };

// Targets used by the agent's modules.
inline constexpr std::string_view kAgent = "tq_agent";
inline constexpr std::string_view kTracker = "tq_agent::tracker";
inline constexpr std::string_view kScreens = "tq_agent::screens";
inline constexpr std::string_view kTray = "tq_agent::tray";
inline constexpr std::string_view kAuth = "tq_agent::auth";
inline constexpr std::string_view kUpdater = "tq_agent::updater";

// Size at which agent.log is set aside and a new file started, and how many old files stay.
inline constexpr std::size_t kMaxFileBytes = 1'000'000;
inline constexpr std::size_t kKeptFiles = 3;

// Opens (creating directories as needed) `dir`/agent.log as the one destination of
// records. Until then, and if opening fails, records are dropped. Safe to call again
// (tests point the log at a fresh directory).
bool init(const std::filesystem::path& dir);
// Flushes and closes the file.
void shutdown();

void write(Level level, std::string_view target, std::string_view message);

// Hands every record to `fn` instead of a file (a helper process whose parent keeps the
// log); an empty `fn` stops that. `fn` may be called from any thread.
void forward_to(std::function<void(Level, std::string_view target, std::string_view message)> fn);

template <typename... Args>
void info(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  write(Level::kInfo, target, fmt::format(f, std::forward<Args>(args)...));
}
template <typename... Args>
void warn(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  write(Level::kWarn, target, fmt::format(f, std::forward<Args>(args)...));
}
template <typename... Args>
void error(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  write(Level::kError, target, fmt::format(f, std::forward<Args>(args)...));
}

}  // namespace tq::log

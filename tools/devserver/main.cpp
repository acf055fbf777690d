// tq-devserver: the development server on loopback. See tools/README.md.

#include <csignal>
#include <memory>
#include <optional>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "dev_service.h"
#include "http_server.h"
#include "shared_time.h"
#include "util/clock.h"
#include "util/scaled_clock.h"
#include "util/virtual_clock.h"

namespace {

constexpr const char* kUsage =
    "usage: tq-devserver [--port PORT] [--access-ttl S] [--refresh-ttl S] [--silence S]\n"
    "                    [--sync-gap S] [--max-offline S] [--workspace NAME]\n"
    "                    [--admin-password P] [--manager-password P] [--member-password P]\n"
    "                    [--start-ms EPOCH_MS | --clock-file PATH | --time-scale N] [--quiet]\n";

bool parse_seconds(const char* text, std::chrono::seconds& out) {
  char* end = nullptr;
  const long long v = std::strtoll(text, &end, 10);
  if (*end != '\0' || v <= 0) return false;
  out = std::chrono::seconds(v);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  tq::dev::DevConfig config;
  int port = 8787;
  bool quiet = false;
  std::optional<int64_t> start_ms;
  std::optional<std::string> clock_file;
  std::optional<double> time_scale;
  for (int i = 1; i < argc; ++i) {
    const std::string_view flag = argv[i];
    if (flag == "--help" || flag == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (flag == "--quiet") {
      quiet = true;
      continue;
    }
    if (i + 1 >= argc) {
      std::fprintf(stderr, "tq-devserver: %s needs a value\n%s", argv[i], kUsage);
      return 2;
    }
    const char* value = argv[++i];
    bool ok = true;
    if (flag == "--port") {
      char* end = nullptr;
      const long p = std::strtol(value, &end, 10);
      ok = *end == '\0' && p >= 0 && p < 65536;  // 0: any free port
      port = static_cast<int>(p);
    } else if (flag == "--access-ttl") {
      ok = parse_seconds(value, config.access_ttl);
    } else if (flag == "--refresh-ttl") {
      ok = parse_seconds(value, config.refresh_ttl);
    } else if (flag == "--silence") {
      ok = parse_seconds(value, config.silence_close);
    } else if (flag == "--sync-gap") {
      ok = parse_seconds(value, config.sync_gap);
    } else if (flag == "--max-offline") {
      ok = parse_seconds(value, config.max_offline);
    } else if (flag == "--start-ms") {
      char* end = nullptr;
      const long long ms = std::strtoll(value, &end, 10);
      ok = *end == '\0' && ms > 0;
      start_ms = ms;
    } else if (flag == "--clock-file") {
      ok = *value != '\0';
      clock_file = value;
    } else if (flag == "--time-scale") {
      char* end = nullptr;
      const double scale = std::strtod(value, &end);
      ok = *end == '\0' && scale >= 1 && scale <= 1000;
      time_scale = scale;
    } else if (flag == "--workspace") {
      config.workspace_name = value;
    } else if (flag == "--admin-password") {
      config.admin_password = value;
    } else if (flag == "--manager-password") {
      config.manager_password = value;
    } else if (flag == "--member-password") {
      config.member_password = value;
    } else {
      std::fprintf(stderr, "tq-devserver: unknown flag %s\n%s", argv[i], kUsage);
      return 2;
    }
    if (!ok) {
      std::fprintf(stderr, "tq-devserver: bad value for %s: %s\n", argv[i], value);
      return 2;
    }
  }

  if (int(start_ms.has_value()) + int(clock_file.has_value()) + int(time_scale.has_value()) > 1) {
    std::fprintf(stderr, "tq-devserver: --start-ms, --clock-file and --time-scale exclude each other\n%s", kUsage);
    return 2;
  }

  // Signals are taken by sigwait below; block them before any thread starts.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  // With --start-ms the clock stands still at that time and moves only through the
  // control interface, so a driver on virtual time can keep the server in step. With
  // --clock-file it follows the time another process (tq-sim) writes there. With
  // --time-scale it runs N times faster than the real clock, beside an agent doing the same
  // (the desktop session tests).
  tq::SystemClock system_clock;
  std::unique_ptr<tq::Clock> clock;
  if (clock_file) {
    auto shared = tq::SharedTime::open(*clock_file);
    if (!shared) {
      std::fprintf(stderr, "tq-devserver: %s\n", shared.error().c_str());
      return 1;
    }
    clock = std::make_unique<tq::SharedTimeClock>(std::move(shared.value()));
  } else if (start_ms) {
    clock = std::make_unique<tq::VirtualClock>(*start_ms);
  } else if (time_scale) {
    clock = std::make_unique<tq::ScaledClock>(system_clock, *time_scale);
  } else {
    clock = std::make_unique<tq::SystemClock>();
  }
  tq::dev::DevService service(*clock, config);
  tq::dev::HttpServer server(service);
  if (!quiet) server.set_request_log([](const std::string& line) { fmt::print("{}\n", line); });
  auto started = server.start(port);
  if (!started) {
    std::fprintf(stderr, "tq-devserver: %s\n", started.error().c_str());
    return 1;
  }

  fmt::print("tq-devserver listening on {} (workspace \"{}\")\n", server.base_url(),
             config.workspace_name);
  fmt::print("Demo accounts (development defaults, change them with the flags):\n");
  fmt::print("  admin    {:<22} {}\n", tq::dev::kAdminEmail, config.admin_password);
  fmt::print("  manager  {:<22} {}\n", tq::dev::kManagerEmail, config.manager_password);
  fmt::print("  member   {:<22} {}\n", tq::dev::kMemberEmail, config.member_password);
  fmt::print("Control interface: {}/_control/state (see tools/README.md)\n", server.base_url());
  std::fflush(stdout);

  int sig = 0;
  sigwait(&signals, &sig);
  fmt::print("tq-devserver: stopping\n");
  server.stop();
  return 0;
}

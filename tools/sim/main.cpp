// tq-sim: the agent's app on a headless recording desktop and virtual time, driven by JSON
// lines on standard input and reporting everything it does as JSON lines on standard
// output. The protocol is described in tools/README.md.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <mutex>
#include <string>

#include "app/app.h"
#include "app/recording_desktop.h"
#include "build_config.h"
#include "platform/fake/fake_appearance.h"
#include "platform/fake/fake_input_monitor.h"
#include "platform/fake/fake_login_item.h"
#include "platform/fake/fake_screen_source.h"
#include "platform/fake/fake_system_info.h"
#include "platform/fake/memory_session_store.h"
#include "util/log.h"
#include "util/virtual_clock.h"

namespace {

std::mutex g_out_m;

void emit(const tq::ojson& event) {
  const std::string line = event.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::lock_guard lk(g_out_m);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

int usage() {
  std::fprintf(stderr, "usage: tq-sim --api-base URL --data-dir DIR [--start-ms EPOCH_MS]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string api_base, data_dir;
  int64_t start_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (i + 1 >= argc) return usage();
    if (a == "--api-base") api_base = argv[++i];
    else if (a == "--data-dir") data_dir = argv[++i];
    else if (a == "--start-ms") {
      try {
        start_ms = std::stoll(argv[++i]);
      } catch (const std::exception&) {
        return usage();
      }
    } else {
      return usage();
    }
  }
  if (api_base.empty() || data_dir.empty()) return usage();

  tq::log::init(std::filesystem::path(data_dir) / "logs");
  tq::VirtualClock clock(start_ms);
  tq::RecordingDesktop desktop(clock, emit);
  tq::FakeLoginItem login_item;
  tq::FakeScreenSource screen;
  tq::MemorySessionStore session_store;
  tq::FakeSystemInfo system_info;
  tq::FakeAppearance appearance;
  tq::FakeInputMonitor input(clock);

  tq::AppConfig config;
  config.data_dir = data_dir;
  config.api_base_url = api_base;
  config.dashboard_origin = tq::build::kDashboardOrigin;
  config.version = tq::build::kVersion;
  tq::App app(config, tq::AppServices{clock, desktop, desktop, login_item, screen, session_store, system_info, appearance, input});

  // Set-up runs on the desktop's main thread, like on a real desktop.
  std::optional<std::string> setup_error;
  desktop.post([&] { setup_error = app.setup(); });
  clock.wait_idle();
  if (setup_error) {
    std::fprintf(stderr, "error while building the app: %s\n", setup_error->c_str());
    return 1;
  }

  std::string line;
  while (!desktop.exit_code() && std::getline(std::cin, line)) {
    if (line.empty()) continue;
    const tq::ojson in = tq::ojson::parse(line, nullptr, false);
    if (in.is_discarded() || !in.is_object()) {
      emit({{"error", "not a JSON object"}});
      continue;
    }
    if (in.contains("call")) {
      std::atomic<bool> done = false;
      const tq::ojson args = in.value("args", tq::ojson::object());
      desktop.call(in["call"].is_string() ? in["call"].get<std::string>() : "", args,
                   [&](bool ok, const tq::ojson& value) {
                     emit(ok ? tq::ojson{{"result", value}} : tq::ojson{{"error", value}});
                     done = true;
                     clock.notify();
                   });
      // While the command waits on the clock (retry waits), time moves on by itself.
      while (true) {
        clock.wait_idle();
        if (done || desktop.exit_code()) break;
        if (!clock.advance_to_next()) {
          clock.wait_idle();
          if (!done) emit({{"error", "the call waits for something that never happens"}});
          break;
        }
      }
    } else if (in.contains("advance_ms") && in["advance_ms"].is_number_integer()) {
      clock.advance(std::chrono::milliseconds(in["advance_ms"].get<int64_t>()));
      emit({{"now_ms", clock.now_ms()}});
    } else if (in.contains("dialog")) {
      desktop.answer_dialog(in["dialog"].is_string() ? std::optional(in["dialog"].get<std::string>())
                                                      : std::nullopt);
      clock.wait_idle();
    } else if (in.contains("menu") && in["menu"].is_string()) {
      desktop.activate_menu(in["menu"]);
      clock.wait_idle();
    } else if (in.contains("tray_click")) {
      desktop.click_tray();
      clock.wait_idle();
    } else if (in.contains("second_launch")) {
      desktop.second_launch();
      clock.wait_idle();
    } else if (in.contains("screen") && in["screen"].is_object()) {
      const auto& s = in["screen"];
      if (s.contains("permission") && s["permission"].is_boolean()) screen.permission = s["permission"].get<bool>();
      clock.wait_idle();
    } else {
      emit({{"error", "unknown input"}});
    }
  }
  app.shutdown();
  tq::log::shutdown();
  return desktop.exit_code().value_or(0);
}

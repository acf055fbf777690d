// tq-sim: the agent's app on a headless recording desktop and virtual time, driven by JSON
// lines on standard input and reporting everything it does as JSON lines on standard
// output. The protocol is described in tools/README.md.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>
#include <string>

#include "app/app.h"
#include "app/recording_desktop.h"
#include "backend/fake/fake_appearance.h"
#include "backend/fake/fake_input_monitor.h"
#include "backend/fake/fake_login_item.h"
#include "backend/fake/fake_screen_source.h"
#include "backend/fake/fake_system_info.h"
#include "build_config.h"
#include "file_session_store.h"
#include "shared_time.h"
#include "util/atomic_file.h"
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

// Every count is a whole number from 0; a line with a wrong value changes nothing.
std::optional<std::string> apply_input(const tq::ojson& in, tq::FakeInputMonitor& input) {
  using Add = void (tq::FakeInputMonitor::*)(uint32_t);
  static const std::pair<const char*, Add> kCounts[] = {
      {"keys", &tq::FakeInputMonitor::press_keys},        {"clicks", &tq::FakeInputMonitor::click},
      {"right_clicks", &tq::FakeInputMonitor::right_click}, {"other_clicks", &tq::FakeInputMonitor::other_click},
      {"scrolls", &tq::FakeInputMonitor::scroll},         {"moves", &tq::FakeInputMonitor::move_mouse}};
  for (const auto& [key, add] : kCounts) {
    if (in.contains(key) && !(in[key].is_number_unsigned() && in[key].get<uint64_t>() <= UINT32_MAX))
      return std::string("input: ") + key + " must be a count";
  }
  if (in.contains("idle_seconds") && !(in["idle_seconds"].is_number() && in["idle_seconds"].get<double>() >= 0))
    return std::string("input: idle_seconds must be a number from 0");
  if (in.contains("app") && !in["app"].is_string() && !in["app"].is_null())
    return std::string("input: app must be a name or null");
  for (const auto& [key, add] : kCounts) {
    const uint32_t n = in.contains(key) ? in[key].get<uint32_t>() : 0;
    if (n > 0) (input.*add)(n);
  }
  if (in.contains("idle_seconds")) input.set_idle_seconds(in["idle_seconds"].get<double>());
  if (in.contains("app"))
    input.set_front_app(in["app"].is_string() ? std::optional(in["app"].get<std::string>()) : std::nullopt);
  return std::nullopt;
}

std::optional<std::string> apply_screen(const tq::ojson& in, tq::FakeScreenSource& screen) {
  if (in.contains("permission") && !in["permission"].is_boolean())
    return std::string("screen: permission must be true or false");
  std::vector<tq::FakeScreenSource::FakeDisplay> displays;
  if (in.contains("displays")) {
    if (!in["displays"].is_array()) return std::string("screen: displays must be a list");
    uint64_t id = 1;
    for (const tq::ojson& d : in["displays"]) {
      auto num = [&](const char* k, double fallback) {
        return d.is_object() && d.contains(k) && d[k].is_number() ? d[k].get<double>() : fallback;
      };
      tq::FakeScreenSource::FakeDisplay fd;
      fd.bounds = tq::Display{id++, num("x", 0), num("y", 0), num("width", -1), num("height", -1)};
      const double pw = num("pixel_width", 0), ph = num("pixel_height", 0);
      if (fd.bounds.width <= 0 || fd.bounds.height <= 0 || fd.bounds.width > 16384 || fd.bounds.height > 16384 ||
          pw < 0 || ph < 0 || pw > 16384 || ph > 16384)
        return std::string("screen: a display needs a width and height from 1 to 16384");
      fd.pixel_width = uint32_t(pw);
      fd.pixel_height = uint32_t(ph);
      displays.push_back(std::move(fd));
    }
  }
  // The user's choice: a request for the permission is answered the same way.
  if (in.contains("permission")) {
    screen.permission = in["permission"].get<bool>();
    screen.grant_on_request = in["permission"].get<bool>();
  }
  if (in.contains("displays")) screen.set_displays(std::move(displays));
  return std::nullopt;
}

// {"nth": N, "where": "half" | "before_rename"}: the Nth file replacement from now dies.
std::optional<std::string> arm_death(const tq::ojson& in) {
  if (!in.is_object() || !in.contains("nth") || !in["nth"].is_number_unsigned())
    return std::string("die_on_write: nth must be a count");
  const std::string where = in.value("where", std::string("half"));
  if (where != "half" && where != "before_rename")
    return std::string("die_on_write: where must be half or before_rename");
  tq::arm_write_death(in["nth"].get<uint64_t>(),
                      where == "half" ? tq::WriteDeath::kHalfWritten : tq::WriteDeath::kBeforeRename);
  return std::nullopt;
}

int usage() {
  std::fprintf(stderr,
               "usage: tq-sim --api-base URL --data-dir DIR [--start-ms EPOCH_MS] [--clock-file PATH]\n"
               "              [--request-timeout-ms MS]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string api_base, data_dir, clock_file;
  int64_t start_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
  std::optional<tq::Millis> request_limit;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (i + 1 >= argc) return usage();
    if (a == "--api-base") api_base = argv[++i];
    else if (a == "--data-dir") data_dir = argv[++i];
    else if (a == "--clock-file") clock_file = argv[++i];
    else if (a == "--request-timeout-ms") {
      try {
        const long ms = std::stol(argv[++i]);
        if (ms <= 0) return usage();
        request_limit = tq::Millis(ms);
      } catch (const std::exception&) {
        return usage();
      }
    } else if (a == "--start-ms") {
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
  // The development server started with the same --clock-file follows this clock: it
  // sees every move before anything runs at the new time.
  std::unique_ptr<tq::SharedTime> shared_time;
  if (!clock_file.empty()) {
    auto opened = tq::SharedTime::open(clock_file);
    if (!opened) {
      std::fprintf(stderr, "tq-sim: %s\n", opened.error().c_str());
      return 1;
    }
    shared_time = std::move(opened.value());
  }
  tq::VirtualClock clock(start_ms);
  if (shared_time) clock.on_move([t = shared_time.get()](int64_t ms) { t->store(ms); });
  tq::RecordingDesktop desktop(clock, emit);
  tq::FakeLoginItem login_item;
  tq::FakeScreenSource screen;
  // The keyring's stand-in lives beside the agent's files, so a restart keeps the session.
  tq::sim::FileSessionStore session_store(std::filesystem::path(data_dir) / "keyring" / "refresh_token");
  tq::FakeSystemInfo system_info;
  tq::FakeAppearance appearance;
  tq::FakeInputMonitor input(clock);

  tq::AppConfig config;
  config.request_time_limit = request_limit;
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
    } else if (in.contains("advance_ms") || in.contains("suspend_ms") || in.contains("shift_wall_ms")) {
      // Time only moves forward; the wall clock alone may be set back.
      const std::string key = in.contains("advance_ms") ? "advance_ms"
                              : in.contains("suspend_ms") ? "suspend_ms"
                                                          : "shift_wall_ms";
      const bool forward_only = key != "shift_wall_ms";
      if (!in[key].is_number_integer() || (forward_only && in[key].get<int64_t>() < 0)) {
        emit({{"error", key + " must be a whole number of milliseconds" + (forward_only ? " from 0" : "")}});
        continue;
      }
      const std::chrono::milliseconds d(in[key].get<int64_t>());
      if (key == "advance_ms") clock.advance(d);
      else if (key == "suspend_ms") clock.suspend(d);
      else clock.shift_wall(d);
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
    } else if (in.contains("input") && in["input"].is_object()) {
      if (auto bad = apply_input(in["input"], input)) emit({{"error", *bad}});
      clock.wait_idle();
    } else if (in.contains("die_on_write")) {
      if (auto bad = arm_death(in["die_on_write"])) emit({{"error", *bad}});
    } else if (in.contains("screen") && in["screen"].is_object()) {
      if (auto bad = apply_screen(in["screen"], screen)) emit({{"error", *bad}});
      clock.wait_idle();
    } else {
      emit({{"error", "unknown input"}});
    }
  }
  app.shutdown();
  tq::log::shutdown();
  return desktop.exit_code().value_or(0);
}

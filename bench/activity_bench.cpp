// The activity tick runs every second for the whole working day; this measures one tick
// with a running entry against the in-memory input monitor (the platform's own cost is
// a few atomic loads and one idle-time query on top).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <unistd.h>

#include "backend/fake/fake_input_monitor.h"
#include "backend/fake/fake_login_item.h"
#include "backend/fake/fake_notifier.h"
#include "backend/fake/fake_screen_source.h"
#include "backend/fake/fake_system_info.h"
#include "backend/fake/memory_session_store.h"
#include "tracker/tracker.h"
#include "util/virtual_clock.h"

namespace {

struct Setup {
  Setup() {
    std::filesystem::create_directories(dir);
    tq::SessionData session;
    session.user.id = "u1";
    for (int i = 0; i < 20; ++i)
      session.projects.push_back(tq::Project{"p" + std::to_string(i), "Project", std::nullopt, false, {}});
    session.entry = tq::RunningInfo{"e1", "p19", "Project", 1'714'557'600'000};
    tracker.store().session_loaded(tracker.store().generation(), std::move(session));
    input.set_front_app("Editor");
  }
  ~Setup() { std::filesystem::remove_all(dir); }

  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("tq-bench-" + std::to_string(::getpid()));
  tq::VirtualClock clock{1'714'557'600'000};
  tq::FakeScreenSource screen;
  tq::FakeLoginItem login_item;
  tq::MemorySessionStore session_store;
  tq::FakeNotifier notifier;
  tq::FakeSystemInfo system_info;
  tq::FakeInputMonitor input{clock};
  tq::Tracker tracker{tq::TrackerConfig{dir / "settings.json", tq::ApiConfig{"http://127.0.0.1:9"},
                                        "https://app.example.test", "0.1.0", "linux"},
                      tq::TrackerServices{clock, screen, login_item, session_store, notifier, system_info, input},
                      nullptr};
};

void BM_ActivityTick(benchmark::State& state) {
  Setup s;
  uint64_t n = 0;
  for (auto _ : state) {
    s.input.press_keys();
    s.tracker.activity().tick();
    // Keep the accumulator from growing without bound, as the heartbeat would.
    if (++n % 60 == 0) benchmark::DoNotOptimize(s.tracker.activity().take_sample("e1"));
  }
}
BENCHMARK(BM_ActivityTick);

}  // namespace

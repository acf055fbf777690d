// One drawn title for the widest usual text; the menu-bar title is redrawn every second.
#include <benchmark/benchmark.h>

#include "menubar/title_image.h"

namespace {

constexpr int64_t kNow = 1'714'557'600'000;

void BM_TitleImage100Hours(benchmark::State& state) {
  tq::TitleImage title({"/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf"});
  if (!title.font()) {
    state.SkipWithError("DejaVu Sans Mono missing");
    return;
  }
  tq::Snapshot s;
  s.phase = tq::Phase::kRunning;
  s.settings.menu_bar_seconds = true;
  s.screen_permission = true;
  s.running = tq::RunningInfo{"e1", "p1", "Website", kNow - 100LL * 3600 * 1000};
  for (auto _ : state) {
    tq::StatusImage out = title.draw(s, kNow, false);
    benchmark::DoNotOptimize(out.image.pixels.data());
  }
}
BENCHMARK(BM_TitleImage100Hours)->Unit(benchmark::kMicrosecond);

void BM_TrayIconOnly(benchmark::State& state) {
  tq::TitleImage title({"/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf"});
  tq::Snapshot s;
  s.phase = tq::Phase::kSignedOut;
  for (auto _ : state) {
    tq::StatusImage out = title.draw(s, kNow, false);
    benchmark::DoNotOptimize(out.image.pixels.data());
  }
}
BENCHMARK(BM_TrayIconOnly)->Unit(benchmark::kMicrosecond);

}  // namespace

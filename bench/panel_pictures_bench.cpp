// The pictures the status item redraws: while a timer runs with seconds shown, one time
// tile changes every second and is drawn at every pixmap size.
#include <benchmark/benchmark.h>

#include "statusitem/panel_pictures.h"

namespace {

void BM_TimeTileAllSizes(benchmark::State& state) {
  tq::PanelPictures pictures;
  if (!pictures.font()) {
    state.SkipWithError("no font for the tiles");
    return;
  }
  for (auto _ : state) {
    tq::Pixmaps tile = pictures.tile(":42", true, false);
    benchmark::DoNotOptimize(tile->data());
  }
}
BENCHMARK(BM_TimeTileAllSizes)->Unit(benchmark::kMicrosecond);

void BM_StateIconAllSizes(benchmark::State& state) {
  for (auto _ : state) {
    tq::Pixmaps icon = tq::PanelPictures::icon(tq::IconState::kRunning, false, {});
    benchmark::DoNotOptimize(icon->data());
  }
}
BENCHMARK(BM_StateIconAllSizes)->Unit(benchmark::kMicrosecond);

}  // namespace

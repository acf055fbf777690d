// The pixel work of one screenshot of a 1440 x 900 point display captured at 2880 x 1800
// pixels: reduction to 1280 wide, the optional blur, and the JPEG encoding.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "capture/blur.h"
#include "capture/capture.h"
#include "capture/jpeg.h"
#include "capture/scale.h"

namespace {

// Desktop-like content: a gradient background with "windows" of fine detail.
tq::ScreenImage sample_capture() {
  tq::ScreenImage img(2880, 1800);
  uint32_t seed = 7;
  for (uint32_t y = 0; y < img.height; ++y)
    for (uint32_t x = 0; x < img.width; ++x) {
      uint8_t* p = img.at(x, y);
      const bool window = (x / 720 + y / 600) % 2 == 1;
      if (window) {
        seed = seed * 1664525 + 1013904223;
        const uint8_t ink = ((y % 24) < 14 && (seed >> 28) < 6) ? 30 : 240;
        p[0] = p[1] = p[2] = ink;
      } else {
        p[0] = uint8_t(x * 255 / img.width);
        p[1] = uint8_t(y * 255 / img.height);
        p[2] = 160;
      }
    }
  return img;
}

void BM_PrepareImage(benchmark::State& state) {
  const tq::ScreenImage img = sample_capture();
  const bool blur = state.range(0) != 0;
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto jpeg = tq::prepare_image(img, blur, tq::kSingleDisplayMaxWidth);
    if (!jpeg) state.SkipWithError("prepare_image failed");
    bytes = jpeg ? jpeg->size() : 0;
    benchmark::DoNotOptimize(jpeg);
  }
  state.counters["jpeg_bytes"] = double(bytes);
}
BENCHMARK(BM_PrepareImage)->ArgName("blur")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace

namespace {

// The stages alone, to see where the time goes.
void BM_ScaleTo1280(benchmark::State& state) {
  const tq::ScreenImage img = sample_capture();
  for (auto _ : state) benchmark::DoNotOptimize(tq::scale_area_average(img, 1280, 800));
}
BENCHMARK(BM_ScaleTo1280)->Unit(benchmark::kMillisecond);

void BM_Blur1280(benchmark::State& state) {
  const tq::ScreenImage reduced = tq::scale_area_average(sample_capture(), 1280, 800);
  for (auto _ : state) {
    tq::ScreenImage copy = reduced;
    tq::gaussian_blur(copy);
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_Blur1280)->Unit(benchmark::kMillisecond);

void BM_Jpeg1280(benchmark::State& state) {
  const tq::ScreenImage reduced = tq::scale_area_average(sample_capture(), 1280, 800);
  for (auto _ : state) benchmark::DoNotOptimize(tq::encode_jpeg(reduced));
}
BENCHMARK(BM_Jpeg1280)->Unit(benchmark::kMillisecond);

}  // namespace

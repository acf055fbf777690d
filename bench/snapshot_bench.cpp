// Every change of the tracker's state serialises a whole snapshot for the pages; this
// measures that cost for a workspace with many projects.
#include <benchmark/benchmark.h>

#include "state/settings.h"
#include "state/snapshot.h"

namespace {

tq::Snapshot sample_snapshot(int projects) {
  tq::Snapshot s;
  s.phase = tq::Phase::kRunning;
  s.user = tq::Me{"u1", "ada@example.com", "Ada", "member", "3", true, {"Acme"}};
  s.running = tq::RunningInfo{"e1", "p1", "Website", 1'714'557'600'000};
  for (int i = 0; i < projects; ++i)
    s.projects.push_back(tq::Project{"p" + std::to_string(i), "Project " + std::to_string(i),
                                     "Client", i % 5 == 0, tq::ProjectRules{}});
  s.settings = tq::Settings::no_file_defaults();
  s.app_url = "https://app.example.test";
  s.version = "0.1.0";
  s.platform = "linux";
  return s;
}

void BM_SnapshotToJsonText(benchmark::State& state) {
  const tq::Snapshot s = sample_snapshot(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    std::string text = tq::to_json(s).dump();
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_SnapshotToJsonText)->Arg(5)->Arg(50);

void BM_SettingsParse(benchmark::State& state) {
  const std::string text = tq::serialize_settings(tq::Settings::no_file_defaults());
  for (auto _ : state) benchmark::DoNotOptimize(tq::parse_settings(text));
}
BENCHMARK(BM_SettingsParse);

}  // namespace

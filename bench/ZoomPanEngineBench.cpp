// One zoom-and-pan evaluation per frame, as the preview would call it: 40 regions over a 10
// minute recording with pointer samples at 60 Hz, the state carried from frame to frame.
#include "editing/ZoomPanEngine.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace {

using namespace qf;

void BM_ZoomPanEvaluation(benchmark::State& state) {
  const double duration = 600;
  std::vector<ZoomRegion> regions;
  for (int i = 0; i < 40; ++i)
    regions.push_back(ZoomRegion{Uuid::random(), i * 15.0, 6, 2.5, i % 4 == 0 ? ZoomType::custom : ZoomType::auto_, std::nullopt,
                                 FollowStyle::balanced, Rect(0.2, 0.3, 0.2, 0.2)});
  std::vector<CursorDataPoint> samples;
  for (int i = 0; i < 60 * 600; ++i) {
    const double t = i / 60.0;
    samples.emplace_back(t, 960 + 700 * std::sin(t * 0.7), 540 + 400 * std::cos(t * 1.3), "arrow", true);
  }
  ZoomPanEngine::State carried;
  double t = 0;
  for (auto _ : state) {
    t += 1.0 / 60.0;
    if (t > duration) t = 0;
    auto result = ZoomPanEngine::evaluate(regions, t, duration, Size{1920, 1080}, std::nullopt, samples, carried, false, std::nullopt, false,
                                          std::nullopt, std::nullopt);
    carried = result.state;
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_ZoomPanEvaluation);

}  // namespace

BENCHMARK_MAIN();

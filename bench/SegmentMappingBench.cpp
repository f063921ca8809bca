// The per-frame lookup of the source time shown at an output time, over a long edited timeline.
#include "model/SegmentMapping.h"

#include <benchmark/benchmark.h>

#include <random>

// The fixed seed repeats the same speeds on each run. Segments start every 2 seconds and last 1.5,
// so segment 3 covers 6.0 to 7.5 and gaps lie between them.
static std::vector<qf::SegmentMapping> makeMappings(int count) {
  std::vector<qf::VideoSegment> segments;
  std::mt19937 random(7);
  std::uniform_real_distribution<float> speed(0.5f, 3.0f);
  for (int i = 0; i < count; ++i) segments.push_back({qf::Uuid::random(), i * 2.0, i * 2.0 + 1.5, i % 5 != 0, speed(random)});
  return qf::SegmentMapping::build(segments);
}

static void BM_SourceTimeForOutputTime(benchmark::State& state) {
  const auto mappings = makeMappings(static_cast<int>(state.range(0)));
  const double end = *qf::SegmentMapping::totalOutputDuration(mappings);
  double t = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(qf::SegmentMapping::sourceTimeForOutputTime(mappings, t));
    t += 1.0 / 60;  // a 60 fps playhead sweeping the whole timeline
    // Wraps to the start so that lookups stay inside the timeline however many iterations run.
    if (t >= end) t = 0;
  }
}
BENCHMARK(BM_SourceTimeForOutputTime)->Arg(10)->Arg(1000);

// Segments are added from last to first: with 1000 of them, the starts run from 2000.0 down to
// 2.0, so build receives them in reverse order.
static void BM_BuildMappings(benchmark::State& state) {
  std::vector<qf::VideoSegment> segments;
  for (int i = 0; i < state.range(0); ++i) segments.push_back({qf::Uuid::random(), (state.range(0) - i) * 2.0, (state.range(0) - i) * 2.0 + 1.5, true, 1.5f});
  for (auto _ : state) benchmark::DoNotOptimize(qf::SegmentMapping::build(segments));
}
BENCHMARK(BM_BuildMappings)->Arg(1000);

BENCHMARK_MAIN();

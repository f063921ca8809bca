// The per-frame card placement that export and live preview both compute.
#include "model/CardCameraTransform.h"

#include <benchmark/benchmark.h>

// Everything except progress and pan is set before the loop, so the timing covers the transform
// alone and not the making of the render plan.
static void BM_CardCameraTransformMake(benchmark::State& state) {
  qf::CardCameraTransform::Parameters parameters;
  parameters.plan = qf::RenderPlan::make(qf::AspectRatioOption::vertical_9_16, qf::Size{1920, 1080}, {2880, 1800}, 5, 10);
  parameters.fillContent = state.range(0) != 0;
  parameters.sourceSize = {2880, 1800};
  parameters.panSpaceSize = {1440, 900};
  parameters.zoomLevel = 2;
  parameters.followPoint = qf::Point{0.3, 0.6};
  double progress = 0;
  for (auto _ : state) {
    // Zoom and pan move together: at progress 0.5 the pan is (100, -40).
    parameters.zoomProgress = progress;
    parameters.panOffset = {progress * 200, progress * -80};
    auto transform = qf::CardCameraTransform::make(parameters);
    benchmark::DoNotOptimize(transform);
    progress = progress >= 1 ? 0 : progress + 0.01;
  }
}
// The argument switches fillContent: 0 off, 1 on.
BENCHMARK(BM_CardCameraTransformMake)->Arg(0)->Arg(1);

BENCHMARK_MAIN();

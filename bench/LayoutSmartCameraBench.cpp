// Smart camera compilation for a 30-minute recording's pointer activity (about 100,000 cursor
// samples with clicks), and the per-frame work of drawing a layout: the render sample, the smart
// camera state and the transition plan at one output time.
#include "layouts/LayoutSmartCameraCompiler.h"
#include "layouts/LayoutTransitionPlan.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace {

// Builds one synthetic recording and times two uses of it: compiling the whole smart camera plan,
// and evaluating single output frames from a plan compiled beforehand. Both benchmarks read the
// same inputs, created on first use and constant afterwards. Sections and pointer samples are laid
// out in source time, while frames advance in output time, which is shorter because of the cuts;
// the segment mappings connect the two.
constexpr double recordingSeconds = 30 * 60;

qf::LayoutSmartCameraCompiler::Inputs makeInputs() {
  qf::LayoutSmartCameraCompiler::Inputs inputs;
  qf::LayoutVariant variant;
  variant.id = qf::LayoutVariantID::random();
  variant.name = "Landscape 16:9";
  variant.basePresentation.mode = qf::LayoutMode::floating;
  variant.basePresentation.keepCursorClear = true;
  variant.basePresentation.cameraSettings.alignment = qf::AlignmentPosition::bottomRight;
  // Twenty sections alternating between the floating base and a split.
  for (int i = 0; i < 20; ++i) {
    // Section 0 covers 0 to 45 s and section 19 covers 1710 to 1755 s, so they all fit in the 1800
    // s recording.
    qf::LayoutSection section{qf::Uuid::random(), i * 90.0, i * 90.0 + 45.0};
    inputs.selectedVariantInput.sections.push_back(section);
    if (i % 2 == 0) {
      qf::PresentationSpec split;
      split.mode = qf::LayoutMode::split;
      split.transition = qf::LayoutTransition::morph;
      variant.sectionPresentations[section.id] = split;
    }
  }
  // Copied in only after the loop, since the loop is still adding section presentations to the
  // local variant.
  inputs.selectedVariantInput.variant = variant;
  inputs.crop = {{1920, 1080}, qf::Rect(0, 0, 1920, 1080), qf::Rect(0, 0, 1920, 1080), {3840, 2160}, {3840, 2160}};
  inputs.renderPlan = {{1920, 1080}, qf::Rect(96, 54, 1728, 972), 12};
  // Cuts every five minutes, 10 s each.
  double output = 0;
  for (double start = 0; start < recordingSeconds; start += 300) {
    // Starts from 0 to 1500 give six segments of 290 s; the second begins at source 300 and output
    // 290, and the output ends at 1740 s.
    double length = std::min(290.0, recordingSeconds - start);
    inputs.segmentMappings.push_back({start, output, length, length, 1});
    output += length;
  }
  inputs.duration = output;
  const int samples = 100'000;
  for (int i = 0; i < samples; ++i) {
    // Samples are 0.018 s apart. The constant is a double, so the division keeps the fraction.
    double t = recordingSeconds * i / samples;
    // Stays within 60 to 1860 across, and y within 40 to 1040 down, so the pointer remains inside
    // the 1920x1080 area.
    double x = 960 + 900 * std::sin(t * 0.37) * std::cos(t * 0.011);
    double y = 540 + 500 * std::sin(t * 0.23 + 1);
    inputs.cursorEvents.push_back({t, x, y, qf::InferredCursorType::arrow, true});
    if (i % 200 == 0) {
      qf::RecordedPointerEvent press;
      press.sequence = static_cast<std::uint64_t>(i);
      press.timestamp = t;
      press.locationInCapture = {x, y};
      press.isInsideCaptureRegion = true;
      inputs.pointerEvents.emplace().push_back(press);
    }
  }
  inputs.pointerCaptureAvailable = true;
  inputs.pointerEventCapability = qf::PointerEventCapability::exact;
  return inputs;
}

const qf::LayoutSmartCameraCompiler::Inputs& sharedInputs() {
  static const auto inputs = makeInputs();
  return inputs;
}

void BM_SmartCameraCompile30Minutes(benchmark::State& state) {
  const auto& inputs = sharedInputs();
  std::size_t intervals = 0;
  for (auto _ : state) {
    auto plan = qf::LayoutSmartCameraCompiler::compile(inputs);
    // Reset on each pass so that the counter reports one plan's intervals, not a sum that grows
    // with the iteration count.
    intervals = 0;
    for (const auto& span : plan->spans) intervals += span.plan.intervals.size();
    benchmark::DoNotOptimize(plan);
  }
  state.counters["cursor_samples"] = static_cast<double>(inputs.cursorEvents.size());
  state.counters["intervals"] = static_cast<double>(intervals);
}
BENCHMARK(BM_SmartCameraCompile30Minutes)->Unit(benchmark::kMillisecond);

void BM_LayoutFrameEvaluation(benchmark::State& state) {
  const auto& inputs = sharedInputs();
  const qf::LayoutRenderAdapter adapter(inputs.selectedVariantInput);
  const auto plan = *qf::LayoutSmartCameraCompiler::compile(inputs);
  const auto transitions = qf::LayoutTransitionPlan::build(inputs.selectedVariantInput, inputs.segmentMappings, recordingSeconds);
  qf::LayoutDrawingContext context;
  context.canvasRect = qf::Rect(0, 0, 1920, 1080);
  context.contentRect = inputs.renderPlan.videoContentRect;
  context.cornerRadiusPixels = 12;
  context.screenSourceSize = {3840, 2160};
  context.presenterSourceSize = {1280, 720};
  double t = 0;
  for (auto _ : state) {
    // Steps at 60 frames per second and wraps at 1740 s, so the loop can run for any number of
    // iterations.
    t = std::fmod(t + 1.0 / 60.0, inputs.duration);
    // The adapter takes source time, the other lookups output time. Output 300 s is 10 s into the
    // second segment, so source 310 s.
    double source = qf::SegmentMapping::sourceTimeForOutputTime(inputs.segmentMappings, t);
    auto sample = adapter.sample(source, qf::LayoutTransitionPlan::morph(transitions.morphs, t), context);
    auto card = plan.sample(t, 0);
    double dip = qf::LayoutTransitionPlan::dipOpacity(transitions.dips, t);
    benchmark::DoNotOptimize(sample);
    benchmark::DoNotOptimize(card);
    benchmark::DoNotOptimize(dip);
  }
}
BENCHMARK(BM_LayoutFrameEvaluation);

}  // namespace

BENCHMARK_MAIN();

// Per-frame pointer work of preview and export (the frame sampler, the click-effect frame plan, the
// exposure plan) and the one-off smoothing of a long recording's pointer samples.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "capture/CursorClickEffectTimeline.h"
#include "capture/CursorExposurePlan.h"
#include "capture/CursorSmoothingEngine.h"

namespace {

// The sample, click and edit builders all take their length from here, so they describe the same
// 1,800 seconds of source time.
constexpr double kRecordingSeconds = 30 * 60;
constexpr double kSampleRate = 60;

// A 30-minute recording: the pointer wanders at 60 samples per second, leaves the capture now and
// then, changes shape, and is clicked every 2 s.
std::vector<qf::CursorDataPoint> recordingSamples() {
  std::vector<qf::CursorDataPoint> samples;
  // 1,800 s at 60 Hz makes 108,000 samples, the last at about 1,799.98 s.
  const int count = static_cast<int>(kRecordingSeconds * kSampleRate);
  samples.reserve(count);
  for (int k = 0; k < count; ++k) {
    const double t = k / kSampleRate;
    // A slow sweep plus a fast wobble: x stays between 220 and 1700, so the -20 used for samples
    // outside the capture cannot be mistaken for a wandering position.
    const double x = 960 + 700 * std::sin(t * 0.7) + 40 * std::sin(t * 5.3);
    const double y = 540 + 400 * std::cos(t * 0.45);
    // Outside for the first 1.5 s of every 97 s, which includes the very start of the recording.
    const bool inside = std::fmod(t, 97) > 1.5;
    const auto type = std::fmod(t, 23) < 4 ? qf::InferredCursorType::iBeam : qf::InferredCursorType::arrow;
    samples.emplace_back(t, inside ? x : -20, y, type, inside);
  }
  return samples;
}

std::vector<qf::RecordedPointerEvent> recordingClicks() {
  std::vector<qf::RecordedPointerEvent> events;
  uint64_t sequence = 0;
  // Presses fall at 1, 3, 5 and so on to 1,799 s: 900 clicks, hence 1,800 events.
  for (double t = 1; t < kRecordingSeconds; t += 2) {
    for (auto phase : {qf::RecordedPointerEventPhase::down, qf::RecordedPointerEventPhase::up}) {
      qf::RecordedPointerEvent event;
      event.sequence = ++sequence;
      // The release comes 0.08 s after its press, well before the next press, so timestamps and
      // sequence numbers rise together.
      event.timestamp = phase == qf::RecordedPointerEventPhase::down ? t : t + 0.08;
      event.phase = phase;
      event.locationInCapture = {500, 400};
      event.isInsideCaptureRegion = true;
      events.push_back(event);
    }
  }
  return events;
}

// A few cuts and a sped-up stretch, as an edited recording has.
std::vector<qf::SegmentMapping> editMappings() {
  std::vector<qf::SegmentMapping> mappings;
  double output = 0;
  // Fifteen stretches, each keeping 100 s of source and cutting the following 20 s.
  for (double source = 0; source < kRecordingSeconds; source += 120) {
    // Stretches 2, 7 and 12 run at double speed and fill 50 s of output instead of 100, so the
    // edited length is 12 × 100 + 3 × 50 = 1,350 s.
    const float speed = static_cast<int>(source / 120) % 5 == 2 ? 2.0f : 1.0f;
    mappings.push_back({source, output, 100, 100 / speed, speed});
    output += 100 / speed;
  }
  return mappings;
}

void BM_SmoothThirtyMinuteRecording(benchmark::State& state) {
  const auto samples = recordingSamples();
  const auto clicks = recordingClicks();
  for (auto _ : state) {
    // The build stays inside the loop because it is the work being measured; its inputs are made
    // once, outside.
    auto trajectory = qf::CursorTimeBasedTrajectory::build(samples, qf::MotionLevel::balanced, false, {}, clicks, false,
                                                           std::nullopt);
    benchmark::DoNotOptimize(trajectory.points.data());
  }
  state.counters["samples"] = static_cast<double>(samples.size());
}
BENCHMARK(BM_SmoothThirtyMinuteRecording)->Unit(benchmark::kMillisecond);

void BM_FrameSamplerPerOutputFrame(benchmark::State& state) {
  const auto samples = recordingSamples();
  const auto clicks = recordingClicks();
  // Built before the loop, so the smoothing cost stays out of the per-frame figure.
  const auto timeline = qf::CursorSmoothingEngine::Timeline::withTrajectory(
      qf::CursorTimeBasedTrajectory::build(samples, qf::MotionLevel::balanced, false, {}, clicks, false, std::nullopt));
  // Refers into the timeline, which therefore has to outlive the loop.
  const auto& trajectory = *timeline.timeBasedTrajectory;
  double t = 0;
  for (auto _ : state) {
    auto sample = qf::CursorTimeBasedTrajectory::sample(trajectory.events, qf::MotionLevel::balanced, false,
                                                        trajectory.clickTimestamps,
                                                        qf::CursorSmoothingAdaptiveConfig::defaultConfig(),
                                                        trajectory.clickTimestamps, &timeline, t, 0);
    // Timed together with the sample above at the same moment, so the result is the sum of both
    // lookups.
    auto position = qf::interpolatedCursorPosition(timeline, t);
    benchmark::DoNotOptimize(sample);
    benchmark::DoNotOptimize(position);
    // Time advances one 60 fps frame per iteration, as in playback, and wraps at the end so that
    // any iteration count stays within the recording.
    t += 1.0 / 60;
    if (t > kRecordingSeconds) t = 0;
  }
}
BENCHMARK(BM_FrameSamplerPerOutputFrame);

void BM_ClickEffectFramePlanPerOutputFrame(benchmark::State& state) {
  const auto clicks = recordingClicks();
  const auto mappings = editMappings();
  const auto timeline = qf::CursorClickEffectTimeline::build(qf::PointerEventCapability::exact, clicks, {}, mappings,
                                                             qf::CursorClickEffectsSettings{});
  // Here t is output time, so it wraps at the end of the edited video: the last stretch starts at
  // 1,250 s and ends at 1,350 s.
  const double outputEnd = mappings.back().outputStartTime + mappings.back().outputDuration;
  double t = 0;
  for (auto _ : state) {
    auto plan = timeline.framePlan(t, true, true);
    benchmark::DoNotOptimize(plan);
    t += 1.0 / 60;
    if (t > outputEnd) t = 0;
  }
  state.counters["presses"] = static_cast<double>(timeline.presses.size());
}
BENCHMARK(BM_ClickEffectFramePlanPerOutputFrame);

void BM_ExposurePlanPerOutputFrame(benchmark::State& state) {
  const auto samples = recordingSamples();
  const auto clicks = recordingClicks();
  const auto timeline = qf::CursorSmoothingEngine::Timeline::withTrajectory(
      qf::CursorTimeBasedTrajectory::build(samples, qf::MotionLevel::balanced, false, {}, clicks, false, std::nullopt));
  qf::CursorExposurePlan::Inputs inputs;
  // The strength travels as the benchmark's integer argument and is cast back here; the
  // registration below does the opposite cast.
  inputs.strength = static_cast<qf::MotionBlurStrength>(state.range(0));
  inputs.pointerEvents = clicks;
  inputs.pointerEventCapability = qf::PointerEventCapability::exact;
  inputs.clickTimestamps = timeline.timeBasedTrajectory->clickTimestamps;
  // The inputs hold the timeline's address, so the timeline is declared first and lives longer.
  inputs.cursorSmoothingTimeline = &timeline;
  double t = 0;
  for (auto _ : state) {
    auto plan = qf::CursorExposurePlan::build(inputs, t);
    benchmark::DoNotOptimize(plan);
    t += 1.0 / 60;
    if (t > kRecordingSeconds) t = 0;
  }
}
BENCHMARK(BM_ExposurePlanPerOutputFrame)->Arg(static_cast<int>(qf::MotionBlurStrength::strong));

}  // namespace

BENCHMARK_MAIN();

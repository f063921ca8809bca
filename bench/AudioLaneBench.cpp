// What the per-buffer audio work of a recording costs: the continuity guard and the live
// signal monitor run for every 20 ms buffer of both lanes on the engine's sample queue.
#include "capture/AudioLiveSignalMonitor.h"
#include "capture/AudioStreamContinuityGuard.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace {

using namespace qf;

AudioFormat stereo48k() { return {.sampleRate = 48000, .channelCount = 2}; }

AudioBuffer tone(double seconds) {
  AudioBuffer buffer = AudioBuffer::create(stereo48k(), 960, MediaTime(std::llround(seconds * 48000), 48000));
  auto* samples = reinterpret_cast<float*>(buffer.mutablePlaneData(0));
  for (int i = 0; i < 1920; ++i) samples[i] = 0.25f * std::sin(0.0576f * float(i / 2));
  return buffer;
}

// The common path: contiguous buffers in the established format.
void BM_GuardContiguous(benchmark::State& state) {
  AudioStreamContinuityGuard guard("system", AudioStreamContinuityGuard::kEngineGapThresholdSeconds);
  const AudioBuffer source = tone(0);
  std::int64_t frame = 0;
  for (auto _ : state) {
    auto out = guard.process(source.withPresentationTime(MediaTime(frame, 48000)));
    benchmark::DoNotOptimize(out);
    frame += 960;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GuardContiguous);

// A source that renegotiated to 44.1 kHz: every buffer is resampled.
void BM_GuardConverting(benchmark::State& state) {
  AudioStreamContinuityGuard guard("mic", AudioStreamContinuityGuard::kEngineGapThresholdSeconds);
  guard.process(tone(0));
  const AudioFormat cd{.sampleRate = 44100, .channelCount = 2};
  const AudioBuffer source = AudioBuffer::create(cd, 882, MediaTime::zero());
  std::int64_t frame = 882;
  for (auto _ : state) {
    auto out = guard.process(source.withPresentationTime(MediaTime(frame, 44100)));
    benchmark::DoNotOptimize(out);
    frame += 882;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GuardConverting);

// Measuring one buffer's level into its bucket.
void BM_MonitorIngest(benchmark::State& state) {
  AudioLiveSignalMonitor monitor("system");
  const AudioBuffer source = tone(0);
  double t = 0;
  for (auto _ : state) {
    monitor.ingest(source, t, 1000 + t);
    t += 0.02;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MonitorIngest);

}  // namespace

BENCHMARK_MAIN();

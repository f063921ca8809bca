// The liveness monitor's cost on the capture path (a stamp per sample, from the stream callback
// and the processing thread at once) and the cost of one record written by a tick.
#include "recording/RecordingLivenessMonitor.h"

#include <benchmark/benchmark.h>

#include <filesystem>

namespace {

std::shared_ptr<qf::RecordingLivenessMonitor> makeMonitor() {
  auto environment = qf::RecordingLivenessMonitor::Environment::live();
  environment.runsTimer = false;
  environment.scheduleOnMain = [](std::function<void()>) {};
  auto folder = std::filesystem::temp_directory_path() / "qf-liveness-bench";
  auto monitor = qf::RecordingLivenessMonitor::make(folder / "recording-liveness.json", environment);
  monitor->start("bench-session", folder / "screen.mov", std::nullopt);
  return monitor;
}

std::shared_ptr<qf::RecordingLivenessMonitor>& sharedMonitor() {
  static auto monitor = makeMonitor();
  return monitor;
}

// Two threads stamp at once, as the stream callback and the processing queue do.
void BM_CaptureStamps(benchmark::State& state) {
  auto& monitor = *sharedMonitor();
  for (auto _ : state) {
    if (state.thread_index() == 0) monitor.noteCaptureCallback();
    else monitor.noteCaptureProcessing();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CaptureStamps)->Threads(1)->Threads(2);

// One tick that builds and atomically writes the record (the clock moves a second each time).
void BM_TickWritingRecord(benchmark::State& state) {
  std::uint64_t clock = 0;
  auto environment = qf::RecordingLivenessMonitor::Environment::live();
  environment.runsTimer = false;
  environment.scheduleOnMain = [](std::function<void()>) {};
  environment.uptimeNanoseconds = [&clock] { return clock; };
  auto folder = std::filesystem::temp_directory_path() / "qf-liveness-bench-tick";
  auto monitor = qf::RecordingLivenessMonitor::make(folder / "recording-liveness.json", environment);
  monitor->start("bench-session", folder / "screen.mov", std::nullopt);
  for (auto _ : state) {
    clock += 1'000'000'000;
    benchmark::DoNotOptimize(monitor->tick());
  }
  monitor->stop(std::nullopt, false, "written");
  monitor->drain();
}
BENCHMARK(BM_TickWritingRecord)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

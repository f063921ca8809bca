// Signal analysis and ducking analysis of a long microphone track: time, and the process's peak
// memory, for tracks of 10 and 60 minutes. The analyses read the track in blocks, so peak memory
// should not grow with the track's length.
//
// The tracks (AAC in M4A, 48 kHz mono: 2 s of tone every 4 s) are generated once with ffmpeg into
// the temporary folder.
#include "capture/AudioAssetSignalAnalysis.h"
#include "capture/DuckingLoudnessAnalysis.h"

#include <benchmark/benchmark.h>

#include "PeakMemory.h"

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

std::filesystem::path track(int minutes) {
  const auto path = std::filesystem::temp_directory_path() / ("qf-bench-microphone-" + std::to_string(minutes) + "min.m4a");
  if (!std::filesystem::exists(path)) {
    const std::string command =
        "ffmpeg -v error -y -f lavfi -i \"sine=frequency=300:sample_rate=48000:duration=" + std::to_string(minutes * 60) +
        ",volume='if(lt(mod(t,4),2),0.5,0.002)':eval=frame\" -ac 1 -c:a aac -b:a 64k '" + path.string() + "'";
    if (std::system(command.c_str()) != 0) return {};
  }
  return path;
}

using qf::bench::peakResidentMiB;

void DuckingAnalysis(benchmark::State& state) {
  const int minutes = static_cast<int>(state.range(0));
  const auto path = track(minutes);
  if (path.empty()) return state.SkipWithError("ffmpeg could not generate the track");
  const double before = peakResidentMiB();
  std::size_t segments = 0;
  for (auto _ : state) {
    auto result = qf::analyzeDuckingPreview(path, {{1, qf::AudioTrackRole::microphone}}, minutes * 60.0);
    if (!result) return state.SkipWithError(result.error().description().c_str());
    segments = result->segments.size();
    benchmark::DoNotOptimize(segments);
  }
  state.counters["segments"] = static_cast<double>(segments);
  state.counters["peak_rss_MiB"] = peakResidentMiB();
  state.counters["peak_rss_growth_MiB"] = peakResidentMiB() - before;
}

void SignalAnalysis(benchmark::State& state) {
  const int minutes = static_cast<int>(state.range(0));
  const auto path = track(minutes);
  if (path.empty()) return state.SkipWithError("ffmpeg could not generate the track");
  const double before = peakResidentMiB();
  for (auto _ : state) {
    auto report = qf::AudioSignalHealthAnalyzer::analyzeMicrophoneSidecar(path);
    benchmark::DoNotOptimize(report.tracks.size());
    if (report.analysisStatus != "completed") return state.SkipWithError(report.analysisStatus.c_str());
  }
  state.counters["peak_rss_MiB"] = peakResidentMiB();
  state.counters["peak_rss_growth_MiB"] = peakResidentMiB() - before;
}

}  // namespace

BENCHMARK(SignalAnalysis)->Arg(10)->Arg(60)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(DuckingAnalysis)->Arg(10)->Arg(60)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_MAIN();

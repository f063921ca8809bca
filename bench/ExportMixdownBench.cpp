// The export's microphone analysis and mixdown on long generated recordings: time and the
// process's peak memory for 10 and 60 minutes. The speech envelope streams the track in blocks
// and the mixdown renders block by block, so memory should stay flat in the track's length; the
// analysis should run at 200 times real time or more.
//
// The recordings (a stereo system track with a 1 kHz tone and a mono microphone track with 2 s of
// 300 Hz speech every 4 s, AAC, tagged as the recorder tags them) are generated once with ffmpeg
// into the temporary folder.
#include "export/ExportAudioMixdown.h"

#include <benchmark/benchmark.h>

#include "PeakMemory.h"

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

std::filesystem::path recording(int minutes) {
  const auto path = std::filesystem::temp_directory_path() / ("qf-bench-export-audio-" + std::to_string(minutes) + "min.mov");
  if (!std::filesystem::exists(path)) {
    const std::string seconds = std::to_string(minutes * 60);
    const std::string command =
        "ffmpeg -v error -y -f lavfi -i \"sine=frequency=1000:sample_rate=48000:duration=" + seconds +
        "\" -f lavfi -i \"sine=frequency=300:sample_rate=48000:duration=" + seconds +
        ",volume='if(lt(mod(t,4),2),0.3,0.002)':eval=frame\" -map 0:a -map 1:a -ac:a:0 2 -ac:a:1 1 -c:a aac -b:a 128k "
        "-metadata:s:a:0 handler_name=QuillframeRecorderAudioRole:system "
        "-metadata:s:a:1 handler_name=QuillframeRecorderAudioRole:microphone '" +
        path.string() + "'";
    if (std::system(command.c_str()) != 0) return {};
  }
  return path;
}

using qf::bench::peakResidentMiB;

void SpeechEnvelope(benchmark::State& state) {
  const int minutes = static_cast<int>(state.range(0));
  const auto path = recording(minutes);
  if (path.empty()) return state.SkipWithError("ffmpeg could not generate the recording");
  const double before = peakResidentMiB();
  std::size_t segments = 0;
  for (auto _ : state) {
    auto analysis = qf::analyzeDucking(path, 1, minutes * 60.0);
    if (!analysis) return state.SkipWithError(analysis.error().localizedDescription.c_str());
    segments = analysis->speechSegments.size();
    benchmark::DoNotOptimize(segments);
  }
  state.counters["segments"] = static_cast<double>(segments);
  state.counters["audio_seconds_per_second"] =
      benchmark::Counter(minutes * 60.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["peak_rss_MiB"] = peakResidentMiB();
  state.counters["peak_rss_growth_MiB"] = peakResidentMiB() - before;
}

void Mixdown(benchmark::State& state) {
  const int minutes = static_cast<int>(state.range(0));
  const auto path = recording(minutes);
  if (path.empty()) return state.SkipWithError("ffmpeg could not generate the recording");
  const double before = peakResidentMiB();
  for (auto _ : state) {
    auto mixed = qf::exportMixedAudioToTempFile(
        {.mainAsset = path, .durationSeconds = minutes * 60.0, .autoDuckEnabled = true, .exportAttemptID = "bench"});
    if (!mixed) return state.SkipWithError(mixed.error().localizedDescription.c_str());
    std::filesystem::remove(mixed->url);
  }
  state.counters["audio_seconds_per_second"] =
      benchmark::Counter(minutes * 60.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["peak_rss_MiB"] = peakResidentMiB();
  state.counters["peak_rss_growth_MiB"] = peakResidentMiB() - before;
}

}  // namespace

BENCHMARK(SpeechEnvelope)->Arg(10)->Arg(60)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(Mixdown)->Arg(10)->Arg(60)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_MAIN();

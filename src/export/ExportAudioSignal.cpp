#include "export/ExportAudioSignal.h"

#include "platform/media/MovieAsset.h"
#include "platform/media/MovieReader.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace qf {

std::string_view toString(AudioSignalSlicePosition position) {
  switch (position) {
    case AudioSignalSlicePosition::beginning: return "beginning";
    case AudioSignalSlicePosition::middle: return "middle";
    case AudioSignalSlicePosition::end: return "end";
  }
  return "beginning";
}

std::string_view toString(AudioSignalSliceStatus status) {
  switch (status) {
    case AudioSignalSliceStatus::decoded: return "decoded";
    case AudioSignalSliceStatus::noSamples: return "no_samples";
    case AudioSignalSliceStatus::readerFailed: return "reader_failed";
  }
  return "no_samples";
}

std::string_view telemetryValue(AudioSignalClassification value) {
  switch (value) {
    case AudioSignalClassification::signalObserved: return "signal_observed";
    case AudioSignalClassification::signalDropoutObserved: return "signal_dropout_observed";
    case AudioSignalClassification::allSampledNearSilent: return "all_sampled_near_silent";
    case AudioSignalClassification::allSampledDigitalZero: return "all_sampled_digital_zero";
    case AudioSignalClassification::analysisInconclusive: return "analysis_inconclusive";
  }
  return "analysis_inconclusive";
}

std::string_view toString(SourceOutputSignalComparison value) {
  switch (value) {
    case SourceOutputSignalComparison::expectedSilence: return "expected_silence";
    case SourceOutputSignalComparison::sampledSourceSilent: return "sampled_source_silent";
    case SourceOutputSignalComparison::sampledSourceSignalPreserved: return "sampled_source_signal_preserved";
    case SourceOutputSignalComparison::sampledSourceSignalLost: return "sampled_source_signal_lost";
    case SourceOutputSignalComparison::inconclusive: return "inconclusive";
  }
  return "inconclusive";
}

namespace {
constexpr double kNearSilentDBFS = -80;
constexpr double kDigitalZeroPeak = 1e-7;
constexpr double kSamplingRate = 12000;

double toDBFS(double magnitude) { return std::max(20 * std::log10(std::max(magnitude, 1e-8)), -160.0); }
}  // namespace

void SignalAccumulator::add(double sample) {
  const double square = sample * sample;
  ++sampleCount;
  sumSquares += square;
  peak = std::max(peak, std::abs(sample));
  ++bucketSampleCount;
  bucketSumSquares += square;
  bucketPeak = std::max(bucketPeak, std::abs(sample));
  if (bucketSampleCount == samplesPerBucket) closeBucket();
}

void SignalAccumulator::closeBucket() {
  if (bucketSampleCount == 0) return;
  ++bucketCount;
  if (toDBFS(std::sqrt(bucketSumSquares / static_cast<double>(bucketSampleCount))) <= kNearSilentDBFS)
    ++nearSilentBucketCount;
  if (bucketPeak <= kDigitalZeroPeak) ++digitalZeroBucketCount;
  bucketSampleCount = 0;
  bucketSumSquares = 0;
  bucketPeak = 0;
}

AudioSignalHealthAnalyzer::MixedOutputSampler AudioSignalHealthAnalyzer::sampleWindows(double durationSeconds) {
  MixedOutputSampler sampler;
  if (!std::isfinite(durationSeconds) || durationSeconds < 0.3) return sampler;
  const double w = std::min(durationSeconds / 3, 2.0);
  sampler.entries = {{{AudioSignalSlicePosition::beginning, 0, w}, {}},
                     {{AudioSignalSlicePosition::middle, std::max((durationSeconds - w) / 2, 0.0), w}, {}},
                     {{AudioSignalSlicePosition::end, std::max(durationSeconds - w, 0.0), w}, {}}};
  return sampler;
}

void AudioSignalHealthAnalyzer::accumulate(MixedOutputSampler& sampler, const AudioBuffer& buffer) {
  if (sampler.entries.empty() || !buffer.isValid()) return;
  const AudioFormat& format = buffer.format();
  if (!format.isInterleaved || format.sampleFormat != AudioSampleFormat::float32 || format.channelCount < 1 ||
      !std::isfinite(format.sampleRate) || format.sampleRate < kSamplingRate) {
    sampler.isComparable = false;
    return;
  }
  const double start = buffer.presentationTime().seconds();
  const std::int64_t frames = buffer.frameCount();
  if (!std::isfinite(start) || frames <= 0) return;
  const auto* data = reinterpret_cast<const float*>(buffer.planeData(0));
  const int channels = format.channelCount;
  const std::int64_t step = std::max<std::int64_t>(1, std::llround(format.sampleRate / kSamplingRate));
  for (auto& entry : sampler.entries) {
    const double from = std::max(entry.window.startSeconds, start);
    const double to = std::min(entry.window.startSeconds + entry.window.durationSeconds,
                               start + static_cast<double>(frames) / format.sampleRate);
    if (to <= from) continue;
    const auto first = static_cast<std::int64_t>(std::ceil((from - start) * format.sampleRate));
    const auto last = std::min(frames, static_cast<std::int64_t>(std::ceil((to - start) * format.sampleRate)));
    for (std::int64_t frame = first; frame < last; frame += step) {
      double sum = 0;
      for (int channel = 0; channel < channels; ++channel) sum += data[frame * channels + channel];
      entry.accumulator.add(sum / channels);
    }
  }
}

namespace {
AudioSignalSliceReport reportOf(const AudioSignalWindow& window, SignalAccumulator accumulator) {
  accumulator.closeBucket();
  AudioSignalSliceReport report{.window = window};
  report.statistics.sampleCount = accumulator.sampleCount;
  if (accumulator.sampleCount == 0) return report;
  report.status = AudioSignalSliceStatus::decoded;
  report.statistics.rmsDBFS = toDBFS(std::sqrt(accumulator.sumSquares / static_cast<double>(accumulator.sampleCount)));
  report.statistics.peakDBFS = toDBFS(accumulator.peak);
  if (accumulator.bucketCount > 0) {
    report.statistics.nearSilentBucketRatio =
        static_cast<double>(accumulator.nearSilentBucketCount) / static_cast<double>(accumulator.bucketCount);
    report.statistics.digitalZeroBucketRatio =
        static_cast<double>(accumulator.digitalZeroBucketCount) / static_cast<double>(accumulator.bucketCount);
  }
  return report;
}
}  // namespace

std::vector<AudioSignalSliceReport> AudioSignalHealthAnalyzer::sliceReports(const MixedOutputSampler& sampler) {
  std::vector<AudioSignalSliceReport> reports;
  if (!sampler.isComparable) return reports;
  for (const auto& entry : sampler.entries) reports.push_back(reportOf(entry.window, entry.accumulator));
  return reports;
}

AudioSignalClassification AudioSignalHealthAnalyzer::classify(const std::vector<AudioSignalSliceReport>& slices) {
  using C = AudioSignalClassification;
  if (slices.size() != 3) return C::analysisInconclusive;
  for (const auto& slice : slices)
    if (slice.status != AudioSignalSliceStatus::decoded || slice.statistics.sampleCount < 1) return C::analysisInconclusive;
  const auto& begin = slices.front().statistics;
  const auto& end = slices.back().statistics;
  if (begin.rmsDBFS && *begin.rmsDBFS > kNearSilentDBFS && end.peakDBFS && *end.peakDBFS <= -140)
    return C::signalDropoutObserved;
  if (std::ranges::all_of(slices, [](const auto& s) { return s.statistics.peakDBFS && *s.statistics.peakDBFS <= -140; }))
    return C::allSampledDigitalZero;
  if (std::ranges::all_of(slices, [](const auto& s) { return s.statistics.rmsDBFS && *s.statistics.rmsDBFS <= kNearSilentDBFS; }))
    return C::allSampledNearSilent;
  return C::signalObserved;
}

AudioSignalClassification AudioSignalHealthReport::overallClassification() const {
  using C = AudioSignalClassification;
  if (tracks.empty()) return C::analysisInconclusive;
  std::vector<C> classes;
  for (const auto& track : tracks) classes.push_back(AudioSignalHealthAnalyzer::classify(track.slices));
  auto any = [&](C value) { return std::ranges::find(classes, value) != classes.end(); };
  if (any(C::signalDropoutObserved)) return C::signalDropoutObserved;
  if (any(C::signalObserved)) return C::signalObserved;
  if (std::ranges::all_of(classes, [](C c) { return c == C::allSampledDigitalZero; })) return C::allSampledDigitalZero;
  if (std::ranges::all_of(classes, [](C c) { return c == C::allSampledDigitalZero || c == C::allSampledNearSilent; }))
    return C::allSampledNearSilent;
  return C::analysisInconclusive;
}

AudioSignalHealthReport AudioSignalHealthAnalyzer::analyzeFile(const std::filesystem::path& path) {
  const auto started = std::chrono::steady_clock::now();
  AudioSignalHealthReport report;
  auto elapsed = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
  };
  auto failed = [&](const MediaError& error) {
    AudioSignalHealthReport failure{.analysisStatus = "failed", .analysisDurationMilliseconds = elapsed()};
    failure.errorCategory = error.domain + ":" + std::to_string(error.code);
    return failure;
  };
  MovieAsset asset(path);
  auto duration = asset.loadDuration();
  if (!duration) return failed(duration.error());
  auto tracks = asset.loadTracks();
  if (!tracks) return failed(tracks.error());
  const double fileSeconds = duration->seconds();
  int audioIndex = 0;
  for (const auto& track : *tracks) {
    if (track.mediaType != MediaType::audio) continue;
    AudioSignalTrackReport trackReport{.trackIndex = audioIndex, .sourceSampleRate = track.sampleRate,
                                       .sourceChannels = track.channelCount};
    const double start = track.startTime.seconds();
    const double end = track.endTime.seconds();
    trackReport.durationSeconds = std::max(end - start, 0.0);
    trackReport.startGapSeconds = std::max(start, 0.0);
    trackReport.endGapSeconds = std::max(fileSeconds - end, 0.0);
    trackReport.coverageRatio = fileSeconds > 0 ? std::min(trackReport.durationSeconds / fileSeconds, 1.0) : 0;
    auto sampler = sampleWindows(fileSeconds);
    auto reader = MovieReader::open(path, {.readsVideo = false, .readsAudio = true, .audioTrackIndex = audioIndex,
                                           .audioSampleFormat = AudioSampleFormat::float32});
    for (auto& entry : sampler.entries) {
      AudioSignalSliceReport slice;
      bool readerFailed = !reader;
      std::optional<MediaError> failure = reader ? std::nullopt : std::optional(reader.error());
      if (reader) {
        MixedOutputSampler window{.entries = {{entry.window, {}}}};
        if (auto sought = reader->seek(MediaTime::fromSeconds(entry.window.startSeconds)); !sought) {
          readerFailed = true;
          failure = sought.error();
        }
        while (!readerFailed) {
          auto next = reader->nextAudioBuffer();
          if (!next) {
            readerFailed = true;
            failure = next.error();
            break;
          }
          if (!*next) break;
          accumulate(window, **next);
          if ((*next)->endTime().seconds() >= entry.window.startSeconds + entry.window.durationSeconds) break;
        }
        slice = reportOf(entry.window, window.entries.front().accumulator);
      } else {
        slice.window = entry.window;
      }
      if (readerFailed) {
        slice.status = AudioSignalSliceStatus::readerFailed;
        if (failure) slice.errorCategory = failure->domain + ":" + std::to_string(failure->code);
      }
      trackReport.slices.push_back(slice);
    }
    report.tracks.push_back(std::move(trackReport));
    ++audioIndex;
  }
  report.screenAudioTrackCount = audioIndex;
  if (audioIndex == 0) report.analysisStatus = "no_audio_tracks";
  report.analysisDurationMilliseconds = elapsed();
  return report;
}

namespace {
bool comparableSlices(const std::vector<AudioSignalSliceReport>& a, const std::vector<AudioSignalSliceReport>& b) {
  if (a.size() != 3 || b.size() != 3) return false;
  const AudioSignalSlicePosition order[] = {AudioSignalSlicePosition::beginning, AudioSignalSlicePosition::middle,
                                            AudioSignalSlicePosition::end};
  for (std::size_t i = 0; i < 3; ++i) {
    if (a[i].window.position != order[i] || b[i].window.position != order[i]) return false;
    if (std::abs(a[i].window.startSeconds - b[i].window.startSeconds) > 0.001 ||
        std::abs(a[i].window.durationSeconds - b[i].window.durationSeconds) > 0.001)
      return false;
  }
  return true;
}
}  // namespace

SourceOutputSignalComparison compareSourceOutputSignal(bool audioExpected,
                                                       const std::vector<AudioSignalSliceReport>& sourceSlices,
                                                       const AudioSignalHealthReport& exported, bool allowsSignalLost) {
  using R = SourceOutputSignalComparison;
  using C = AudioSignalClassification;
  if (!audioExpected) return R::expectedSilence;
  if (exported.analysisStatus != "completed" || exported.screenAudioTrackCount != 1 || exported.tracks.size() != 1)
    return R::inconclusive;
  const auto& exportSlices = exported.tracks.front().slices;
  if (!comparableSlices(sourceSlices, exportSlices)) return R::inconclusive;
  const C source = AudioSignalHealthAnalyzer::classify(sourceSlices);
  const C output = AudioSignalHealthAnalyzer::classify(exportSlices);
  if (source == C::analysisInconclusive || output == C::analysisInconclusive) return R::inconclusive;
  auto silent = [](C c) { return c == C::allSampledNearSilent || c == C::allSampledDigitalZero; };
  if (silent(source)) return silent(output) ? R::sampledSourceSilent : R::inconclusive;
  if (output == C::signalObserved || output == C::signalDropoutObserved) return R::sampledSourceSignalPreserved;
  if (output == C::allSampledNearSilent) return R::inconclusive;
  const bool clearSource = std::ranges::any_of(sourceSlices, [](const auto& slice) {
    return slice.status == AudioSignalSliceStatus::decoded && slice.statistics.rmsDBFS && *slice.statistics.rmsDBFS > -60 &&
           slice.statistics.peakDBFS && *slice.statistics.peakDBFS > -50;
  });
  return allowsSignalLost && clearSource ? R::sampledSourceSignalLost : R::inconclusive;
}

SourceOutputSignalComparison compareSourceReportWithOutput(bool audioExpected, const AudioSignalHealthReport& source,
                                                           const AudioSignalHealthReport& exported) {
  if (!audioExpected) return SourceOutputSignalComparison::expectedSilence;
  if (source.analysisStatus != "completed" || source.tracks.size() != 1) return SourceOutputSignalComparison::inconclusive;
  return compareSourceOutputSignal(true, source.tracks.front().slices, exported, true);
}

ExportAudioHealth sampledExportAudioHealth(bool audioExpected, const std::optional<AudioSignalHealthReport>& report,
                                           SourceOutputSignalComparison comparison) {
  using S = ExportAudioHealth::Status;
  using C = AudioSignalClassification;
  const ExportAudioHealth unavailable{S::unknown, {"expected_audio_analysis_unavailable"}};
  if (!audioExpected) return {S::notApplicable, {}};
  if (!report || report->analysisStatus == "failed") return unavailable;
  if (report->screenAudioTrackCount == 0) {
    if (report->analysisStatus == "completed" || report->analysisStatus == "no_audio_tracks")
      return {S::anomalous, {"expected_audio_track_missing"}};
    return unavailable;
  }
  std::vector<std::string> coverage;
  for (const auto& track : report->tracks)
    if (track.endGapSeconds > 2.0 || track.coverageRatio < 0.95) {
      coverage.push_back("export_audio_incomplete_coverage");
      break;
    }
  if (comparison == SourceOutputSignalComparison::sampledSourceSignalLost) {
    coverage.push_back("source_signal_lost_in_export");
    return {S::anomalous, coverage};
  }
  if (!coverage.empty()) return {S::anomalous, coverage};
  if (comparison == SourceOutputSignalComparison::sampledSourceSilent)
    return {S::unknown, {"sampled_source_and_export_silent"}};
  if (comparison == SourceOutputSignalComparison::sampledSourceSignalPreserved) return {S::verified, {}};
  switch (report->overallClassification()) {
    case C::allSampledDigitalZero: return {S::unknown, {"sampled_export_digital_zero"}};
    case C::allSampledNearSilent: return {S::unknown, {"sampled_export_near_silent"}};
    case C::signalDropoutObserved: return {S::unknown, {"sampled_export_signal_dropout"}};
    default: break;
  }
  const bool allTracksConclusive = std::ranges::none_of(report->tracks, [](const auto& track) {
    return AudioSignalHealthAnalyzer::classify(track.slices) == C::analysisInconclusive;
  });
  if (report->analysisStatus == "completed" && static_cast<int>(report->tracks.size()) == report->screenAudioTrackCount &&
      allTracksConclusive && report->overallClassification() == C::signalObserved)
    return {S::verified, {}};
  return unavailable;
}

}  // namespace qf

#pragma once
// Did a piece of audio carry a real signal, did the signal drop out, or was it silent or digital
// zero? The answer never needs the whole recording: three short windows (beginning, middle, end,
// at most 2 s each) are measured in buckets of about 50 ms and classified together.
//
// The export feeds its mixed output to a sampler while it writes:
//
//   auto sampler = AudioSignalHealthAnalyzer::makeMixedOutputSampler(durationSeconds);
//   for (auto& buffer : mixed) AudioSignalHealthAnalyzer::accumulate(sampler, buffer);
//   auto verdict = AudioSignalHealthAnalyzer::classify(AudioSignalHealthAnalyzer::sliceReports(sampler));
//
// Everything here is a value; no locks. Memory does not grow with the media's length.
#include "platform/media/AudioBuffer.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qf {

enum class AudioSignalSource { screenAsset, microphoneSidecar };
enum class AudioSignalSlicePosition { beginning, middle, end };
enum class AudioSignalSliceStatus { decoded, noSamples, readerFailed };
enum class AudioSignalClassification {
  signalObserved,
  signalDropoutObserved,
  allSampledNearSilent,
  allSampledDigitalZero,
  analysisInconclusive,
};

std::string_view toString(AudioSignalSource value);          // "screen_asset", "microphone_sidecar"
std::string_view toString(AudioSignalSlicePosition value);   // "beginning", "middle", "end"
std::string_view toString(AudioSignalSliceStatus value);     // "decoded", "no_samples", "reader_failed"
std::string_view toString(AudioSignalClassification value);  // "signal_observed", …
std::optional<AudioSignalSource> audioSignalSourceFromString(std::string_view text);
std::optional<AudioSignalSlicePosition> audioSignalSlicePositionFromString(std::string_view text);
std::optional<AudioSignalSliceStatus> audioSignalSliceStatusFromString(std::string_view text);
std::optional<AudioSignalClassification> audioSignalClassificationFromString(std::string_view text);
inline constexpr AudioSignalSlicePosition kAllAudioSignalSlicePositions[] = {
    AudioSignalSlicePosition::beginning, AudioSignalSlicePosition::middle, AudioSignalSlicePosition::end};

struct AudioSignalWindow {
  AudioSignalSlicePosition position = AudioSignalSlicePosition::beginning;
  double startSeconds = 0;
  double durationSeconds = 0;
  bool operator==(const AudioSignalWindow&) const = default;
};

struct AudioSignalStatistics {
  std::int64_t sampleCount = 0;  // every channel's samples count
  std::optional<double> rmsDBFS;
  std::optional<double> peakDBFS;
  std::optional<double> nearSilentBucketRatio;   // buckets at or below −80 dBFS RMS
  std::optional<double> digitalZeroBucketRatio;  // buckets whose peak is at most 1e-7
  bool operator==(const AudioSignalStatistics&) const = default;
};

struct AudioSignalSliceReport {
  AudioSignalWindow window;
  AudioSignalSliceStatus status = AudioSignalSliceStatus::noSamples;
  AudioSignalStatistics statistics;
  std::optional<std::string> errorCategory;  // only for readerFailed
  bool operator==(const AudioSignalSliceReport&) const = default;
};

namespace AudioSignalHealthAnalyzer {

inline constexpr double kNearSilentDBFS = -80.0;
inline constexpr double kDigitalZeroPeak = 1e-7;
inline constexpr double kDigitalZeroDBFS = -140.0;
inline constexpr double kAnalysisSampleRate = 12000.0;
inline constexpr std::int64_t kFramesPerBucket = 600;  // 50 ms at the analysis rate

// Running level sums of one window, in fixed-size buckets.
struct SignalAccumulator {
  std::int64_t samplesPerBucket = kFramesPerBucket;
  std::int64_t sampleCount = 0;
  double sumSquares = 0;
  double peak = 0;
  std::int64_t bucketSampleCount = 0;
  double bucketSumSquares = 0;
  double bucketPeak = 0;
  std::int64_t bucketCount = 0;
  std::int64_t nearSilentBucketCount = 0;
  std::int64_t digitalZeroBucketCount = 0;

  void add(std::span<const float> samples);
  // Closes the open bucket and gives the window's statistics.
  AudioSignalStatistics statistics();

private:
  void closeBucket();
};

struct MixedOutputSampler {
  struct Entry {
    AudioSignalWindow window;
    SignalAccumulator accumulator;
  };
  std::vector<Entry> entries;
  bool isComparable = true;
};

// Three windows of min(d / 3, 2 s) at the start, middle and end; none below 0.3 s or when not finite.
std::vector<AudioSignalWindow> sampleWindows(double durationSeconds);
MixedOutputSampler makeMixedOutputSampler(double durationSeconds);
// Measures the frames of `buffer` that fall in a window, as mono decimated to about 12 kHz. A
// buffer that is not 32-bit interleaved float at 12 kHz or more makes the sampler incomparable.
void accumulate(MixedOutputSampler& sampler, const AudioBuffer& buffer);
std::vector<AudioSignalSliceReport> sliceReports(const MixedOutputSampler& sampler);
AudioSignalStatistics statistics(std::span<const float> samples, std::int64_t samplesPerBucket);
AudioSignalClassification classify(const std::vector<AudioSignalSliceReport>& slices);
AudioSignalClassification aggregate(const std::vector<AudioSignalClassification>& classes);
// 20 log10(max(a, 1e-8)), floored at −160 (also for a value that is not a number).
double levelDBFS(double amplitude);

}  // namespace AudioSignalHealthAnalyzer

}  // namespace qf

#pragma once
// Samples audio in three short windows (beginning, middle, end) and says whether it carries
// signal: the mixed audio an export hands to its writer is sampled on the way, the delivered file
// is decoded afterwards, and the two are compared into a verdict on the exported audio.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "export/ExportAudioHealth.h"
#include "platform/media/AudioBuffer.h"

namespace qf {

enum class AudioSignalSlicePosition { beginning, middle, end };
enum class AudioSignalSliceStatus { decoded, noSamples, readerFailed };
enum class AudioSignalClassification {
  signalObserved,
  signalDropoutObserved,
  allSampledNearSilent,
  allSampledDigitalZero,
  analysisInconclusive,
};
std::string_view toString(AudioSignalSlicePosition position);      // "beginning", "middle", "end"
std::string_view toString(AudioSignalSliceStatus status);          // "decoded", "no_samples", "reader_failed"
std::string_view telemetryValue(AudioSignalClassification value);  // "signal_observed", …

struct AudioSignalWindow {
  AudioSignalSlicePosition position = AudioSignalSlicePosition::beginning;
  double startSeconds = 0;
  double durationSeconds = 0;
};

// Levels of one window, with 600-sample buckets counted as near silent (RMS ≤ −80 dBFS) or
// digital zero (peak ≤ 1e-7).
struct SignalAccumulator {
  static constexpr int samplesPerBucket = 600;
  std::int64_t sampleCount = 0;
  double sumSquares = 0;
  double peak = 0;
  std::int64_t bucketSampleCount = 0;
  double bucketSumSquares = 0;
  double bucketPeak = 0;
  std::int64_t bucketCount = 0;
  std::int64_t nearSilentBucketCount = 0;
  std::int64_t digitalZeroBucketCount = 0;
  void add(double sample);
  void closeBucket();
};

struct AudioSignalStatistics {
  std::int64_t sampleCount = 0;
  std::optional<double> rmsDBFS, peakDBFS, nearSilentBucketRatio, digitalZeroBucketRatio;
};

struct AudioSignalSliceReport {
  AudioSignalWindow window;
  AudioSignalSliceStatus status = AudioSignalSliceStatus::noSamples;
  AudioSignalStatistics statistics;
  std::optional<std::string> errorCategory;
};

struct AudioSignalTrackReport {
  int trackIndex = 0;
  double sourceSampleRate = 0;
  int sourceChannels = 0;
  double durationSeconds = 0;
  double startGapSeconds = 0;
  double endGapSeconds = 0;
  double coverageRatio = 0;
  std::vector<AudioSignalSliceReport> slices;
};

struct AudioSignalHealthReport {
  std::string analysisStatus = "completed";  // "completed", "failed", "no_audio_tracks"
  std::int64_t analysisDurationMilliseconds = 0;
  bool mappingAmbiguous = false;
  int screenAudioTrackCount = 0;
  std::vector<AudioSignalTrackReport> tracks;
  std::optional<std::string> errorCategory;
  AudioSignalClassification overallClassification() const;
};

struct AudioSignalHealthAnalyzer {
  struct MixedOutputSampler {
    struct Entry {
      AudioSignalWindow window;
      SignalAccumulator accumulator;
    };
    std::vector<Entry> entries;
    bool isComparable = true;
  };
  static MixedOutputSampler sampleWindows(double durationSeconds);
  static void accumulate(MixedOutputSampler& sampler, const AudioBuffer& buffer);
  static std::vector<AudioSignalSliceReport> sliceReports(const MixedOutputSampler& sampler);
  static AudioSignalClassification classify(const std::vector<AudioSignalSliceReport>& slices);
  // Decodes each audio track of the file in the three windows. Never fails: a file that cannot
  // be read gives the status "failed" with the error's "domain:code" as its category.
  static AudioSignalHealthReport analyzeFile(const std::filesystem::path& path);
};

enum class SourceOutputSignalComparison {
  expectedSilence,
  sampledSourceSilent,
  sampledSourceSignalPreserved,
  sampledSourceSignalLost,
  inconclusive,
};
std::string_view toString(SourceOutputSignalComparison value);
SourceOutputSignalComparison compareSourceOutputSignal(bool audioExpected,
                                                       const std::vector<AudioSignalSliceReport>& sourceSlices,
                                                       const AudioSignalHealthReport& exported, bool allowsSignalLost);
SourceOutputSignalComparison compareSourceReportWithOutput(bool audioExpected, const AudioSignalHealthReport& source,
                                                           const AudioSignalHealthReport& exported);

// The verdict on the delivered file's audio from its analysis and the comparison.
ExportAudioHealth sampledExportAudioHealth(bool audioExpected, const std::optional<AudioSignalHealthReport>& report,
                                           SourceOutputSignalComparison comparison);

}  // namespace qf

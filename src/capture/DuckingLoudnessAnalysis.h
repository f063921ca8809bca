#pragma once
// Finds the stretches of a recording in which the microphone carries speech, so the editor's
// preview can lower the system audio under them. Three stages: a noise floor from a few short
// probe windows of the microphone track, a speech threshold 12 dB above it bounded to −36…−26 dB,
// and one pass over the whole track with a smoothed 30 ms level, a two-window onset, a 29-window
// hold and a two-window release. Raw segments are merged (gaps ≤ 300 ms) and filtered (≥ 700 ms),
// with a more sensitive setting (200 ms, 400 ms) when the first leaves nothing.
//
// Audio is read as mono 32-bit float at 12 kHz in blocks and measured as it streams past: memory
// stays flat however long the track is.
//
//   auto result = analyzeDuckingPreview(moviePath, mapping.roleByTrackID, durationSeconds);  // off the main thread
#include "capture/AudioTrackMapping.h"
#include "platform/media/MediaError.h"

#include <cmath>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qf {

struct DuckSegment {
  double start = 0;
  double end = 0;
  bool operator==(const DuckSegment&) const = default;
};

struct DuckingAnalysisResult {
  std::vector<DuckSegment> segments;
  std::optional<double> noiseFloorDB;
  double thresholdDB = -30.0;
};

struct DuckingAnalysisError {
  static constexpr std::string_view domain = "PreviewDucking";
  enum class Code { cannotAddReaderOutput = 10, readerFailedToStart = 11, cannotReadTracks = 12 };
  Code code = Code::readerFailedToStart;
  std::optional<MediaError> readerError;  // the reader's own error, when it gave one
  std::string description() const;
};

namespace DuckingLoudness {

inline constexpr double kSampleRate = 12000.0;
inline constexpr int kHopSamples = 360;  // 30 ms
inline constexpr double kSmoothing = 0.15;
inline constexpr double kDefaultThresholdDB = -30.0;

// The speech pass over one track, fed blocks of mono samples in order. Holds at most one hop.
class SpeechDetector {
public:
  explicit SpeechDetector(double linearThreshold) : threshold_(linearThreshold) {}
  void feed(std::span<const float> samples);
  // Ends an open segment at the track's end (at most `durationSeconds`); a trailing partial hop
  // is dropped. The raw segments, in time order.
  std::vector<DuckSegment> finish(double durationSeconds);
  std::int64_t hopCount() const { return hop_; }

private:
  void processHop(const float* samples);
  static double hopTime(std::int64_t hop) { return static_cast<double>(hop) * 0.03 + 0.015; }

  double threshold_;
  std::vector<float> pending_;
  double envelope_ = 0;
  std::int64_t hop_ = 0;
  bool inSpeech_ = false;
  int onset_ = 0;
  int hold_ = 0;
  int release_ = 0;
  double segmentStart_ = 0;
  double durationLimit_ = INFINITY;
  std::vector<DuckSegment> segments_;
};

// The smoothed level of one probe window, fed in blocks: the 20th percentile of its envelope in dB.
class WindowLevelMeter {
public:
  void feed(std::span<const float> samples);
  std::optional<double> levelDB() const;

private:
  std::vector<float> pending_;
  double envelope_ = 0;
  std::vector<double> envelopes_;  // one per hop of a window of at most 3 s
};

struct ProbeWindow {
  double startSeconds = 0;
  double durationSeconds = 0;
  bool operator==(const ProbeWindow&) const = default;
};

// 2 to 5 windows of min(max(d × 1 %, 2 s), 3 s) around 10, 50, 90, 30 and 70 % of the duration.
std::vector<ProbeWindow> probeWindows(double durationSeconds);
// The median of the probe levels; nothing without any.
std::optional<double> medianLevel(std::vector<double> levels);
// min(max(floor + 12, −36), −26); −30 without a floor.
double threshold(std::optional<double> noiseFloorDB);
std::vector<DuckSegment> coalesceDuckSegments(const std::vector<DuckSegment>& segments, double maxGapSeconds,
                                              double minLengthSeconds);

}  // namespace DuckingLoudness

// Reads the movie's microphone track (the first audio track whose ID maps to the microphone role)
// and finds its speech. No microphone track or a duration that is not positive is no failure: no
// segments and the default threshold. Blocks while the track is read: call it off the main thread.
std::expected<DuckingAnalysisResult, DuckingAnalysisError> analyzeDuckingPreview(
    const std::filesystem::path& movie, const std::map<std::int32_t, AudioTrackRole>& roleByTrackID,
    double durationSeconds);

}  // namespace qf

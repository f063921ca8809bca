#pragma once
// The export's audio mixdown: the main movie's audio tracks and the microphone sidecar mixed into
// one temporary M4A file with the project's levels (gains with a shared headroom rule, a
// microphone boost, system audio ducked under speech), plus the microphone analyses that feed it
// (speech envelope, quick noise estimate) and the other audio files an export prepares (the main
// movie's audio as it stands, and an audio file cut to the kept segments).
//
//   auto mixed = exportMixedAudioToTempFile({.mainAsset = screen, .microphoneFallbackURL = mic,
//                                            .durationSeconds = 60, .autoDuckEnabled = true, ...});
//   if (mixed) composition.add(mixed->url);        // the caller owns the file now
//
// Everything here blocks while it decodes: call it off the main thread. The analyses stream the
// audio in blocks, so memory stays flat however long the recording is.
#include "capture/AudioTrackMapping.h"
#include "export/AudioExportPlan.h"
#include "export/CompositionBuilding.h"
#include "model/VideoSegment.h"
#include "platform/media/MediaComposition.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qf {

struct AudioPreparationError {
  std::string domain;  // "AudioMixdown", "Ducking", or the media error's
  long long code = 0;
  std::string localizedDescription;
  bool operator==(const AudioPreparationError&) const = default;
};

// One audio track of the mixdown and the role it plays.
using MixdownTrackEntry = TrackRoleRecord;

struct MixdownGains {
  double sysLin = 0;
  double micLin = 0;
  bool bothActive = false;
  double safetyGain = 1;
  double sumEstPre = 0;
  double scale = 1;
  double systemLevel = 0;
  double microphoneLevel = 0;
  double postSumEst = 0;
  double safetyDb = 0;
};

inline constexpr double kMixdownSafetyGain = 0.7079457843841379;  // -3 dB
inline constexpr double kDuckedLevelFactor = 0.3548133969306946;  // -9 dB

// A gain in percent as a linear factor; a negative or undefined percent counts as 0, and there
// is no upper bound.
double linearGain(double percent);

// The headroom rule the export and the preview share: −3 dB when both sources are audible, and
// never more than brings the two levels' sum to 1.0.
struct MixHeadroom {
  double safetyGain = 1;  // −3 dB with both sources, else 1
  double scale = 1;       // what both linear gains are multiplied by
};
MixHeadroom mixHeadroom(double sysLin, double micLin);

// The two levels from the user's gains, with the microphone boost (dB) of the first analysis.
// Logs the headroom line.
MixdownGains stageMixdownGains(const std::vector<MixdownTrackEntry>& entries, double systemGainPercent, double micGainPercent,
                               bool systemEnabled, bool micEnabled, std::optional<double> micBoostDb);

struct MixdownAudioMix {
  AudioMix mix;
  // The track whose level dips under speech: the last system track.
  std::optional<std::int32_t> duckingTargetTrackID;
};
MixdownAudioMix buildMixdownAudioMix(const std::vector<MixdownTrackEntry>& entries, const MixdownGains& gains);

struct SpeechSegment {
  double start = 0;
  double end = 0;
  bool operator==(const SpeechSegment&) const = default;
};
// Joins segments that start within 0.6 s of the previous merged end.
std::vector<SpeechSegment> mergeSpeechSegments(const std::vector<SpeechSegment>& segments);
// Attack (0.3 s) and release (0.8 s, after a hold of at least 0.6 s) ramps of the merged segments
// on `target`, with the level held down between them. A segment whose attack would start before
// the previous release has finished keeps the level down instead, so ramps never overlap, and no
// ramp reaches past `mixSeconds`. Returns the attack and release ramps set.
int applyDuckingRamps(AudioMixInputParameters& target, const std::vector<SpeechSegment>& merged, float normalLevel,
                      double mixSeconds);

struct DuckingAnalysis {
  std::vector<SpeechSegment> speechSegments;
  bool reducedDueToPeak = false;
  double micBoostDb = 0;
  bool operator==(const DuckingAnalysis&) const = default;
};

// Speech envelope of one audio track at `sampleRate` Hz mono, in 20 ms windows every 10 ms,
// decoded block by block. `durationSeconds` closes a segment still open at the end.
std::expected<DuckingAnalysis, AudioPreparationError> analyzeDucking(const std::filesystem::path& asset, int audioTrackIndex,
                                                                     double durationSeconds, double sampleRate = 48000);

// The streaming core of the analysis, for samples the caller already has (mono float).
class DuckingEnvelope {
public:
  explicit DuckingEnvelope(double sampleRate);
  void append(const float* samples, std::size_t count);
  DuckingAnalysis finish(double durationSeconds);

private:
  std::size_t window_;
  std::size_t hop_;
  std::vector<float> pending_;  // never more than one window and one block
  double envelope_ = 0;
  std::size_t index_ = 0;
  bool inSpeech_ = false;
  double start_ = 0;
  std::vector<SpeechSegment> raw_;
  float peak_ = 0;
};

struct NoiseSliceMeasurement {
  double floorDb = 0;
  std::optional<double> snrDb;
  double durationSeconds = 0;
};
std::optional<double> median(std::vector<double> values);
double percentile(std::vector<double> values, double p);
// Slice starts and length of the quick noise check for a track of `durationSeconds`.
struct NoiseSlicePlan {
  std::vector<double> starts;
  double length = 0;
};
NoiseSlicePlan noiseSlicePlan(double durationSeconds);
std::optional<NoiseSliceMeasurement> measureNoiseSlice(const std::filesystem::path& asset, int audioTrackIndex,
                                                        double startSeconds, double lengthSeconds);
// "LOW", "MED" or "HIGH".
std::string noiseLevel(std::optional<double> floorMedian, std::optional<double> snrMedian);
// Logs one "[NOISE] QuickCheck" line; changes nothing.
void noiseQuickCheck(const std::filesystem::path& asset, int audioTrackIndex, double durationSeconds);

struct MixdownRequest {
  std::filesystem::path mainAsset;
  std::optional<std::filesystem::path> microphoneFallbackURL;
  double durationSeconds = 0;
  double systemGainPercent = 100;
  double micGainPercent = 100;
  bool systemEnabled = true;
  bool micEnabled = true;
  bool autoDuckEnabled = false;
  std::int64_t audioBitrate = 192'000;
  std::string exportAttemptID;
  std::optional<std::string> recordingSessionID;
  std::optional<std::string> projectID;
  std::int64_t attemptNumber = 0;
  // Asked between blocks; true stops the mixdown (the file is removed).
  std::function<bool()> isCancelled;
};

struct MixdownResult {
  std::filesystem::path url;
  std::map<std::int32_t, AudioTrackRole> trackRoles;
  AudioRoleSet preparedRoles;
};

// Mixes into "mixed-<UUID>.m4a" in the private temporary folder. Every failure removes the file.
std::expected<MixdownResult, AudioPreparationError> exportMixedAudioToTempFile(const MixdownRequest& request);

// Renders the audio of `composition` (mixed with `mix`) over [0, `durationSeconds`) into a new
// AAC file at `url`. Removes the file on failure.
std::expected<void, AudioPreparationError> renderAudioFile(const MediaComposition& composition, const std::optional<AudioMix>& mix,
                                                           double durationSeconds, const std::filesystem::path& url,
                                                           std::int64_t bitrate, const std::function<bool()>& isCancelled = {});

struct PassthroughAudio {
  std::filesystem::path url;
  AudioRoleSet roles;
};
// The main movie's audio tracks at unit gain, as they stand: "audio-passthrough-<UUID>.m4a".
std::expected<PassthroughAudio, AudioPreparationError> extractPassthroughAudio(const std::filesystem::path& asset,
                                                                               double durationSeconds, std::int64_t bitrate);
// `audio` cut to the kept segments at their speeds, with a 10 ms fade out and in at every cut:
// "audio-segmented-<UUID>.m4a".
std::expected<std::filesystem::path, AudioPreparationError> exportSegmentedAudio(const std::filesystem::path& audio,
                                                                                 const std::vector<VideoSegment>& segments,
                                                                                 std::int64_t bitrate);

}  // namespace qf

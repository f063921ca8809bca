#pragma once
// Reads recorded media files and reports, track by track, whether their audio carried a signal:
// the screen movie (each track's role resolved from its tag, channels or order) and the microphone
// sidecar (every track a microphone by contract). Each track's three analysis windows are decoded
// as mono at 12 kHz; microphone tracks are decoded a second time with their own channel count.
//
//   auto report = AudioSignalHealthAnalyzer::analyzeScreenAsset(moviePath);   // off the main thread
//   telemetry.merge(micChannelSignalTelemetryProperties(report));
//
// A run decodes at most about 12 s of audio per microphone track, whatever the recording's length.
// Never fails: failures are inside the report. Cancellation is cooperative, through `isCancelled`.
#include "capture/AudioSignalHealth.h"
#include "capture/AudioTrackMapping.h"
#include "platform/media/MediaError.h"
#include "telemetry/TelemetryValue.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qf {

struct AudioSignalTrackReport {
  AudioSignalSource source = AudioSignalSource::screenAsset;
  std::int64_t trackIndex = 0;
  std::int32_t trackID = 0;
  AudioTrackRole role = AudioTrackRole::unknown;
  std::string roleEvidence;
  double sourceSampleRate = 0;
  std::int64_t sourceChannels = 0;
  double durationSeconds = 0;
  double startGapSeconds = 0;
  double endGapSeconds = 0;
  double coverageRatio = 0;
  std::vector<AudioSignalSliceReport> slices;
  std::vector<AudioSignalSliceReport> channelPreservingSlices;
  bool operator==(const AudioSignalTrackReport&) const = default;
};

struct AudioSignalHealthReport {
  std::string analysisStatus;  // "failed", "no_audio_tracks", "completed", "partial", "inconclusive"
  std::int64_t analysisDurationMilliseconds = 0;
  bool mappingAmbiguous = false;
  std::int64_t screenAudioTrackCount = 0;
  std::vector<AudioSignalTrackReport> tracks;
  std::optional<std::string> errorCategory;

  std::vector<AudioSignalTrackReport> microphoneTracks() const;
  std::vector<AudioSignalTrackReport> systemTracks() const;
  AudioSignalClassification overallClassification() const;
  AudioSignalClassification microphoneClassification() const;
  AudioSignalClassification systemClassification() const;
  AudioSignalClassification microphoneChannelClassification() const;
};

namespace AudioSignalHealthAnalyzer {

using CancellationCheck = std::function<bool()>;

AudioSignalHealthReport analyzeScreenAsset(const std::filesystem::path& movie, const CancellationCheck& isCancelled = {});
AudioSignalHealthReport analyzeMicrophoneSidecar(const std::filesystem::path& file, const CancellationCheck& isCancelled = {});
// One window of one audio track (its index among the audio tracks), decoded with `channelCount`.
AudioSignalSliceReport readSlice(const std::filesystem::path& movie, int audioTrackIndex, AudioSignalSlicePosition position,
                                 std::int64_t channelCount, double startSeconds, double durationSeconds,
                                 const CancellationCheck& isCancelled = {});
std::string analysisStatus(const std::vector<AudioSignalTrackReport>& tracks);
// "<domain>:<code>", or "unknown" without an error.
std::string errorCategory(const std::optional<MediaError>& error);

}  // namespace AudioSignalHealthAnalyzer

// The five "mic_channel_…" properties of the recording's audio-signal telemetry.
TelemetryProperties micChannelSignalTelemetryProperties(const AudioSignalHealthReport& report);

}  // namespace qf

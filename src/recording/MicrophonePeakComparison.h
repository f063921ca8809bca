#pragma once
// Whether the microphone sound the capture saw while recording is also in the finished file: the
// live side's peak (all decoded microphone buffers) against the file's peaks in its three analysed
// windows, mixed to mono and channel by channel, measured against a fixed floor. The outcome tells
// a microphone that was silent while recording from a signal that did not reach the file's windows
// and from channels that cancel out when mixed down.
//
//   auto input = MicrophonePeakComparison::Input{live, filePeakDBFS(track.slices), filePeakDBFS(track.channelPreservingSlices)};
//   properties.merge(MicrophonePeakComparison::telemetryProperties(input, microphoneExpected));
#include "capture/AudioSignalHealth.h"
#include "platform/system/Json.h"
#include "telemetry/TelemetryValue.h"

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace qf::MicrophonePeakComparison {

inline constexpr double signalFloorDBFS = -140;

struct LiveEvidence {
  std::int64_t decodedBufferCount = 0;
  double peakMagnitude = 0;  // linear; full scale 1.0
  double continuityInfillSeconds = 0;
  // From the recording's diagnostics record; nothing when a field is missing.
  static std::optional<LiveEvidence> fromJson(const Json& json);
  bool operator==(const LiveEvidence&) const = default;
};

struct Input {
  std::optional<LiveEvidence> live;
  std::optional<double> fileMonoPeakDBFS;
  std::optional<double> fileChannelPeakDBFS;
};

enum class Outcome {
  silentLiveAndFile,
  signalLiveAndFile,
  downmixCancellationSuspected,
  liveSignalFileWindowsSilent,
  liveSignalFileWindowsSilentWithInfill,
  liveSilentFileSignal,
  liveUnavailable,
  fileUnavailable,
  notApplicable,
};
std::string_view telemetryValue(Outcome outcome);  // "silent_live_and_file", …

// The highest finite peak among the decoded windows; nothing without one.
std::optional<double> filePeakDBFS(const std::vector<AudioSignalSliceReport>& slices);
Outcome classify(const Input& input);
// The seven "mic_peak_comparison…"/"mic_…_v1" properties; the class is "not_applicable" when no
// microphone audio is expected in the file.
TelemetryProperties telemetryProperties(const Input& input, bool microphoneExpected);

}  // namespace qf::MicrophonePeakComparison

#pragma once
// Whether the microphone sound the capture saw while recording is also in the finished file: the
// live peak (every decoded microphone buffer) against the peaks of the file's three analysed
// windows, mixed to mono and channel by channel, each judged against a fixed floor.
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

inline constexpr double signalFloorDBFS = -140.0;
inline constexpr double kLowestDBFS = -160.0;

struct LiveEvidence {
  std::int64_t decodedBufferCount = 0;
  double peakMagnitude = 0;  // linear, full scale 1.0
  double continuityInfillSeconds = 0;
  bool operator==(const LiveEvidence&) const = default;
  // From the engine's stored form ("decodedBufferCount", "peakMagnitude", "continuityInfillSeconds").
  static std::optional<LiveEvidence> fromJson(const Json& json);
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
std::string_view toString(Outcome outcome);

struct Input {
  std::optional<LiveEvidence> live;
  std::optional<double> fileMonoPeakDBFS;
  std::optional<double> fileChannelPeakDBFS;
};

// The largest finite peak among decoded slices; none without one.
std::optional<double> filePeakDBFS(const std::vector<AudioSignalSliceReport>& slices);
Outcome classify(const Input& input);
TelemetryProperties telemetryProperties(const Input& input, bool microphoneExpected);

}  // namespace qf::MicrophonePeakComparison

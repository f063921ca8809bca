#include "recording/MicrophonePeakComparison.h"

#include <algorithm>
#include <cmath>

namespace qf::MicrophonePeakComparison {

namespace {

constexpr double kLowestDBFS = -160;

double magnitudeDBFS(double magnitude) {
  if (!std::isfinite(magnitude) || magnitude <= 0) return kLowestDBFS;
  return std::max(kLowestDBFS, 20 * std::log10(magnitude));
}

bool isSignal(double dbfs) { return dbfs > signalFloorDBFS; }

double oneDecimal(double value) { return std::round(value * 10) / 10; }

std::optional<double> finite(std::optional<double> value) {
  return value && std::isfinite(*value) ? value : std::nullopt;
}

}  // namespace

std::optional<LiveEvidence> LiveEvidence::fromJson(const Json& json) {
  if (!json.is_object()) return std::nullopt;
  const auto count = json.find("decodedBufferCount");
  const auto peak = json.find("peakMagnitude");
  const auto infill = json.find("continuityInfillSeconds");
  if (count == json.end() || !count->is_number_integer() || peak == json.end() || !peak->is_number() ||
      infill == json.end() || !infill->is_number())
    return std::nullopt;
  return LiveEvidence{count->get<std::int64_t>(), peak->get<double>(), infill->get<double>()};
}

std::string_view telemetryValue(Outcome outcome) {
  switch (outcome) {
    case Outcome::silentLiveAndFile: return "silent_live_and_file";
    case Outcome::signalLiveAndFile: return "signal_live_and_file";
    case Outcome::downmixCancellationSuspected: return "downmix_cancellation_suspected";
    case Outcome::liveSignalFileWindowsSilent: return "live_signal_file_windows_silent";
    case Outcome::liveSignalFileWindowsSilentWithInfill: return "live_signal_file_windows_silent_with_infill";
    case Outcome::liveSilentFileSignal: return "live_silent_file_signal";
    case Outcome::liveUnavailable: return "live_unavailable";
    case Outcome::fileUnavailable: return "file_unavailable";
    case Outcome::notApplicable: return "not_applicable";
  }
  return "not_applicable";
}

std::optional<double> filePeakDBFS(const std::vector<AudioSignalSliceReport>& slices) {
  std::optional<double> highest;
  for (const auto& slice : slices) {
    if (slice.status != AudioSignalSliceStatus::decoded) continue;
    const auto peak = finite(slice.statistics.peakDBFS);
    if (peak && (!highest || *peak > *highest)) highest = peak;
  }
  return highest;
}

Outcome classify(const Input& input) {
  if (!input.live || input.live->decodedBufferCount < 1 || !std::isfinite(input.live->peakMagnitude))
    return Outcome::liveUnavailable;
  const auto mono = finite(input.fileMonoPeakDBFS);
  const auto channel = finite(input.fileChannelPeakDBFS);
  std::vector<double> peaks;
  if (mono) peaks.push_back(*mono);
  if (channel) peaks.push_back(*channel);
  if (peaks.empty()) return Outcome::fileUnavailable;
  const bool liveSignal = isSignal(magnitudeDBFS(input.live->peakMagnitude));
  const bool fileSignal = std::any_of(peaks.begin(), peaks.end(), isSignal);
  if (fileSignal) {
    if (!liveSignal) return Outcome::liveSilentFileSignal;
    if (!mono || !channel) return Outcome::signalLiveAndFile;
    if (isSignal(*channel) && !isSignal(*mono)) return Outcome::downmixCancellationSuspected;
    return Outcome::signalLiveAndFile;
  }
  if (!liveSignal) return Outcome::silentLiveAndFile;
  return input.live->continuityInfillSeconds > 0 ? Outcome::liveSignalFileWindowsSilentWithInfill
                                                 : Outcome::liveSignalFileWindowsSilent;
}

TelemetryProperties telemetryProperties(const Input& input, bool microphoneExpected) {
  const auto number = [](std::optional<double> value) {
    return value && std::isfinite(*value) ? oneDecimal(*value) : -999.0;
  };
  double infill = -1.0;
  if (input.live) infill = std::isfinite(input.live->continuityInfillSeconds) ? oneDecimal(input.live->continuityInfillSeconds) : -999.0;
  return {
      {"mic_peak_comparison_schema_version", TelemetryValue(std::int64_t{1})},
      {"mic_peak_comparison_scope_v1", TelemetryValue("live_all_decoded_buffers_vs_file_three_bounded_windows")},
      {"mic_peak_comparison_class_v1",
       TelemetryValue(std::string(telemetryValue(microphoneExpected ? classify(input) : Outcome::notApplicable)))},
      {"mic_live_recording_peak_dbfs_v1",
       TelemetryValue(input.live ? oneDecimal(magnitudeDBFS(input.live->peakMagnitude)) : -999.0)},
      {"mic_file_mono_peak_dbfs_v1", TelemetryValue(number(input.fileMonoPeakDBFS))},
      {"mic_file_channel_peak_dbfs_v1", TelemetryValue(number(input.fileChannelPeakDBFS))},
      {"mic_continuity_infill_seconds_v1", TelemetryValue(infill)},
  };
}

}  // namespace qf::MicrophonePeakComparison

/*
 * Compares the loudest microphone level seen live with the peaks measured in the finished file and
 * names the result. Live evidence arrives as a linear magnitude and is converted to decibels,
 * while file peaks are already in decibels, so both can be held against the same signal floor.
 * `classify` makes the decision, and `telemetryProperties` reports it with the rounded levels
 * behind it.
 */
#include "recording/MicrophonePeakComparison.h"

#include <cmath>

namespace qf::MicrophonePeakComparison {

namespace {

double magnitudeDBFS(double magnitude) {
  // Zero has no finite logarithm, so silence and invalid values take the lowest level. A magnitude
  // of 0.5 gives about -6.02, while 1e-9 would give -180 and is raised to -160.
  if (!std::isfinite(magnitude) || magnitude <= 0) return kLowestDBFS;
  return std::max(kLowestDBFS, 20 * std::log10(magnitude));
}

// Strictly above the floor: exactly -140 counts as silence.
bool isSignal(double dbfs) { return dbfs > signalFloorDBFS; }

double tenths(double value) { return std::round(value * 10) / 10; }  // half away from zero

// -999 marks a missing or non-finite level, so the property is present either way.
double orSentinel(std::optional<double> value) { return value && std::isfinite(*value) ? tenths(*value) : -999.0; }

}  // namespace

std::optional<LiveEvidence> LiveEvidence::fromJson(const Json& json) {
  if (!json.is_object()) return std::nullopt;
  const auto count = json.find("decodedBufferCount");
  const auto peak = json.find("peakMagnitude");
  const auto infill = json.find("continuityInfillSeconds");
  // The count must be stored as an integer, while the other two accept any number. One missing or
  // mistyped field rejects the whole evidence.
  if (count == json.end() || !count->is_number_integer() || peak == json.end() || !peak->is_number() ||
      infill == json.end() || !infill->is_number())
    return std::nullopt;
  return LiveEvidence{count->get<std::int64_t>(), peak->get<double>(), infill->get<double>()};
}

std::string_view toString(Outcome outcome) {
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
  std::optional<double> peak;
  for (const auto& slice : slices) {
    const auto value = slice.statistics.peakDBFS;
    if (slice.status != AudioSignalSliceStatus::decoded || !value || !std::isfinite(*value)) continue;
    if (!peak || *value > *peak) peak = value;
  }
  return peak;
}

Outcome classify(const Input& input) {
  // Tested before the file peaks, so when both sides are missing the outcome is `liveUnavailable`.
  if (!input.live || input.live->decodedBufferCount < 1 || !std::isfinite(input.live->peakMagnitude))
    return Outcome::liveUnavailable;
  std::vector<double> peaks;
  for (const auto& peak : {input.fileMonoPeakDBFS, input.fileChannelPeakDBFS})
    if (peak && std::isfinite(*peak)) peaks.push_back(*peak);
  if (peaks.empty()) return Outcome::fileUnavailable;
  const bool liveSignal = isSignal(magnitudeDBFS(input.live->peakMagnitude));
  // The first peak above the floor settles the outcome; leaving the loop means every usable file
  // peak was silent.
  for (double peak : peaks) {
    if (!isSignal(peak)) continue;
    if (!liveSignal) return Outcome::liveSilentFileSignal;
    if (!input.fileMonoPeakDBFS || !input.fileChannelPeakDBFS) return Outcome::signalLiveAndFile;
    // Channels in opposite phase cancel when mixed: a channel peak of -20 with a mono peak of -150
    // lands here. Both peaks are needed to see it, hence the check above.
    if (isSignal(*input.fileChannelPeakDBFS) && !isSignal(*input.fileMonoPeakDBFS)) return Outcome::downmixCancellationSuspected;
    return Outcome::signalLiveAndFile;
  }
  if (!liveSignal) return Outcome::silentLiveAndFile;
  return input.live->continuityInfillSeconds > 0 ? Outcome::liveSignalFileWindowsSilentWithInfill
                                                 : Outcome::liveSignalFileWindowsSilent;
}

TelemetryProperties telemetryProperties(const Input& input, bool microphoneExpected) {
  TelemetryProperties p;
  p["mic_peak_comparison_schema_version"] = 1;
  p["mic_peak_comparison_scope_v1"] = "live_all_decoded_buffers_vs_file_three_bounded_windows";
  // An unexpected microphone changes only the class; the levels below are still reported from the
  // input.
  p["mic_peak_comparison_class_v1"] = std::string(toString(microphoneExpected ? classify(input) : Outcome::notApplicable));
  p["mic_live_recording_peak_dbfs_v1"] = input.live ? tenths(magnitudeDBFS(input.live->peakMagnitude)) : -999.0;
  p["mic_file_mono_peak_dbfs_v1"] = orSentinel(input.fileMonoPeakDBFS);
  p["mic_file_channel_peak_dbfs_v1"] = orSentinel(input.fileChannelPeakDBFS);
  // -1 means no live evidence at all, -999 evidence whose value is not finite.
  p["mic_continuity_infill_seconds_v1"] =
      !input.live ? -1.0 : std::isfinite(input.live->continuityInfillSeconds) ? input.live->continuityInfillSeconds : -999.0;
  return p;
}

}  // namespace qf::MicrophonePeakComparison

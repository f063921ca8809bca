#include "recording/MicrophonePeakComparison.h"

#include <gtest/gtest.h>

#include <cmath>

namespace qf {
namespace {

using namespace MicrophonePeakComparison;

double numberOf(const TelemetryProperties& properties, std::string_view key) {
  auto found = properties.find(key);
  return found != properties.end() ? found->second.number().value_or(NAN) : NAN;
}

std::string textOf(const TelemetryProperties& properties, std::string_view key) {
  auto found = properties.find(key);
  return found != properties.end() && found->second.string() ? *found->second.string() : "<missing>";
}

TEST(MicrophonePeakComparison, ClassifiesTheLivePeakAgainstTheFilesPeaks) {
  const LiveEvidence loud{200, 0.5, 0};
  const LiveEvidence loudWithInfill{200, 0.5, 0.5};
  const LiveEvidence silent{200, 0, 0};
  struct Case {
    const char* name;
    Input input;
    Outcome outcome;
  } cases[] = {
      {"no live evidence", {std::nullopt, -20, -20}, Outcome::liveUnavailable},
      {"no decoded buffers", {LiveEvidence{0, 0.5, 0}, -20, -20}, Outcome::liveUnavailable},
      {"live peak not finite", {LiveEvidence{5, NAN, 0}, -20, -20}, Outcome::liveUnavailable},
      {"no file peak", {loud, std::nullopt, NAN}, Outcome::fileUnavailable},
      {"silent live, sound in the file", {silent, -30, -30}, Outcome::liveSilentFileSignal},
      {"mono silent, channels loud", {loud, -150, -20}, Outcome::downmixCancellationSuspected},
      {"mono only", {loud, -20, std::nullopt}, Outcome::signalLiveAndFile},
      {"both loud", {loud, -20, -18}, Outcome::signalLiveAndFile},
      {"windows silent with infill", {loudWithInfill, -141, -140}, Outcome::liveSignalFileWindowsSilentWithInfill},
      {"windows silent", {loud, -140, -150}, Outcome::liveSignalFileWindowsSilent},
      {"silent both sides", {silent, -150, -150}, Outcome::silentLiveAndFile},
  };
  for (const auto& c : cases) EXPECT_EQ(classify(c.input), c.outcome) << c.name << " → " << telemetryValue(classify(c.input));
}

TEST(MicrophonePeakComparison, FilePeakIsTheHighestFinitePeakOfTheDecodedWindows) {
  auto slice = [](AudioSignalSliceStatus status, std::optional<double> peak) {
    AudioSignalSliceReport report;
    report.status = status;
    report.statistics.peakDBFS = peak;
    return report;
  };
  EXPECT_EQ(filePeakDBFS({}), std::nullopt);
  EXPECT_EQ(filePeakDBFS({slice(AudioSignalSliceStatus::readerFailed, -3), slice(AudioSignalSliceStatus::decoded, std::nullopt)}),
            std::nullopt);
  EXPECT_EQ(filePeakDBFS({slice(AudioSignalSliceStatus::decoded, -30), slice(AudioSignalSliceStatus::decoded, INFINITY),
                          slice(AudioSignalSliceStatus::decoded, -12), slice(AudioSignalSliceStatus::noSamples, -1)}),
            -12.0);
}

TEST(MicrophonePeakComparison, PropertiesRoundToOneDecimalAndUseSentinels) {
  // A live level of -37.25 dBFS goes out as -37.3, -37.24 as -37.2.
  const auto at = [](double dbfs) { return std::pow(10.0, dbfs / 20); };
  auto p = telemetryProperties({LiveEvidence{10, at(-37.25), 0.25}, -20.04, std::nullopt}, true);
  EXPECT_EQ(numberOf(p, "mic_peak_comparison_schema_version"), 1);
  EXPECT_EQ(textOf(p, "mic_peak_comparison_scope_v1"), "live_all_decoded_buffers_vs_file_three_bounded_windows");
  EXPECT_EQ(textOf(p, "mic_peak_comparison_class_v1"), "signal_live_and_file");
  EXPECT_DOUBLE_EQ(numberOf(p, "mic_live_recording_peak_dbfs_v1"), -37.3);
  EXPECT_DOUBLE_EQ(numberOf(p, "mic_file_mono_peak_dbfs_v1"), -20.0);
  EXPECT_DOUBLE_EQ(numberOf(p, "mic_file_channel_peak_dbfs_v1"), -999.0);
  EXPECT_DOUBLE_EQ(numberOf(p, "mic_continuity_infill_seconds_v1"), 0.3);
  p = telemetryProperties({LiveEvidence{10, at(-37.24), NAN}, -20, -20}, true);
  EXPECT_DOUBLE_EQ(numberOf(p, "mic_live_recording_peak_dbfs_v1"), -37.2);
  EXPECT_DOUBLE_EQ(numberOf(p, "mic_continuity_infill_seconds_v1"), -999.0);

  // A silent live side reads -160; no live evidence -999 and -1.
  p = telemetryProperties({LiveEvidence{10, 0, 0}, -30, -30}, true);
  EXPECT_DOUBLE_EQ(numberOf(p, "mic_live_recording_peak_dbfs_v1"), -160.0);
  EXPECT_EQ(textOf(p, "mic_peak_comparison_class_v1"), "live_silent_file_signal");
  p = telemetryProperties({std::nullopt, -30, -30}, true);
  EXPECT_DOUBLE_EQ(numberOf(p, "mic_live_recording_peak_dbfs_v1"), -999.0);
  EXPECT_DOUBLE_EQ(numberOf(p, "mic_continuity_infill_seconds_v1"), -1.0);

  // No microphone audio expected: not applicable, the numbers still sent.
  p = telemetryProperties({LiveEvidence{10, 0.5, 0}, -20, -20}, false);
  EXPECT_EQ(textOf(p, "mic_peak_comparison_class_v1"), "not_applicable");
  EXPECT_DOUBLE_EQ(numberOf(p, "mic_file_mono_peak_dbfs_v1"), -20.0);
}

TEST(MicrophonePeakComparison, LiveEvidenceComesFromTheDiagnosticsRecord) {
  EXPECT_EQ(LiveEvidence::fromJson(Json{{"decodedBufferCount", 3}, {"peakMagnitude", 0.5}, {"continuityInfillSeconds", 1}}),
            (LiveEvidence{3, 0.5, 1}));
  EXPECT_FALSE(LiveEvidence::fromJson(Json{{"decodedBufferCount", 3}, {"peakMagnitude", 0.5}}));
  EXPECT_FALSE(LiveEvidence::fromJson(Json::array()));
}

}  // namespace
}  // namespace qf

/*
 * Feeds fixed numbers to the three functions that judge a microphone recording by its peaks and
 * checks what they return. classify takes a live peak and two optional file peaks,
 * telemetryProperties turns the same input into named values, and filePeakDBFS picks one peak from
 * a list of slice reports. They work on plain values, so no audio device or file is needed.
 */
#include "recording/MicrophonePeakComparison.h"

#include <gtest/gtest.h>

namespace qf {
namespace {

namespace M = MicrophonePeakComparison;

TEST(MicrophonePeakComparison, ClassifiesLiveAgainstFilePeaks) {
  struct Case {
    const char* name;
    std::optional<M::LiveEvidence> live;
    std::optional<double> mono, channel;
    M::Outcome expected;
  };
  const M::LiveEvidence signal{100, 0.5, 0};
  // In the downmix row a channel peaks at -20 while the mono mix is down at -150, so sound in the
  // channel was lost in the mix. A mono peak of -20 with no channel peak counts as ordinary
  // signal.
  const Case cases[] = {
      {"no decoded buffers", M::LiveEvidence{0, 0.5, 0}, -30.0, -30.0, M::Outcome::liveUnavailable},
      {"no live evidence", std::nullopt, -30.0, -30.0, M::Outcome::liveUnavailable},
      {"no file peaks", signal, std::nullopt, std::nullopt, M::Outcome::fileUnavailable},
      {"live silent, file signal", M::LiveEvidence{100, 0, 0}, -30.0, -30.0, M::Outcome::liveSilentFileSignal},
      {"downmix cancels", signal, -150.0, -20.0, M::Outcome::downmixCancellationSuspected},
      {"mono only", signal, -20.0, std::nullopt, M::Outcome::signalLiveAndFile},
      {"file windows silent with infill", M::LiveEvidence{100, 0.5, 0.5}, -140.0, -145.0,
       M::Outcome::liveSignalFileWindowsSilentWithInfill},
      {"file windows silent", signal, -140.0, -145.0, M::Outcome::liveSignalFileWindowsSilent},
      {"silent both", M::LiveEvidence{100, 0, 0}, -150.0, -150.0, M::Outcome::silentLiveAndFile},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(M::classify({c.live, c.mono, c.channel}), c.expected);
  }
}

TEST(MicrophonePeakComparison, TelemetryRoundsAndUsesSentinels) {
  // A live peak of 0 is a measured silence and comes out as the floor -160.0, while a peak that is
  // missing comes out as -999.0, so the two stay distinct in telemetry.
  const M::Input silentLive{M::LiveEvidence{10, 0, 0.25}, -30.0, std::nullopt};
  auto p = M::telemetryProperties(silentLive, true);
  EXPECT_EQ(p.at("mic_peak_comparison_class_v1"), TelemetryValue("live_silent_file_signal"));
  EXPECT_EQ(p.at("mic_live_recording_peak_dbfs_v1"), TelemetryValue(-160.0));
  EXPECT_EQ(p.at("mic_file_channel_peak_dbfs_v1"), TelemetryValue(-999.0));
  EXPECT_EQ(p.at("mic_continuity_infill_seconds_v1"), TelemetryValue(0.25));
  // The two peaks lie close to a rounding step of one decimal: -37.25 goes to -37.3 and -37.24 to
  // -37.2. With the flag false the class is not_applicable, yet the file peaks are still reported.
  p = M::telemetryProperties({std::nullopt, -37.25, -37.24}, false);
  EXPECT_EQ(p.at("mic_peak_comparison_class_v1"), TelemetryValue("not_applicable"));
  EXPECT_EQ(p.at("mic_file_mono_peak_dbfs_v1"), TelemetryValue(-37.3));
  EXPECT_EQ(p.at("mic_file_channel_peak_dbfs_v1"), TelemetryValue(-37.2));
  EXPECT_EQ(p.at("mic_live_recording_peak_dbfs_v1"), TelemetryValue(-999.0));
  EXPECT_EQ(p.at("mic_continuity_infill_seconds_v1"), TelemetryValue(-1.0));
}

TEST(MicrophonePeakComparison, FilePeakTakesDecodedFiniteSlicesOnly) {
  // The failed slice has the louder peak, -10 against -40, so a maximum taken without looking at
  // the status would return -10 and fail the first expectation.
  AudioSignalSliceReport decoded, failed;
  decoded.status = AudioSignalSliceStatus::decoded;
  decoded.statistics.peakDBFS = -40.0;
  failed.status = AudioSignalSliceStatus::readerFailed;
  failed.statistics.peakDBFS = -10.0;
  EXPECT_EQ(M::filePeakDBFS({decoded, failed}), -40.0);
  EXPECT_EQ(M::filePeakDBFS({failed}), std::nullopt);
}

}  // namespace
}  // namespace qf

/*
 * Runs the analysis end to end on small media files generated in a temporary folder, and checks
 * the report together with the telemetry made from it. The first test covers a complete screen
 * movie with two tagged tracks. The second goes through the sidecar and the edge cases: no audio,
 * no file, a file too short to sample, and cancellation.
 */
#include "capture/AudioAssetSignalAnalysis.h"

#include "capture/testing/GeneratedMedia.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

using namespace qf;
using namespace qf::test;
namespace A = AudioSignalHealthAnalyzer;
using Status = AudioSignalSliceStatus;

TEST(AudioAssetSignalAnalysis, AScreenMovieIsAnalysedTrackByTrackWithItsRoles) {
  TempDir dir;
  const auto movie = dir / "screen.mov";
  // Two 9 s tones, the first widened to stereo and the second left mono. Both carry a role tag in
  // their handler name, which is why the evidence expected below is "metadata".
  ASSERT_TRUE(generateMedia("-f lavfi -i sine=frequency=300:sample_rate=48000:duration=9 "
                            "-f lavfi -i sine=frequency=500:sample_rate=48000:duration=9 -map 0 -map 1 -ac:a:0 2 "
                            "-c:a aac -metadata:s:a:0 handler_name=QuillframeRecorderAudioRole:system "
                            "-metadata:s:a:1 handler_name=QuillframeRecorderAudioRole:microphone",
                            movie));
  const auto report = A::analyzeScreenAsset(movie);
  EXPECT_EQ(report.analysisStatus, "completed");
  EXPECT_EQ(report.screenAudioTrackCount, 2);
  EXPECT_FALSE(report.mappingAmbiguous);
  EXPECT_FALSE(report.errorCategory);
  ASSERT_EQ(report.tracks.size(), 2u);
  const auto& system = report.tracks[0];
  const auto& microphone = report.tracks[1];
  EXPECT_EQ(system.role, AudioTrackRole::system);
  EXPECT_EQ(system.roleEvidence, "metadata");
  EXPECT_EQ(system.sourceChannels, 2);
  EXPECT_EQ(system.sourceSampleRate, 48000);
  EXPECT_EQ(system.slices.size(), 3u);
  // Only microphone tracks are decoded a second time with their own channel count.
  EXPECT_TRUE(system.channelPreservingSlices.empty());
  EXPECT_EQ(microphone.role, AudioTrackRole::microphone);
  // The ID comes from the file and starts at 1 here, while the position in the list is 1 for this
  // second track.
  EXPECT_EQ(microphone.trackID, 2);
  ASSERT_EQ(microphone.slices.size(), 3u);
  ASSERT_EQ(microphone.channelPreservingSlices.size(), 3u);
  // Windows of 2 s at 0, 3.5 and 7 s, measured at 12 kHz in 50 ms buckets.
  EXPECT_EQ(microphone.slices[1].window, (AudioSignalWindow{AudioSignalSlicePosition::middle, 3.5, 2}));
  for (const auto& slice : microphone.slices) {
    EXPECT_EQ(slice.status, Status::decoded);
    // 2 s at 12 kHz are 24000 samples. The tolerance of 600 is one 50 ms bucket.
    EXPECT_NEAR(static_cast<double>(slice.statistics.sampleCount), 24000, 600);
    // An amplitude of 1/8 is 20 * log10(0.125), about -18.06 dBFS. The 3 dB leave room for the
    // lossy encoding.
    EXPECT_NEAR(*slice.statistics.peakDBFS, -18, 3);  // ffmpeg's sine is at 1/8 of full scale
  }
  EXPECT_NEAR(microphone.coverageRatio, 1.0, 0.01);
  EXPECT_EQ(report.overallClassification(), AudioSignalClassification::signalObserved);
  EXPECT_EQ(report.microphoneChannelClassification(), AudioSignalClassification::signalObserved);
  EXPECT_EQ(report.systemTracks().size(), 1u);

  const auto telemetry = micChannelSignalTelemetryProperties(report);
  EXPECT_EQ(telemetry.size(), 5u);
  EXPECT_EQ(telemetry.at("mic_channel_signal_class_v2"), TelemetryValue("signal_observed"));
  EXPECT_EQ(telemetry.at("mic_channel_decoded_windows_v2"), TelemetryValue(3));
  EXPECT_EQ(telemetry.at("mic_channel_expected_windows_v2"), TelemetryValue(3));
  EXPECT_EQ(telemetry.at("mic_channel_analysis_scope_v2"), TelemetryValue("beginning_middle_end_bounded"));
}

TEST(AudioAssetSignalAnalysis, SidecarsFilesWithoutAudioAndUnreadableFiles) {
  TempDir dir;
  const auto sidecar = dir / "microphone.m4a";
  // The expression is 1 up to second 6 and 0 after it. The status is still "completed", because it
  // counts decoded windows and not how loud they are.
  ASSERT_TRUE(generateMedia(toneTrackArguments(12, "lt(t,6)"), sidecar));
  const auto report = A::analyzeMicrophoneSidecar(sidecar);
  EXPECT_EQ(report.analysisStatus, "completed");
  // This field counts tracks of the screen movie only, so it is 0 although one track was analysed.
  EXPECT_EQ(report.screenAudioTrackCount, 0);
  ASSERT_EQ(report.tracks.size(), 1u);
  EXPECT_EQ(report.tracks[0].source, AudioSignalSource::microphoneSidecar);
  EXPECT_EQ(report.tracks[0].roleEvidence, "sidecar_contract");
  EXPECT_EQ(report.tracks[0].channelPreservingSlices.size(), 3u);

  const auto silentVideo = dir / "video.mov";
  ASSERT_TRUE(generateMedia("-f lavfi -i color=c=gray:s=64x64:r=10:d=1 -c:v libx264 -pix_fmt yuv420p", silentVideo));
  const auto noAudio = A::analyzeScreenAsset(silentVideo);
  EXPECT_EQ(noAudio.analysisStatus, "no_audio_tracks");
  EXPECT_EQ(noAudio.screenAudioTrackCount, 0);
  EXPECT_TRUE(noAudio.tracks.empty());

  const auto missing = A::analyzeMicrophoneSidecar(dir / "missing.m4a");
  EXPECT_EQ(missing.analysisStatus, "failed");
  ASSERT_TRUE(missing.errorCategory);
  // Checks only the separator of domain and code, so the test does not depend on which error the
  // media layer reports.
  EXPECT_NE(missing.errorCategory->find(':'), std::string::npos);
  // A failed report has no tracks, hence 3 * 0 expected windows.
  EXPECT_EQ(micChannelSignalTelemetryProperties(missing).at("mic_channel_expected_windows_v2"), TelemetryValue(0));

  // A file of 0.2 s has no windows: no slices, inconclusive, 0 of 3 windows.
  const auto tiny = dir / "tiny.m4a";
  ASSERT_TRUE(generateMedia(toneTrackArguments(0.2, "1"), tiny));
  const auto short_ = A::analyzeMicrophoneSidecar(tiny);
  EXPECT_EQ(short_.analysisStatus, "inconclusive");
  ASSERT_EQ(short_.tracks.size(), 1u);
  EXPECT_TRUE(short_.tracks[0].slices.empty());
  const auto telemetry = micChannelSignalTelemetryProperties(short_);
  EXPECT_EQ(telemetry.at("mic_channel_decoded_windows_v2"), TelemetryValue(0));
  EXPECT_EQ(telemetry.at("mic_channel_expected_windows_v2"), TelemetryValue(3));

  // Cancelled before the first track: no tracks, but the screen's track count stays.
  const auto cancelled = A::analyzeMicrophoneSidecar(sidecar, [] { return true; });
  // The same file was "completed" above. Here the loop ends before it adds a track, and an empty
  // list gives this status.
  EXPECT_EQ(cancelled.analysisStatus, "no_audio_tracks");
}

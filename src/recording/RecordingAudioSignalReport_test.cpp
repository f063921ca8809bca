// The final audio report of a recording, over real movies made with the ffmpeg tool and read back
// by the real analysis: what the event says, which silence report goes out, and the log lines.
#include "recording/RecordingAudioSignalReport.h"

#include "recording/testing/LogCapture.h"
#include "support/TempDir.h"
#include "support/TestMovies.h"

#include <gtest/gtest.h>

#include <fstream>

namespace qf {
namespace {

// Gives a marker instead of failing, so an expectation can state that a key is absent
// ("<missing>") or holds something other than text ("<not text>").
std::string textOf(const TelemetryProperties& properties, std::string_view key) {
  auto found = properties.find(key);
  if (found == properties.end()) return "<missing>";
  if (found->second.string()) return *found->second.string();
  return "<not text>";
}

// Records what goes out through each sink. The lambdas hold `this`, so the object has to stay in
// place and outlive the sinks it made.
struct Sent {
  std::vector<std::string> events;
  std::vector<std::string> breadcrumbs;
  std::vector<std::string> silenceReports;
  FinalAudioSignalSinks sinks() {
    return {[this](std::string_view event, const TelemetryProperties&) { events.emplace_back(event); },
            [this](std::string_view category, std::string_view message, const TelemetryProperties&) {
              breadcrumbs.push_back(std::string(category) + ": " + std::string(message));
            },
            [this](std::string_view reason, const TelemetryProperties&) { silenceReports.emplace_back(reason); }};
  }
};

// Each row makes a movie, analyses it and checks the properties, the sinks and the log together.
// In the sidecar row the movie's tagged microphone track is silent, yet no silence report is
// expected, because the diagnostics do not mark the microphone as requested inside the movie. The
// row with two microphones has a tone on one track and zeros on the other, and the silent one
// causes the report.
TEST(RecordingAudioSignalReport, ReportsWhatTheFinishedMovieCarriesAndBlamesOnlyATaggedMicrophone) {
  test::TempDir dir;
  // No commas: the expression sits inside a filter description, where a comma ends the filter.
  const std::string tone = "0.3*sin(2*PI*440*t)";
  // In the dropout row the factor (1+sgn(3-t))/2 is a switch: at t=1 it is (1+1)/2 = 1 and at t=5
  // it is (1-1)/2 = 0, so the 9 s track has a tone for its first 3 s and zeros after that.
  struct Case {
    const char* name;
    test::ToneRecording movie;
    bool microphoneInStream;  // recorded inside the screen stream (else a sidecar)
    // A null class here or in the next field leaves that check out for the row.
    const char* micClass;
    const char* channelClass;
    const char* comparison;
    const char* evidenceShape;  // "<missing>" with exactly one microphone track
    std::optional<std::string> silenceReport;
  } cases[] = {
      {"tone", {.seconds = 9, .system = "0", .microphone = tone}, true, "signal_observed", "signal_observed",
       "signal_live_and_file", "<missing>", std::nullopt},
      {"digital zero", {.seconds = 9, .system = tone, .microphone = "0"}, true, "all_sampled_digital_zero",
       "all_sampled_digital_zero", "live_signal_file_windows_silent", "<missing>", "sampled_microphone_digital_zero"},
      {"dropout", {.seconds = 9, .system = "0", .microphone = tone + "*(1+sgn(3-t))/2"}, true,
       "signal_dropout_observed", "signal_dropout_observed", "signal_live_and_file", "<missing>",
       "sampled_microphone_signal_dropout"},
      {"sidecar", {.seconds = 9, .system = tone, .microphone = "0"}, false, "reported_by_sidecar_event",
       "reported_by_sidecar_event", "not_applicable", "<missing>", std::nullopt},
      {"no microphone", {.seconds = 9, .system = tone}, true, "analysis_inconclusive", nullptr, "file_unavailable", "none",
       std::nullopt},
      // Any tagged microphone track found silent is reported, even beside a track with sound.
      {"two microphones", {.seconds = 9, .system = "0", .microphone = tone, .secondMicrophone = "0"}, true, nullptr,
       nullptr, "file_unavailable", "multiple", "sampled_microphone_digital_zero"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh capture for each row keeps the line counts below to that row.
    test::LogCapture log;
    const auto path = test::makeToneRecording(dir / (std::string(c.name) + ".mov"), c.movie);
    const auto report = AudioSignalHealthAnalyzer::analyzeScreenAsset(path);
    RecordingDiagnostics diagnostics;
    diagnostics.recordingSessionID = "0f5e1f2a-6a39-4c1e-9f0e-3a2b1c0d9e8f";
    // This flag sets the sidecar row apart. The input's microphoneRequested is passed as true for
    // each row, so the route "no_microphone" cannot come up in this test.
    diagnostics.microphoneAudio.requested = c.microphoneInStream;
    // The live monitor heard the microphone.
    diagnostics.microphoneLiveEvidence = Json{{"decodedBufferCount", 400}, {"peakMagnitude", 0.3}, {"continuityInfillSeconds", 0.0}};
    Sent sent;
    const auto result = reportFinalAudioSignal({report, diagnostics, true, false, true}, sent.sinks());
    const auto& p = result.properties;

    EXPECT_EQ(sent.events, std::vector<std::string>{"recording_audio_signal_diagnosed"});
    EXPECT_EQ(sent.breadcrumbs, std::vector<std::string>{"recording.audio_signal: Finalized raw audio signal sampled"});
    EXPECT_EQ(result.silenceReport, c.silenceReport);
    EXPECT_EQ(sent.silenceReports.size(), c.silenceReport ? 1u : 0u);
    if (c.micClass) EXPECT_EQ(textOf(p, "mic_signal_class"), c.micClass);
    if (c.channelClass) EXPECT_EQ(textOf(p, "mic_channel_signal_class_v2"), c.channelClass);
    // The live evidence is the same for each row, so the file side and the route decide: silent
    // windows give "live_signal_file_windows_silent", none or two microphone tracks give
    // "file_unavailable", and the sidecar row is "not_applicable".
    EXPECT_EQ(textOf(p, "mic_peak_comparison_class_v1"), c.comparison);
    EXPECT_EQ(textOf(p, "mic_track_evidence_shape"), c.evidenceShape);
    EXPECT_EQ(textOf(p, "recording_audio_route"), c.microphoneInStream ? "embedded_unified" : "screen_asset_with_fallback_sidecar");
    EXPECT_EQ(textOf(p, "recording_session_id"), *diagnostics.recordingSessionID);
    EXPECT_EQ(textOf(p, "analyzed_audio_source"), "screen_asset");
    // The evidence follows the tracks in the movie, not the request, so the sidecar row also gives
    // "metadata", and two tagged tracks still give it once.
    EXPECT_EQ(textOf(p, "mic_mapping_evidence"), c.movie.microphone.empty() ? "none" : "metadata");
    if (std::string(c.evidenceShape) == "<missing>") {
      // One microphone track: its facts and its three windows.
      ASSERT_TRUE(p.contains("mic_track_duration_seconds"));
      EXPECT_NEAR(p.at("mic_track_duration_seconds").number().value_or(0), 9.0, 0.1);
      for (const char* position : {"beginning", "middle", "end"})
        EXPECT_EQ(textOf(p, std::string("mic_") + position + "_status"), "decoded") << position;
    } else {
      // With no microphone track or two, the keys of a single track must be absent, not filled
      // with zeros.
      EXPECT_FALSE(p.contains("mic_track_duration_seconds"));
      EXPECT_FALSE(p.contains("mic_beginning_status"));
    }
    const auto summary = log.linesWithTag("[AUDIO_SIGNAL_FINAL] summary");
    ASSERT_EQ(summary.size(), 1u);
    EXPECT_NE(summary[0].value("message", "").find(std::string("peakComparison=") + c.comparison), std::string::npos);
    // One line for each track whatever its role, system audio included.
    EXPECT_EQ(log.linesWithTag("[AUDIO_SIGNAL_TRACK]").size(), report.tracks.size());
  }
}

// A failed analysis is still reported, its first line at error level and without the summary.
TEST(RecordingAudioSignalReport, AFailedAnalysisIsReportedWithoutItsSummary) {
  test::TempDir dir;
  test::LogCapture log;
  // The temporary stream is closed at the end of the statement, so the bytes are in the file
  // before the analysis opens it.
  std::ofstream(dir / "broken.mov") << "not a movie";
  const auto report = AudioSignalHealthAnalyzer::analyzeScreenAsset(dir / "broken.mov");
  // Stops the test if the analysis did not fail, since the checks below would then prove nothing
  // about a failure.
  ASSERT_EQ(report.analysisStatus, "failed");
  RecordingDiagnostics diagnostics;
  Sent sent;
  const auto result = reportFinalAudioSignal({report, diagnostics, false, false, false}, sent.sinks());
  EXPECT_EQ(sent.events.size(), 1u);
  // The diagnostics carry no session ID, so the fallback text is expected.
  EXPECT_EQ(textOf(result.properties, "recording_session_id"), "unknown");
  EXPECT_EQ(textOf(result.properties, "recording_audio_route"), "no_microphone");
  EXPECT_NE(textOf(result.properties, "analysis_error_category"), "none");
  const auto lines = log.linesWithTag("[AUDIO_SIGNAL_FINAL]");
  // The summary has the same tag, so a count of one also shows that it was left out.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].value("level", std::string()), "error");
}

}  // namespace
}  // namespace qf

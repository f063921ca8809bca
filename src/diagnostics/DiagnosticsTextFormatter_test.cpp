/*
 * Pins the exact layout of the summary and project texts and single lines of the two health texts.
 * Both tests fill snapshot structs by hand, leave the rest at the defaults and call the static
 * formatter methods directly. How an unset field is rendered is therefore part of what is checked.
 */
#include "diagnostics/DiagnosticsTextFormatter.h"

#include <gtest/gtest.h>

#include <limits>

namespace qf {
namespace {

TEST(DiagnosticsTextFormatter, ASummaryWithoutProjectOrRecordingSaysSo) {
  DiagnosticsMetadataSnapshot snapshot;
  snapshot.diagnosticsID = "qfdiag-0123456789ab";
  snapshot.collectionScope = "app";
  snapshot.appVersion = "0.1.0";
  snapshot.buildNumber = "7";
  snapshot.osVersion = "Debian 12 6.1.0";
  snapshot.timestamp = *parseIsoDate("2025-03-04T05:06:07Z");
  snapshot.permissions = {{"microphone", "granted"}, {"Camera", "denied"}};
  // The whole text is compared, so a changed key, order or blank line fails here.
  // generationTrigger and runtimeProvenance are not set above; their values come from the
  // snapshot's defaults.
  EXPECT_EQ(DiagnosticsTextFormatter::summaryText(snapshot),
            "# Quillframe Diagnostics Summary\n"
            "diagnosticsBundleID=qfdiag-0123456789ab\n"
            "collectionScope=app\n"
            "generationTrigger=settings\n"
            "runtimeProvenance=unknown\n"
            "appVersion=0.1.0 (7)\n"
            "osVersion=Debian 12 6.1.0\n"
            "timestamp=2025-03-04T05:06:07Z\n"
            "projectID=(none)\n"
            "recordingSessionID=(none)\n"
            "exportAttemptID=(none)\n"
            "recordingAudioHealth=absent\n"
            "recordingPointerHealth=absent\n"
            "\n## Settings\n"
            "\n## Permissions\nCamera=denied\nmicrophone=granted\n"
            "\n## Devices\n");
}

TEST(DiagnosticsTextFormatter, HealthAndProjectTextsUsePlaceholdersForWhatIsMissing) {
  RecordingAudioHealthSnapshot audio;
  audio.recordingSessionID = "s";
  audio.totalDeviceEventCount = 5;
  // Infinity is a present value, so this covers the placeholder for non-finite numbers and not
  // only for absent ones.
  audio.recordingDurationSeconds = std::numeric_limits<double>::infinity();
  const auto text = DiagnosticsTextFormatter::audioHealthText(audio);
  EXPECT_NE(text.find("\nrecordingDurationSeconds=(unavailable)\n"), std::string::npos);
  // The total is 5 although no event was added, so the two counts must not be derived from each
  // other.
  EXPECT_NE(text.find("\ntotalDeviceEventCount=5\nretainedDeviceEventCount=0\n"), std::string::npos);
  EXPECT_NE(text.find("\nsystemAudio.liveMonitor=(unavailable)\nsystemAudio.guard=(unavailable)\n"), std::string::npos);
  EXPECT_NE(text.find("\nmicrophoneRecovery.outcome=not_attempted\n"), std::string::npos);
  EXPECT_TRUE(text.ends_with("## Typed device events (bounded, no names or identifiers)\n"));

  PointerHealthSnapshot pointer;
  const auto pointerText = DiagnosticsTextFormatter::pointerHealthText(pointer);
  EXPECT_NE(pointerText.find("\ntimestampDropCount=0\nhandlerLagMs.sampleCount=0\n"), std::string::npos);
  // With no samples the count is a real 0, but a percentile has no value and gets the placeholder.
  EXPECT_NE(pointerText.find("\nhandlerLagMs.p50=(unavailable)\n"), std::string::npos);

  DiagnosticsMetadataSnapshot::ProjectSnapshot project;
  // An absent size prints as n/a and not as 0, which would look like an empty file.
  project.mediaFiles = {{"screen.mov", true, 1234}, {"camera.mov", false, std::nullopt}};
  EXPECT_EQ(DiagnosticsTextFormatter::projectSummaryText(project),
            "# Project Summary\n\n## Media presence (no contents included)\n"
            "screen.mov: exists=true sizeBytes=1234\ncamera.mov: exists=false sizeBytes=n/a\n");
}

}  // namespace
}  // namespace qf

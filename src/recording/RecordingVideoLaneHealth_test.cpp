/*
 * Checks the latency buckets and then the renderings of two opposite recordings: a display that
 * delivered frames normally and a window whose writer never started. The same value is rendered
 * several ways in each test, so differences in placeholders and number formats between the
 * renderings are pinned side by side.
 */
#include "recording/RecordingVideoLaneHealth.h"

#include <gtest/gtest.h>

namespace qf {
namespace {

// The session, window kind, target application and fallback stage stay unset so that their
// placeholders show up. The two latencies, 0.05 and 0.2, fall into different buckets, which would
// reveal a mix-up between them.
RecordingVideoLaneHealth healthyDisplay() {
  RecordingVideoLaneHealth health;
  health.recordingMode = "display";
  health.backingScale = 2;
  health.streamPixelWidth = 2880;
  health.streamPixelHeight = 1800;
  health.screenSamplesReceived = 900;
  health.completeFramesReceived = 850;
  health.framesAppended = 880;
  health.writerSessionStarted = true;
  health.firstScreenSampleLatencySeconds = 0.05;
  health.firstWriterFrameLatencySeconds = 0.2;
  health.startupOutcome = "first_frame_arrived";
  return health;
}

// Values exactly on a bound, such as 0.1, 0.5, 1 and 5, must land in the higher bucket, and 0
// counts as a real latency rather than a missing one.
TEST(RecordingVideoLaneHealth, LatencyBuckets) {
  struct Case {
    std::optional<double> seconds;
    const char* bucket;
  } cases[] = {{std::nullopt, "never"}, {-0.1, "never"}, {std::numeric_limits<double>::infinity(), "never"},
               {0, "under_0.1s"},       {0.05, "under_0.1s"}, {0.1, "under_0.5s"}, {0.5, "under_1s"},
               {1, "under_2s"},         {4.99, "under_5s"},   {5, "5s_or_more"}};
  for (const auto& c : cases) EXPECT_EQ(videoLaneLatencyBucket(c.seconds), c.bucket);
}

TEST(RecordingVideoLaneHealth, HealthyDisplayRenderings) {
  auto health = healthyDisplay();
  EXPECT_FALSE(health.isUnhealthy());
  // Comparing the whole line fixes the field order, the spacing and the two-decimal scale.
  EXPECT_EQ(health.summaryText(),
            "schema=1 session=unknown mode=display kind=none targetApp=none scale=2.00 stream=2880x1800 "
            "screenSamples=900 complete=850 appended=880 invalidSamples=0 missingImageBuffers=0 "
            "writerSessionStarted=YES firstSample=under_0.1s firstWriterFrame=under_0.5s startup=first_frame_arrived "
            "fallbackAttempted=NO fallbackFailure=none");
  auto writer = health.writerTelemetryProperties();
  EXPECT_EQ(writer.size(), 5u);  // no window kind, no target application for a display
  EXPECT_EQ(health.captureTargetProperties().at("backing_scale"), "2.0");

  // A status name such as "unknown_7" must pass into its key unchanged.
  health.frameStatusCounts = {{"complete", 120}, {"idle", 30}, {"unknown_7", 1}};
  auto report = health.report();
  EXPECT_EQ(report.at("frame_status_complete"), TelemetryValue(120));
  EXPECT_EQ(report.at("frame_status_idle"), TelemetryValue(30));
  EXPECT_EQ(report.at("frame_status_unknown_7"), TelemetryValue(1));
  EXPECT_EQ(report.at("video_lane_schema_version"), TelemetryValue(1));
  EXPECT_EQ(report.at("recording_session_id"), TelemetryValue("unknown"));
  EXPECT_EQ(report.at("display_crop_fallback_failure_stage"), TelemetryValue("none"));
  EXPECT_EQ(report.at("captured_no_video"), TelemetryValue(false));
  // Five writer properties, 18 added by the report and three status counts make 26. A new report
  // property has to be counted here too.
  EXPECT_EQ(report.size(), 5u + 18u + 3u);
}

// The frame count and the writer flag keep their defaults of 0 and false, which together make
// capturedNoVideo true.
TEST(RecordingVideoLaneHealth, WindowThatNeverWroteAFrame) {
  RecordingVideoLaneHealth health;
  health.recordingSessionID = "5f0c2a9e-0d1b-4c3a-9e8f-7a6b5c4d3e2f";
  health.recordingMode = "window";
  health.requestedWindowCaptureKind = "single";
  health.startupOutcome = "no_video_frames";
  health.displayCropFallbackAvailable = true;
  health.displayCropFallbackAttempted = true;
  health.displayCropFallbackFailureStage = "start_capture";

  EXPECT_TRUE(health.capturedNoVideo());
  // Either the attempted fallback or the missing video would be enough; here both hold.
  EXPECT_TRUE(health.isUnhealthy());
  auto writer = health.writerTelemetryProperties();
  // The unset application reads "unknown" here because the mode is "window", while the tags below
  // say "none".
  EXPECT_EQ(writer.at("target_app_bundle_id"), TelemetryValue("unknown"));
  EXPECT_EQ(writer.at("window_capture_kind"), TelemetryValue("single"));
  EXPECT_EQ(writer.at("first_writer_frame_latency"), TelemetryValue("never"));
  auto tags = health.captureTargetProperties();
  EXPECT_EQ(tags.at("target_app_bundle_id"), "none");
  EXPECT_EQ(tags.at("display_crop_fallback_attempted"), "true");
  auto text = health.summaryText();
  // The surrounding spaces make the search match a whole field, not part of a longer one.
  EXPECT_NE(text.find(" writerSessionStarted=NO "), std::string::npos);
  EXPECT_NE(text.find(" firstWriterFrame=never "), std::string::npos);
  // The fallback fields must close the line, with the stage given in place of "none".
  EXPECT_TRUE(text.ends_with(" fallbackAttempted=YES fallbackFailure=start_capture"));
  auto facts = health.crashReportFacts();
  EXPECT_EQ(facts.captureTargetProperties, tags);
  EXPECT_TRUE(facts.displayCropFallbackAttempted);
}

}  // namespace
}  // namespace qf

/*
 * Checks the capture geometry with hand-made values: the search that latches a window's visible
 * content rectangle, the limits on its log lines, and the properties and events that carry the
 * geometry to telemetry. One builder makes the frames, and a geometry object keeps its candidate,
 * its latched rectangle and its log count between calls, so the order of the frames is part of
 * what is tested. The capture is given through reset before the first frame, because the kind of
 * target decides whether frames are considered.
 */
#include "recording/ScreenRecorderFrameGeometry.h"

#include "recording/testing/LogCapture.h"

#include <gtest/gtest.h>

namespace qf {
namespace {

using Frame = ScreenRecorderFrameGeometry::Frame;

// Both scales are 1 and 1000 by 600 pixels cover 1000 by 600 points, so the bounds a test passes
// in are the bounds it expects back, with no conversion to work out.
Frame frameWithBounds(QRectF bounds, std::int64_t sequence = 1) {
  FrameInfo info;
  info.contentRect = QRectF(0, 0, 1000, 600);
  info.boundingRect = bounds;
  info.contentScale = 1;
  info.scaleFactor = 1;
  return Frame{info, 0.5, 1000, 600, sequence};
}

// The base case for latching. The capture's origin is 200, 100 and not zero, so a result given in
// screen coordinates instead of capture coordinates would fail the comparisons.
ScreenRecorderFrameGeometry::Capture windowCapture() {
  return {.targetKindName = "window", .windowCaptureKind = WindowCaptureKind::single,
          .captureContentFrame = QRectF(200, 100, 1000, 600), .sourceRect = std::nullopt, .traceID = "T1"};
}

TEST(FrameGeometryTest, TwoAgreeingFramesLatchTheVisibleContentOfASingleWindow) {
  test::LogCapture log;
  ScreenRecorderFrameGeometry geometry;
  geometry.reset(windowCapture());
  // The first frame only supplies a candidate. The second lies 0.5 away, which counts as
  // agreement, and the rectangle latched is the second frame's and not the first one's or a mean.
  EXPECT_FALSE(geometry.latchVisibleContentRect(frameWithBounds(QRectF(10, 0, 800, 600))));
  auto latched = geometry.latchVisibleContentRect(frameWithBounds(QRectF(10.5, 0, 800, 600)));
  ASSERT_TRUE(latched);
  EXPECT_EQ(*latched, QRectF(10.5, 0, 800, 600));
  EXPECT_EQ(geometry.visibleContentRectInCapture(), QRectF(10.5, 0, 800, 600));
  auto lines = log.linesWithTag("[CURSOR_RCA][VISIBLE_CONTENT_RECT_LATCHED]");
  ASSERT_EQ(lines.size(), 1u);
  const auto message = lines[0]["message"].get<std::string>();
  // 800 of 1000 points gives 0.8000 and 600 of 600 gives 1.0000; one side falling short is enough
  // for mismatch=YES.
  EXPECT_NE(message.find("widthRatio=0.8000 heightRatio=1.0000 mismatch=YES"), std::string::npos) << message;
  EXPECT_EQ(lines[0]["category"], "CursorRecording");

  // Latched for the rest of the recording, until a rebuild clears it.
  EXPECT_FALSE(geometry.latchVisibleContentRect(frameWithBounds(QRectF(50, 0, 700, 600))));
  EXPECT_EQ(geometry.visibleContentRectInCapture(), QRectF(10.5, 0, 800, 600));
  geometry.clearVisibleContentRect();
  EXPECT_FALSE(geometry.visibleContentRectInCapture());
}

TEST(FrameGeometryTest, NoLatchForFullFramesMovingCandidatesGroupedWindowsOrDisplays) {
  struct Case {
    const char* name;
    ScreenRecorderFrameGeometry::Capture capture;
    std::vector<QRectF> bounds;
  } cases[] = {
      {"content fills the frame within 4 points", windowCapture(),
       {QRectF(2, 0, 997, 600), QRectF(2, 0, 997, 600), QRectF(0, 3, 1000, 597)}},
      {"candidates keep moving", windowCapture(),
       {QRectF(10, 0, 800, 600), QRectF(12, 0, 800, 600), QRectF(14, 0, 800, 600)}},
      {"a full frame between two agreeing ones resets the search", windowCapture(),
       {QRectF(10, 0, 800, 600), QRectF(0, 0, 1000, 600), QRectF(10, 0, 800, 600)}},
      {"grouped", [] { auto c = windowCapture(); c.windowCaptureKind = WindowCaptureKind::grouped; return c; }(),
       {QRectF(10, 0, 800, 600), QRectF(10, 0, 800, 600)}},
      {"display", [] { auto c = windowCapture(); c.targetKindName = "display"; return c; }(),
       {QRectF(10, 0, 800, 600), QRectF(10, 0, 800, 600)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh geometry keeps a candidate left by one case from agreeing with the first frame of
    // the next, as several cases begin with the same rectangle. Candidates 2 points apart do not
    // agree, while the 0.5 in the test above is near enough.
    ScreenRecorderFrameGeometry geometry;
    geometry.reset(c.capture);
    for (const auto& bounds : c.bounds) EXPECT_FALSE(geometry.latchVisibleContentRect(frameWithBounds(bounds)));
    EXPECT_FALSE(geometry.visibleContentRectInCapture());
  }
}

TEST(FrameGeometryTest, FirstThreeFramesAndChangesAreLoggedOnlyForWindowsAndAreas) {
  test::LogCapture log;
  ScreenRecorderFrameGeometry geometry;
  geometry.reset(windowCapture());
  // The sequence number differs in these six frames, yet the count stops at 3, so a new number
  // alone is not a change. Frame 7 moves the left edge from 10 to 20 and brings the count to 4.
  for (std::int64_t sequence = 1; sequence <= 6; ++sequence)
    geometry.recordFrameGeometry(frameWithBounds(QRectF(10, 0, 800, 600), sequence));
  EXPECT_EQ(geometry.frameGeometryLogCount(), 3);
  geometry.recordFrameGeometry(frameWithBounds(QRectF(20, 0, 800, 600), 7));
  EXPECT_EQ(geometry.frameGeometryLogCount(), 4) << "a change is logged";
  auto anisotropic = frameWithBounds(QRectF(20, 0, 800, 600), 8);
  anisotropic.pixelHeight = 660;  // 1.0 across, 1.1 down
  geometry.recordFrameGeometry(anisotropic);
  EXPECT_EQ(geometry.frameGeometryLogCount(), 5) << "an anisotropic buffer is logged though nothing changed";
  EXPECT_EQ(log.linesWithTag("[CURSOR_RCA][FRAME_GEOMETRY]").size(), 5u);

  // A frame without any geometry: one missing-metadata line per recording.
  Frame bare{FrameInfo{.contentScale = 0, .scaleFactor = 0}, 1.0, 1000, 600, 9};
  geometry.recordFrameGeometry(bare);
  geometry.recordFrameGeometry(bare);
  EXPECT_EQ(log.linesWithTag("[CURSOR_RCA][FRAME_GEOMETRY_METADATA_MISSING]").size(), 1u);

  ScreenRecorderFrameGeometry display;
  auto capture = windowCapture();
  capture.targetKindName = "display";
  display.reset(capture);
  display.recordFrameGeometry(frameWithBounds(QRectF(10, 0, 800, 600)));
  EXPECT_EQ(display.frameGeometryLogCount(), 0);
}

TEST(CaptureGeometryTest, BucketsAndRatios) {
  struct ScaleCase {
    double scale;
    std::string_view bucket;
  } scales[] = {{2.0, "2x"}, {1.74, "1.5x"}, {3.5, "4x+"}, {0, "unknown"}, {1.0, "1x"}};
  for (const auto& c : scales) EXPECT_EQ(backingScaleBucket(c.scale), c.bucket) << c.scale;
  // An origin of 123 with a step of 50 falls to 100. For sizes with a step of 100, 1916 goes down
  // to 1900 and 1054 goes up to 1100, so they are rounded to the nearest step. A step or a side of
  // zero has no bucket.
  EXPECT_EQ(captureGeometryOriginBucket(QPointF(123, 0), 50), "100,0");
  EXPECT_EQ(captureGeometryOriginBucket(std::nullopt, 50), "none");
  EXPECT_EQ(captureGeometryOriginBucket(QPointF(1, 1), 0), "none");
  EXPECT_EQ(telemetrySizeBucket(QSizeF(1916, 1054), 100), "1900x1100");
  EXPECT_EQ(telemetrySizeBucket(QSizeF(0, 1054), 100), "unknown");

  // windowCaptureKind is not set, so the "single" expected below is the default. The missing
  // source rectangle still has a key, with the value "none", while the resolved target size has no
  // key at all.
  CaptureGeometryInput input;
  input.phase = "visible_rect_latched";
  input.recordingSessionID = "6F9619FF-8B86-D011-B42D-00C04FC964FF";
  input.targetKindName = "window";
  input.captureContentFrame = QRectF(200, 100, 1000, 600);
  input.visibleContentRectInCapture = QRectF(10.5, 0, 800, 600);
  input.displayID = 7;
  input.pointerCoordinateSpace = {{"pointer_space", "capture_local"}};
  auto p = captureGeometryProperties(input);
  EXPECT_EQ(p.at("visible_width_ratio"), TelemetryValue(0.8));
  EXPECT_EQ(p.at("visible_height_ratio"), TelemetryValue(1.0));
  EXPECT_EQ(p.at("content_rect_mismatch"), TelemetryValue(true));
  EXPECT_EQ(p.at("recording_session_id"), TelemetryValue("6f9619ff-8b86-d011-b42d-00c04fc964ff"));
  EXPECT_EQ(p.at("window_capture_kind"), TelemetryValue("single"));
  EXPECT_EQ(p.at("display_id"), TelemetryValue(7));
  EXPECT_EQ(p.at("resolved_source_rect_size_bucket"), TelemetryValue("none"));
  EXPECT_EQ(p.at("pointer_space"), TelemetryValue("capture_local"));
  EXPECT_FALSE(p.contains("resolved_target_size_bucket"));

  // Without a latched rectangle the visible content counts as the whole frame, with no mismatch
  // and an origin of 0,0. Text that is not a UUID is replaced and not passed on.
  input.visibleContentRectInCapture.reset();
  input.recordingSessionID = "nope";
  p = captureGeometryProperties(input);
  EXPECT_EQ(p.at("content_rect_mismatch"), TelemetryValue(false));
  EXPECT_EQ(p.at("visible_rect_origin_bucket"), TelemetryValue("0,0"));
  EXPECT_EQ(p.at("recording_session_id"), TelemetryValue("unknown"));
}

TEST(CaptureGeometryTest, EachPhaseIsReportedOncePerRecording) {
  // The three sinks share one list, so the comparison covers their order too: event, context,
  // breadcrumb. A repeated report returns false and adds nothing. The list is declared before the
  // reporter because the sinks hold it by reference.
  std::vector<std::string> sent;
  CaptureGeometryReporter::Sinks sinks;
  sinks.captureAnalyticsEvent = [&](std::string_view name, const TelemetryProperties& p) {
    sent.push_back(std::string(name) + ":" + *p.at("geometry_phase").string());
  };
  sinks.setCaptureGeometryContext = [&](const TelemetryProperties&) { sent.push_back("context"); };
  sinks.addBreadcrumb = [&](std::string_view category, std::string_view message, const TelemetryProperties&) {
    sent.push_back(std::string(category) + ":" + std::string(message));
  };
  CaptureGeometryReporter reporter(sinks);
  CaptureGeometryInput startup{.phase = "startup"};
  CaptureGeometryInput latched{.phase = "visible_rect_latched"};
  EXPECT_TRUE(reporter.report(startup));
  EXPECT_FALSE(reporter.report(startup));
  EXPECT_TRUE(reporter.report(latched));
  EXPECT_FALSE(reporter.report(latched));
  EXPECT_EQ(sent, (std::vector<std::string>{"capture_geometry_resolved:startup", "context",
                                            "recording.geometry:Capture geometry resolved",
                                            "capture_geometry_resolved:visible_rect_latched", "context",
                                            "recording.geometry:Visible content rect latched"}));
  reporter.reset();
  EXPECT_TRUE(reporter.report(startup)) << "a new recording";
}

}  // namespace
}  // namespace qf

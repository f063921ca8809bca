/*
 * Turns the geometry attached to stream frames into three things: log lines, one latched visible
 * rectangle for a single-window capture, and coarse telemetry properties. Rectangles and scales
 * are first normalised so that unfilled values become absent. The logging and the latch then work
 * independently on the same frame, each with its own state, and `reset` clears both. The latch
 * clips its candidate with `visibleRect`, and `captureGeometryProperties` uses the same function,
 * so report and latch agree on what is visible. The reporter builds the properties once and hands
 * them to three replaceable sinks.
 */
#include "recording/ScreenRecorderFrameGeometry.h"

#include "recording/ScreenRecorderLogText.h"
#include "telemetry/CrashReporting.h"
#include "telemetry/ProductAnalytics.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace qf {
namespace {

// An absent rectangle is logged as a zero rectangle, so the field is still present in the line.
std::string optionalRectText(const std::optional<QRectF>& rect) { return rectText(rect.value_or(QRectF())); }

// A frame-info rectangle or number the stream did not fill is none.
std::optional<QRectF> present(const QRectF& rect) {
  // `isNull` looks at the size only: a rectangle with an offset but zero width and height counts
  // as absent, while one with a single zero side passes.
  if (rect.isNull()) return std::nullopt;
  return rect;
}
std::optional<double> present(double value) {
  if (!std::isfinite(value) || value <= 0) return std::nullopt;
  return value;
}

// Compares origin and size component by component, bounds included. A rectangle shifted by 3 and
// also 3 narrower is within 4, because the differences are not added up.
bool withinTolerance(const QRectF& a, const QRectF& b, double tolerance) {
  return std::abs(a.x() - b.x()) <= tolerance && std::abs(a.y() - b.y()) <= tolerance &&
         std::abs(a.width() - b.width()) <= tolerance && std::abs(a.height() - b.height()) <= tolerance;
}

std::string lowercaseUuidOrUnknown(const std::optional<std::string>& text) { return lowercaseUuid(text).value_or("unknown"); }

// Rounds to two decimals, so 1000 of 1512 gives 0.66. A whole that is zero, negative or NaN gives
// 1, which reads as "nothing cut off".
double ratio(double part, double whole) {
  if (!(whole > 0)) return 1;
  const double value = part / whole;
  return std::isfinite(value) ? std::round(value * 100) / 100 : 1;
}

}  // namespace

// Assigning a fresh object drops the latch, the pending candidate, the last logged values, the log
// count and the missing-metadata flag together, so a field added later is reset too.
void ScreenRecorderFrameGeometry::reset(Capture capture) {
  *this = ScreenRecorderFrameGeometry{};
  capture_ = std::move(capture);
}

// Switching to grouped only stops further latching; a rectangle latched earlier stays until
// `clearVisibleContentRect`.
void ScreenRecorderFrameGeometry::setWindowCaptureKind(WindowCaptureKind kind) { capture_.windowCaptureKind = kind; }

// The pending candidate goes as well, so a frame seen before the clear cannot count towards the
// next latch.
void ScreenRecorderFrameGeometry::clearVisibleContentRect() {
  visibleContentRect_.reset();
  pendingCandidate_.reset();
  pendingCandidateCount_ = 0;
}

QRectF ScreenRecorderFrameGeometry::visibleRect(const std::optional<QRectF>& candidate, double width, double height) {
  const QRectF whole(0, 0, width, height);
  if (candidate && candidate->width() > 0 && candidate->height() > 0) {
    // Clipping keeps the result inside the frame: a candidate at (-10, 0) sized 820 x 500 in an
    // 800 x 600 frame becomes (0, 0) sized 800 x 500.
    const QRectF cut = candidate->intersected(whole);
    if (!cut.isEmpty()) return cut;
  }
  return whole;
}

void ScreenRecorderFrameGeometry::recordFrameGeometry(const Frame& frame) {
  const auto& kind = capture_.targetKindName;
  if (!kind || (*kind != "window" && *kind != "area")) return;
  Logged now;
  if (frame.info) {
    now.contentRect = present(frame.info->contentRect);
    now.boundingRect = present(frame.info->boundingRect);
    now.contentScale = present(frame.info->contentScale);
    now.scaleFactor = present(frame.info->scaleFactor);
  }
  const QRectF& captureFrame = capture_.captureContentFrame;
  // Pixels per point on each axis, with 0 standing in when the capture frame has no extent. 1600
  // pixels over 800 points gives 2 and 1170 over 600 gives 1.95, an anisotropy of 0.05.
  const double across = captureFrame.width() > 0 ? frame.pixelWidth / captureFrame.width() : 0;
  const double down = captureFrame.height() > 0 ? frame.pixelHeight / captureFrame.height() : 0;
  const double anisotropy = std::abs(across - down);
  const std::string buffer = "(" + std::to_string(frame.pixelWidth) + " x " + std::to_string(frame.pixelHeight) + ")";

  // Frames with no usable metadata are logged once per reset and leave `lastLogged_` alone, so a
  // gap in the metadata does not make the next unchanged frame look new.
  if (now == Logged{}) {
    if (didLogMissingMetadata_) return;
    didLogMissingMetadata_ = true;
    screenRecorderLog().info("[CURSOR_RCA][FRAME_GEOMETRY_METADATA_MISSING]",
                     {{"target", *kind}, {"pts", fixedDecimals(frame.presentationSeconds, 3)}, {"buffer", buffer},
                      {"captureFrame", rectText(captureFrame)}, {"sourceRect", optionalRectText(capture_.sourceRect)}});
    return;
  }
  const bool changed = !lastLogged_ || *lastLogged_ != now;
  // Unchanged geometry is dropped only after the third frame and while the two axis scales differ
  // by less than 0.02; a stretched picture therefore keeps being logged frame after frame.
  if (!changed && frame.receivedCompleteVideoFrames > 3 && anisotropy < 0.02) return;
  ++frameGeometryLogCount_;
  lastLogged_ = now;
  screenRecorderLog().info("[CURSOR_RCA][FRAME_GEOMETRY]",
                     {{"target", *kind},
                      {"seq", frameGeometryLogCount_},
                      {"pts", fixedDecimals(frame.presentationSeconds, 3)},
                      {"buffer", buffer},
                      {"captureFrame", rectText(captureFrame)},
                      {"sourceRect", optionalRectText(capture_.sourceRect)},
                      {"contentRect", optionalRectText(now.contentRect)},
                      {"screenRect", optionalRectText(now.screenRect)},
                      {"boundingRect", optionalRectText(now.boundingRect)},
                      {"contentScale", fixedDecimals(now.contentScale.value_or(-1), 3)},
                      {"scaleFactor", fixedDecimals(now.scaleFactor.value_or(-1), 3)},
                      {"widthPxPerPt", fixedDecimals(across, 4)},
                      {"heightPxPerPt", fixedDecimals(down, 4)},
                      {"anisotropy", fixedDecimals(anisotropy, 4)}});
}

std::optional<QRectF> ScreenRecorderFrameGeometry::latchVisibleContentRect(const Frame& frame) {
  // An existing latch ends the work here, so the rectangle is returned once and stays fixed until
  // it is cleared. An absent target kind compares unequal to "window" and is turned away too.
  if (capture_.targetKindName != "window" || capture_.windowCaptureKind != WindowCaptureKind::single ||
      visibleContentRect_)
    return std::nullopt;
  const double width = capture_.captureContentFrame.width();
  const double height = capture_.captureContentFrame.height();
  if (!(width > 0) || !(height > 0) || !frame.info) return std::nullopt;
  // The bounding rectangle takes precedence; the content rectangle serves only when the first is
  // absent.
  auto candidate = present(frame.info->boundingRect);
  if (!candidate) candidate = present(frame.info->contentRect);
  // Returning here leaves the pending candidate untouched, so a frame without a rectangle does not
  // break a run.
  if (!candidate) return std::nullopt;

  const QRectF whole(0, 0, width, height);
  const QRectF visible = visibleRect(candidate, width, height);
  // A rectangle within 4 points of the whole frame needs no correction. It also ends any run, so
  // two short dips separated by a full frame do not latch.
  if (withinTolerance(visible, whole, kVisibleContentRectMismatchThreshold)) {
    pendingCandidate_.reset();
    pendingCandidateCount_ = 0;
    return std::nullopt;
  }
  // A candidate that moved by more than 1 point replaces the pending one and starts again at one.
  // In an 800 x 600 frame, heights of 570 and then 570.5 agree, and the second frame latches.
  if (!pendingCandidate_ || !withinTolerance(visible, *pendingCandidate_, kVisibleContentRectStabilityTolerance)) {
    pendingCandidate_ = visible;
    pendingCandidateCount_ = 1;
    return std::nullopt;
  }
  if (++pendingCandidateCount_ < 2) return std::nullopt;
  // The latch takes the newer rectangle of the agreeing pair, 570.5 high in that example, not the
  // pending one.
  visibleContentRect_ = visible;
  pendingCandidate_.reset();
  pendingCandidateCount_ = 0;
  cursorRecordingLog().info("[CURSOR_RCA][VISIBLE_CONTENT_RECT_LATCHED]",
                   {{"trace", capture_.traceID.value_or("none")},
                    {"outerCaptureFrame", rectText(whole)},
                    {"visibleContentRect", rectText(visible)},
                    {"widthRatio", fixedDecimals(visible.width() / width, 4)},
                    {"heightRatio", fixedDecimals(visible.height() / height, 4)},
                    {"mismatch", "YES"},
                    {"buffer", "(" + std::to_string(frame.pixelWidth) + " x " + std::to_string(frame.pixelHeight) + ")"}});
  return visible;
}

std::string telemetrySizeBucket(std::optional<QSizeF> size, double step) {
  // The negated comparisons also reject NaN, which would pass a plain `<= 0` test.
  if (!size || !(size->width() > 0) || !(size->height() > 0) || !(step > 0)) return "unknown";
  // Rounds to the nearest multiple: with step 100, 1512 x 982 becomes "1500x1000". A positive side
  // under half a step becomes 0.
  auto round = [step](double side) { return static_cast<long long>(std::llround(side / step) * step); };
  return std::to_string(round(size->width())) + "x" + std::to_string(round(size->height()));
}

std::string captureGeometryOriginBucket(std::optional<QPointF> point, double step) {
  if (!point || !(step > 0)) return "none";
  // Negative coordinates are kept, halves rounding away from zero: with step 50, 28 gives 50 and
  // -30 gives -50.
  auto round = [step](double value) { return static_cast<long long>(std::llround(value / step) * step); };
  return std::to_string(round(point->x())) + "," + std::to_string(round(point->y()));
}

// Each limit belongs to the bucket above it, so 1.25 is "1.5x" and 2.5 is "3x". The views point at
// string literals and stay valid after the call.
std::string_view backingScaleBucket(double scale) {
  if (!(scale > 0)) return "unknown";
  if (scale < 1.25) return "1x";
  if (scale < 1.75) return "1.5x";
  if (scale < 2.5) return "2x";
  if (scale < 3.5) return "3x";
  return "4x+";
}

TelemetryProperties captureGeometryProperties(const CaptureGeometryInput& input) {
  const double width = input.captureContentFrame.width();
  const double height = input.captureContentFrame.height();
  const QRectF visible = ScreenRecorderFrameGeometry::visibleRect(input.visibleContentRectInCapture, width, height);
  // The comparisons below include the threshold, so a difference of exactly 4 points on one
  // component sets `content_rect_mismatch`.
  const double mismatch = ScreenRecorderFrameGeometry::kVisibleContentRectMismatchThreshold;
  TelemetryProperties p{
      {"geometry_phase", input.phase},
      {"attempt_number", input.attemptNumber},
      {"recording_session_id", lowercaseUuidOrUnknown(input.recordingSessionID)},
      {"mode", input.targetKindName},
      {"requested_size_bucket", telemetrySizeBucket(input.requestedSize, 100)},
      {"resolved_capture_size_bucket", telemetrySizeBucket(input.captureContentFrame.size(), 100)},
      {"resolved_source_rect_size_bucket",
       input.sourceRect ? telemetrySizeBucket(input.sourceRect->size(), 100) : std::string("none")},
      {"stream_size_bucket", telemetrySizeBucket(input.streamSize, 100)},
      {"backing_scale_bucket", backingScaleBucket(input.backingScale)},
      {"has_source_rect", input.sourceRect.has_value()},
      {"was_clamped", input.wasClamped},
      {"scales_to_fit", input.scalesToFit},
      {"visible_rect_size_bucket", telemetrySizeBucket(visible.size(), 100)},
      {"visible_rect_origin_bucket", captureGeometryOriginBucket(visible.topLeft(), 50)},
      {"visible_width_ratio", ratio(visible.width(), width)},
      {"visible_height_ratio", ratio(visible.height(), height)},
      {"content_rect_mismatch", std::abs(visible.x()) >= mismatch || std::abs(visible.y()) >= mismatch ||
                                    std::abs(visible.width() - width) >= mismatch ||
                                    std::abs(visible.height() - height) >= mismatch},
  };
  // `emplace` does not replace a key set above, whereas the indexed assignments that follow
  // overwrite one of the same name.
  for (const auto& [key, value] : input.pointerCoordinateSpace) p.emplace(key, value);
  // Without a positive resolved size the key is left out altogether rather than sent as "unknown".
  if (input.resolvedSize.width() > 0 && input.resolvedSize.height() > 0)
    p["resolved_target_size_bucket"] = telemetrySizeBucket(input.resolvedSize, 100);
  if (input.targetKindName == "window")
    p["window_capture_kind"] = input.windowCaptureKind == WindowCaptureKind::grouped ? "grouped" : "single";
  if (input.displayID) p["display_id"] = static_cast<std::int64_t>(*input.displayID);
  return p;
}

CaptureGeometryReporter::Sinks CaptureGeometryReporter::Sinks::shared() {
  Sinks sinks;
  // The sinks capture nothing and look up the shared services at call time, so creating a reporter
  // does not touch them.
  sinks.captureAnalyticsEvent = [](std::string_view name, const TelemetryProperties& properties) {
    ProductAnalytics::shared().capture(name, properties);
  };
  sinks.setCaptureGeometryContext = [](const TelemetryProperties& properties) {
    auto& reporting = CrashReporting::shared();
    if (!reporting.isEnabled()) return;
    // The scope callback holds `properties` by reference, so it may run only while this call is in
    // progress.
    reporting.configureScope([&](CrashScope& scope) { CrashReporting::setContext(scope, properties, "capture_geometry"); });
  };
  sinks.addBreadcrumb = [](std::string_view category, std::string_view message, const TelemetryProperties& data) {
    CrashReporting::shared().addBreadcrumb(category, message, data);
  };
  return sinks;
}

bool CaptureGeometryReporter::report(const CaptureGeometryInput& input) {
  if (input.phase == "startup") {
    if (didReportStartup_) return false;
    // The flag is set before anything is sent, so a sink that throws does not lead to a second
    // attempt before `reset`.
    didReportStartup_ = true;
  } else if (input.phase == "visible_rect_latched") {
    if (didReportVisible_) return false;
    didReportVisible_ = true;
  }
  const auto properties = captureGeometryProperties(input);
  // The sinks are called without a check, and an empty `std::function` throws, so custom sinks
  // must fill in all three.
  sinks_.captureAnalyticsEvent("capture_geometry_resolved", properties);
  sinks_.setCaptureGeometryContext(properties);
  sinks_.addBreadcrumb("recording.geometry",
                       input.phase == "startup" ? "Capture geometry resolved" : "Visible content rect latched", properties);
  return true;
}

}  // namespace qf

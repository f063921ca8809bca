#pragma once
// The evidence a misaligned pointer needs, and the one correction its mapping takes: the pointer
// is recorded in points of the capture frame, while the movie holds whatever the stream delivered.
//   - every complete window or area frame about to be written has its geometry logged when it
//     changes (and for the first three frames);
//   - a single-window capture latches the visible content rectangle (the part of the capture frame
//     the window's content really fills) once two consecutive frames agree within 1 point;
//   - the capture geometry is reported once at start ("startup") and once at the latch.
//
// The recorder resets it at every start with the capture's facts, before capture begins; from then
// on only the video processing queue touches it, calling for each complete frame it will write:
//   geometry.recordFrameGeometry(frame);
//   if (auto latched = geometry.latchVisibleContentRect(frame)) report "visible_rect_latched";
// A display-crop rebuild queues `setWindowCaptureKind(grouped)` and `clearVisibleContentRect` on
// that queue too, so the latch never races a frame.
#include "model/WindowInfo.h"
#include "platform/screen/StreamSample.h"
#include "recording/ScreenRecorderReportHooks.h"
#include "telemetry/TelemetryValue.h"

#include <QRectF>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace qf {

class ScreenRecorderFrameGeometry {
public:
  static constexpr double kVisibleContentRectStabilityTolerance = 1.0;
  static constexpr double kVisibleContentRectMismatchThreshold = 4.0;

  struct Capture {
    std::optional<std::string> targetKindName;  // "display", "window", "area"; absent without a target
    WindowCaptureKind windowCaptureKind = WindowCaptureKind::single;
    QRectF captureContentFrame;  // points
    std::optional<QRectF> sourceRect;
    std::optional<std::string> traceID;
  };

  struct Frame {
    std::optional<FrameInfo> info;
    double presentationSeconds = -1;
    int pixelWidth = 0;
    int pixelHeight = 0;
    std::int64_t receivedCompleteVideoFrames = 0;  // this frame included
  };

  void reset(Capture capture);
  void setWindowCaptureKind(WindowCaptureKind kind);
  void clearVisibleContentRect();

  void recordFrameGeometry(const Frame& frame);
  // The rectangle when this frame latched it; nothing otherwise.
  std::optional<QRectF> latchVisibleContentRect(const Frame& frame);

  std::optional<QRectF> visibleContentRectInCapture() const { return visibleContentRect_; }
  std::int64_t frameGeometryLogCount() const { return frameGeometryLogCount_; }

  // The visible rectangle of `candidate` in a W × H frame: its intersection with the frame, or the
  // whole frame when the candidate is empty or lies outside.
  static QRectF visibleRect(const std::optional<QRectF>& candidate, double width, double height);

private:
  struct Logged {
    std::optional<QRectF> contentRect, screenRect, boundingRect;
    std::optional<double> contentScale, scaleFactor;
    bool operator==(const Logged&) const = default;
  };
  Capture capture_;
  std::optional<QRectF> visibleContentRect_;
  std::optional<QRectF> pendingCandidate_;
  int pendingCandidateCount_ = 0;
  std::optional<Logged> lastLogged_;
  std::int64_t frameGeometryLogCount_ = 0;
  bool didLogMissingMetadata_ = false;
};

// What the capture geometry report needs besides the phase.
struct CaptureGeometryInput {
  std::string phase;  // "startup", "visible_rect_latched"
  std::int64_t attemptNumber = 0;
  std::optional<std::string> recordingSessionID;
  std::string targetKindName = "unknown";
  QSizeF requestedSize;
  QSizeF resolvedSize;
  QSizeF streamSize;
  QRectF captureContentFrame;
  std::optional<QRectF> sourceRect;
  std::optional<QRectF> visibleContentRectInCapture;
  double backingScale = 1;
  WindowCaptureKind windowCaptureKind = WindowCaptureKind::single;
  std::optional<std::uint32_t> displayID;
  bool wasClamped = false;
  bool scalesToFit = false;
  TelemetryProperties pointerCoordinateSpace;  // merged in as they are
};

// "unknown" when absent or a side is not positive; else each side rounded to the step, "WxH".
std::string telemetrySizeBucket(std::optional<QSizeF> size, double step);
// "none" when absent or the step is not positive; else "x,y" rounded to the step.
std::string captureGeometryOriginBucket(std::optional<QPointF> point, double step);
std::string_view backingScaleBucket(double scale);
TelemetryProperties captureGeometryProperties(const CaptureGeometryInput& input);

// Sends one phase at most once per recording: "startup" and "visible_rect_latched" each have a
// flag; any other phase always goes. Analytics "capture_geometry_resolved", the crash scope
// context "capture_geometry" and a "recording.geometry" breadcrumb.
class CaptureGeometryReporter {
public:
  struct Sinks {
    std::function<void(std::string_view eventName, const TelemetryProperties& properties)> captureAnalyticsEvent;
    std::function<void(const TelemetryProperties& properties)> setCaptureGeometryContext;
    std::function<void(std::string_view category, std::string_view message, const TelemetryProperties& data)> addBreadcrumb;
    static Sinks shared();
  };
  explicit CaptureGeometryReporter(Sinks sinks = Sinks::shared()) : sinks_(std::move(sinks)) {}
  void reset() { didReportStartup_ = didReportVisible_ = false; }
  // False when the phase had already been reported.
  bool report(const CaptureGeometryInput& input);

private:
  Sinks sinks_;
  bool didReportStartup_ = false;
  bool didReportVisible_ = false;
};

}  // namespace qf

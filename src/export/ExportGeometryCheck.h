#pragma once
// The capture size an export measures pointer positions, the visible rectangle and zoom against:
// the size the cursor data recorded when it is usable, else the screen movie's own size; whether
// the movie is a uniform scaling of it; and the "export_geometry_checked" properties.
#include "model/Geometry.h"
#include "telemetry/TelemetryValue.h"

#include <cstdint>
#include <optional>
#include <string>

namespace qf {

struct ExportGeometryCheck {
  Size effectiveCaptureSize;
  std::string captureSizeSource;  // "recorded_metadata" or "asset_fallback"
  std::optional<Rect> visibleRect;  // absent whenever the movie's size had to stand in
  double widthScale = 1;
  double heightScale = 1;

  // A recorded size counts when both sides are finite and positive.
  static ExportGeometryCheck resolve(std::optional<Size> recordedCaptureSize, std::optional<Rect> recordedVisibleRect, Size naturalSize);

  bool isNonUniformScale() const;
  // The twelve properties of "export_geometry_checked" (and the "export_geometry" crash context).
  TelemetryProperties properties(Size naturalSize, const std::string& exportAttemptID, const std::optional<std::string>& recordingSessionID,
                                 const std::optional<std::string>& projectID, std::int64_t recordingAttempt,
                                 const std::optional<std::string>& recordingMode) const;

  // Megabytes (1,048,576 bytes) of the video alone at the target bit rate; audio is not counted.
  static double estimatedFileSizeMegabytes(double durationSeconds, double targetVideoBitrate);
  // The size warning starts above this many megabytes.
  static constexpr double kVeryLargeExportMegabytes = 5000.0;
};

}  // namespace qf

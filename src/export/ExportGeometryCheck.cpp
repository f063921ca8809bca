/*
 * Settles the size an export measures against, compares the movie's own size with it, and turns
 * the outcome into telemetry values. The check is filled by resolve; isNonUniformScale and
 * properties only read it, so resolve has to run first. Scales are stored unrounded and are
 * rounded only for the reported properties.
 */
#include "export/ExportGeometryCheck.h"

#include "telemetry/ProductAnalytics.h"

#include <cmath>

namespace qf {

namespace {

// A capture side that is zero, negative or NaN yields 0 instead of an infinite or meaningless
// quotient.
double scaleOf(double natural, double capture) { return capture > 0 ? natural / capture : 0; }

// Two decimals, halves away from zero; 0 when not finite.
double rounded(double value) { return std::isfinite(value) ? std::round(value * 100) / 100 : 0; }

std::string bucket(Size size) { return sizeBucketLabel(std::pair{size.width, size.height}, 100); }

}  // namespace

ExportGeometryCheck ExportGeometryCheck::resolve(std::optional<Size> recorded, std::optional<Rect> visible, Size natural) {
  ExportGeometryCheck check;
  const bool usable = recorded && std::isfinite(recorded->width) && std::isfinite(recorded->height) && recorded->width > 0 &&
                      recorded->height > 0;
  if (usable) {
    check.effectiveCaptureSize = *recorded;
    check.captureSizeSource = "recorded_metadata";
    // The rectangle is kept only together with the recorded size it belongs to.
    check.visibleRect = visible;
  } else {
    check.effectiveCaptureSize = natural;
    check.captureSizeSource = "asset_fallback";
  }
  check.widthScale = scaleOf(natural.width, check.effectiveCaptureSize.width);
  check.heightScale = scaleOf(natural.height, check.effectiveCaptureSize.height);
  return check;
}

// Compares the unrounded scales: 2.0 against 2.02 counts as non-uniform, 2.0 against 2.01 does
// not.
bool ExportGeometryCheck::isNonUniformScale() const { return std::abs(widthScale - heightScale) > 0.01; }

// Pass the natural size that resolve was given: it feeds only the asset bucket here, while the
// scales were fixed by resolve.
TelemetryProperties ExportGeometryCheck::properties(Size naturalSize, const std::string& exportAttemptID,
                                                    const std::optional<std::string>& recordingSessionID,
                                                    const std::optional<std::string>& projectID, std::int64_t recordingAttempt,
                                                    const std::optional<std::string>& recordingMode) const {
  auto orUnknown = [](const std::optional<std::string>& text) { return text ? *text : std::string("unknown"); };
  return {{"export_attempt_id", exportAttemptID},
          {"recording_session_id", orUnknown(recordingSessionID)},
          {"project_id", orUnknown(projectID)},
          {"recording_attempt", recordingAttempt},
          {"recording_mode", orUnknown(recordingMode)},
          {"capture_size_bucket", bucket(effectiveCaptureSize)},
          {"visible_rect_size_bucket", visibleRect ? bucket(visibleRect->size) : std::string("none")},
          {"capture_size_source", captureSizeSource},
          {"asset_size_bucket", bucket(naturalSize)},
          {"width_scale", rounded(widthScale)},
          {"height_scale", rounded(heightScale)},
          {"non_uniform_scale", isNonUniformScale()}};
}

double ExportGeometryCheck::estimatedFileSizeMegabytes(double durationSeconds, double targetVideoBitrate) {
  // The 0.125 turns bits into bytes: 60 s at 8,388,608 bit/s is 503,316,480 bits, or 62,914,560
  // bytes, which gives 60.
  return durationSeconds * targetVideoBitrate * 0.125 / 1'048'576;
}

}  // namespace qf

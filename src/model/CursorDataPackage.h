#pragma once
// The content of a recording's cursor data file ("cursor.json"): pointer samples, press times,
// exact pointer button events, keys, the capture geometry they refer to, how the timestamps were
// put on the media timeline and the pointer capture's health figures. Every timestamp is media
// time (seconds from the first recorded frame, pauses removed); positions are capture points from
// the captured region's top-left corner.
//
// Reading is lenient where old or damaged files must still open: a damaged typed extension
// (pointer events, capture status, timeline metadata) only loses those parts and makes the
// pointer events unusable; damaged keys or health figures only lose themselves.
#include "model/Geometry.h"
#include "model/InferredCursorType.h"
#include "model/KeyboardEvent.h"
#include "model/RecordedPointerEvent.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qf {

// One pointer sample. `inferredType` keeps whatever text the file held.
struct CursorDataPoint {
  double timestamp = 0;
  double x = 0;
  double y = 0;
  std::string inferredType = "unknown";
  std::optional<bool> isInsideCaptureRegion;
  std::optional<bool> isCaptureExcluded;

  CursorDataPoint() = default;
  CursorDataPoint(double timestamp, double x, double y, std::string inferredType, std::optional<bool> isInsideCaptureRegion = std::nullopt,
                  std::optional<bool> isCaptureExcluded = std::nullopt)
      : timestamp(timestamp), x(x), y(y), inferredType(std::move(inferredType)), isInsideCaptureRegion(isInsideCaptureRegion),
        isCaptureExcluded(isCaptureExcluded) {}
  CursorDataPoint(double timestamp, double x, double y, InferredCursorType type, std::optional<bool> isInsideCaptureRegion = std::nullopt,
                  std::optional<bool> isCaptureExcluded = std::nullopt)
      : CursorDataPoint(timestamp, x, y, std::string(toString(type)), isInsideCaptureRegion, isCaptureExcluded) {}

  // The kind named by `inferredType`; `unknown` for a name that builds no kind.
  InferredCursorType cursorType() const;
  // The flag when present; files written before it existed count non-negative positions inside.
  bool isInsideCapture() const;

  static Decoded<CursorDataPoint> decode(const Json& json);
  bool operator==(const CursorDataPoint&) const = default;
};

void to_json(Json& json, const CursorDataPoint& point);

struct CursorTimelineMetadata {
  // The host-to-media normalisation this build writes.
  static constexpr std::int64_t kCurrentNormalizationVersion = 1;

  std::int64_t normalizationVersion = kCurrentNormalizationVersion;
  std::optional<double> mediaOriginHostTimeSeconds;
  double totalPauseOffsetSeconds = 0;

  static Decoded<CursorTimelineMetadata> decode(const Json& json);
  bool operator==(const CursorTimelineMetadata&) const = default;
};

void to_json(Json& json, const CursorTimelineMetadata& metadata);

// Held by the capture engine while recording; not stored in the file.
struct CursorTimelinePauseSegment {
  double effectiveHostTimeSeconds = 0;     // the resume after a pause
  double cumulativePauseOffsetSeconds = 0;  // total paused time before it, never negative
  bool operator==(const CursorTimelinePauseSegment&) const = default;
};

// What cleaning a package for writing dropped: numbers that are not finite cannot be written to
// JSON, and one such number must not make the whole file unwritable.
struct CursorDataCleanup {
  std::size_t droppedSamples = 0;
  std::size_t droppedClickTimestamps = 0;
  std::size_t droppedPointerEvents = 0;
  std::size_t droppedKeyEvents = 0;
  std::size_t droppedOtherValues = 0;  // capture sizes, content rectangle, timeline figures, health figures
  std::size_t total() const { return droppedSamples + droppedClickTimestamps + droppedPointerEvents + droppedKeyEvents + droppedOtherValues; }
  bool operator==(const CursorDataCleanup&) const = default;
};

struct CursorDataPackage {
  static constexpr std::int64_t kCurrentSchemaVersion = 2;

  std::int64_t schemaVersion = kCurrentSchemaVersion;
  double originalCaptureWidth_points = 0;
  double originalCaptureHeight_points = 0;
  std::optional<Rect> visibleContentRectInCapture;
  std::vector<CursorDataPoint> events;
  std::optional<std::vector<double>> clickTimestamps;
  std::optional<std::vector<double>> insideClickTimestamps;
  std::optional<std::string> recordingMode;  // "display", "window" or "area"
  std::optional<std::vector<RecordedPointerEvent>> pointerEvents;
  std::optional<PointerEventCaptureStatus> pointerCaptureStatus;
  std::optional<CursorTimelineMetadata> timelineMetadata;
  // The recording's pointer health snapshot in its own JSON form, carried whole (its record
  // belongs to the recording health layer); always a JSON object when present.
  std::optional<Json> pointerHealth;
  bool typedExtensionWasDecodable = true;  // never written
  std::optional<std::vector<KeyboardEvent>> keyEvents;

  PointerEventCapability pointerEventCapability() const;

  static Decoded<CursorDataPackage> decode(const Json& json);

  // A copy without non-finite numbers: samples, press times, pointer and key events holding one
  // are dropped, an optional figure is left out, a capture size becomes 0, and a health figure is
  // removed from the snapshot. What was dropped is counted.
  CursorDataCleanup clean();

  bool operator==(const CursorDataPackage&) const = default;
};

// Writes the package as it is; clean it first when it may hold non-finite numbers.
void to_json(Json& json, const CursorDataPackage& package);

}  // namespace qf

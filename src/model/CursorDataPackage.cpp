/*
 * Converts a recording's cursor data between JSON and its record, judges how far its pointer
 * events can be relied on, and removes numbers JSON cannot hold. Decoding notes in
 * `typedExtensionWasDecodable` whether a typed part was damaged, and `pointerEventCapability`
 * later reads that flag together with the schema version, capture status and timeline version.
 * Before writing, `clean` changes the package in place and counts its removals; `to_json` does no
 * such check itself.
 */
#include "model/CursorDataPackage.h"

#include <algorithm>
#include <cmath>

namespace qf {

// Looked up on each call and never stored back, so an unrecognised name stays in `inferredType`
// and is written out unchanged.
InferredCursorType CursorDataPoint::cursorType() const {
  return fromString<InferredCursorType>(inferredType).value_or(InferredCursorType::unknown);
}

bool CursorDataPoint::isInsideCapture() const {
  // A stored flag wins even over a negative position. Without one, (0, 0) counts as inside and
  // (-1, 5) as outside; the right and bottom edges are not tested, since a sample does not know
  // the capture size.
  if (isInsideCaptureRegion) return *isInsideCaptureRegion;
  return x >= 0 && y >= 0;
}

Decoded<CursorDataPoint> CursorDataPoint::decode(const Json& json) {
  return decodeObject(json, [](const JsonObjectReader& reader) {
    return CursorDataPoint(reader.required<double>("timestamp"), reader.required<double>("x"), reader.required<double>("y"),
                           reader.required<std::string>("inferredType"), reader.optional<bool>("isInsideCaptureRegion"),
                           reader.optional<bool>("isCaptureExcluded"));
  });
}

void to_json(Json& json, const CursorDataPoint& point) {
  json = Json{{"timestamp", point.timestamp}, {"x", point.x}, {"y", point.y}, {"inferredType", point.inferredType}};
  // An absent flag gets no key, so reading the file back still tells "not recorded" from false.
  if (point.isInsideCaptureRegion) json["isInsideCaptureRegion"] = *point.isInsideCaptureRegion;
  if (point.isCaptureExcluded) json["isCaptureExcluded"] = *point.isCaptureExcluded;
}

Decoded<CursorTimelineMetadata> CursorTimelineMetadata::decode(const Json& json) {
  return decodeObject(json, [](const JsonObjectReader& reader) {
    return CursorTimelineMetadata{reader.required<std::int64_t>("normalizationVersion"), reader.optional<double>("mediaOriginHostTimeSeconds"),
                                  reader.required<double>("totalPauseOffsetSeconds")};
  });
}

void to_json(Json& json, const CursorTimelineMetadata& metadata) {
  json = Json{{"normalizationVersion", metadata.normalizationVersion}, {"totalPauseOffsetSeconds", metadata.totalPauseOffsetSeconds}};
  if (metadata.mediaOriginHostTimeSeconds) json["mediaOriginHostTimeSeconds"] = *metadata.mediaOriginHostTimeSeconds;
}

PointerEventCapability CursorDataPackage::pointerEventCapability() const {
  // Version 1 has no exact events to offer. The presence of either click list is enough, even an
  // empty one, because it shows that presses were being recorded.
  if (schemaVersion == 1)
    return clickTimestamps || insideClickTimestamps ? PointerEventCapability::timingOnly : PointerEventCapability::unavailable;
  // A schema newer than 2 may give the fields another meaning, so its pointer events are not used
  // even when they decode.
  if (schemaVersion != 2) return PointerEventCapability::unavailable;
  // The decodable flag matters most for damaged timeline metadata: it ends up empty, just like
  // metadata that was never there, and would otherwise pass the next check. An empty event list is
  // accepted, as it means that nothing was pressed.
  if (!typedExtensionWasDecodable || !pointerEvents || pointerCaptureStatus != PointerEventCaptureStatus::available)
    return PointerEventCapability::unavailable;
  // Missing metadata is accepted; only metadata with a different normalisation version rules the
  // events out.
  if (timelineMetadata && timelineMetadata->normalizationVersion != CursorTimelineMetadata::kCurrentNormalizationVersion)
    return PointerEventCapability::unavailable;
  return PointerEventCapability::exact;
}

Decoded<CursorDataPackage> CursorDataPackage::decode(const Json& json) {
  return decodeObject(json, [](const JsonObjectReader& reader) {
    // A new package starts at schema version 2, but a file without the key is read as version 1,
    // so the version must be set explicitly here.
    CursorDataPackage package;
    package.schemaVersion = reader.valueOr<std::int64_t>("schemaVersion", 1);
    package.originalCaptureWidth_points = reader.required<double>("originalCaptureWidth_points");
    package.originalCaptureHeight_points = reader.required<double>("originalCaptureHeight_points");
    package.visibleContentRectInCapture = reader.optional<Rect>("visibleContentRectInCapture");
    package.events = reader.required<std::vector<CursorDataPoint>>("events");
    package.clickTimestamps = reader.optional<std::vector<double>>("clickTimestamps");
    package.insideClickTimestamps = reader.optional<std::vector<double>>("insideClickTimestamps");
    package.recordingMode = reader.optional<std::string>("recordingMode");

    // The typed extension: a part that does not read is lost, and marks the pointer events unusable.
    auto typed = [&]<class T>(std::optional<T>& field, std::string_view key) {
      // An absent key is no damage, so it must return before the flag can be cleared.
      if (!reader.has(key)) return;
      field = reader.lenient<T>(key);
      // The flag is only ever cleared, so one damaged part keeps it false while the remaining
      // parts are still read.
      if (!field) package.typedExtensionWasDecodable = false;
    };
    typed(package.pointerEvents, "pointerEvents");
    typed(package.pointerCaptureStatus, "pointerCaptureStatus");
    typed(package.timelineMetadata, "timelineMetadata");

    package.keyEvents = reader.lenient<std::vector<KeyboardEvent>>("keyEvents");
    // Read leniently and kept raw, so only a shallow record is kept.
    if (const Json* health = reader.find("pointerHealth"); health && health->is_object() && jsonDepth(*health) <= kMaxRawRecordDepth)
      package.pointerHealth = *health;
    return package;
  });
}

namespace {

bool finite(double value) { return std::isfinite(value); }
bool finite(const Point& point) { return finite(point.x) && finite(point.y); }
bool finite(const Rect& rect) { return finite(rect.origin) && finite(rect.size.width) && finite(rect.size.height); }

template <class T, class Keep>
std::size_t keepWhere(std::vector<T>& values, Keep keep) {
  const auto before = values.size();
  // `keep` names what stays, hence the negation. The survivors keep their order, which matters for
  // lists in time order.
  std::erase_if(values, [&](const T& value) { return !keep(value); });
  return before - values.size();
}

// Removes every non-finite number from a JSON value; returns how many were removed.
std::size_t removeNonFiniteNumbers(Json& value) {
  std::size_t removed = 0;
  if (value.is_object()) {
    for (auto it = value.begin(); it != value.end();) {
      // Only floating-point values can be non-finite, so integers skip the test.
      if (it->is_number_float() && !std::isfinite(it->get<double>())) {
        // Erasing returns the iterator to the next member, so this branch must not advance it
        // again.
        it = value.erase(it);
        ++removed;
      } else {
        // Containers are searched at every depth, and one left empty stays in place. The recursion
        // is as deep as the value, which decoding limits for health records.
        removed += removeNonFiniteNumbers(*it);
        ++it;
      }
    }
  } else if (value.is_array()) {
    for (std::size_t i = 0; i < value.size();) {
      if (value[i].is_number_float() && !std::isfinite(value[i].get<double>())) {
        // The following element moves into slot `i`, so the index stays. With [1, NaN, NaN, 2],
        // index 1 is erased twice, giving [1, 2] and a count of 2.
        value.erase(i);
        ++removed;
      } else {
        removed += removeNonFiniteNumbers(value[i]);
        ++i;
      }
    }
  }
  return removed;
}

}  // namespace

// Each value that gets removed or replaced is counted once, so calling this again on the same
// package returns all zeros.
CursorDataCleanup CursorDataPackage::clean() {
  CursorDataCleanup cleanup;
  for (double* size : {&originalCaptureWidth_points, &originalCaptureHeight_points}) {
    // The sizes are required keys when reading, so they become 0 instead of being left out.
    if (!finite(*size)) {
      *size = 0;
      ++cleanup.droppedOtherValues;
    }
  }
  // One bad coordinate makes the whole rectangle meaningless, so it goes as a unit and counts as
  // one value.
  if (visibleContentRectInCapture && !finite(*visibleContentRectInCapture)) {
    visibleContentRectInCapture.reset();
    ++cleanup.droppedOtherValues;
  }
  // A sample is dropped whole, since a position without a time, or a time without a position,
  // cannot be placed.
  cleanup.droppedSamples = keepWhere(events, [](const CursorDataPoint& p) { return finite(p.timestamp) && finite(p.x) && finite(p.y); });
  // Both click lists share one counter, hence the addition.
  for (auto* times : {&clickTimestamps, &insideClickTimestamps})
    if (*times) cleanup.droppedClickTimestamps += keepWhere(**times, [](double t) { return finite(t); });
  if (pointerEvents)
    cleanup.droppedPointerEvents =
        keepWhere(*pointerEvents, [](const RecordedPointerEvent& e) { return finite(e.timestamp) && finite(e.locationInCapture); });
  if (keyEvents) cleanup.droppedKeyEvents = keepWhere(*keyEvents, [](const KeyboardEvent& e) { return finite(e.timestamp); });
  if (timelineMetadata) {
    // The origin is optional and can be left out, while the pause total is required and becomes 0.
    // The metadata itself remains, so its version still counts towards the capability.
    if (timelineMetadata->mediaOriginHostTimeSeconds && !finite(*timelineMetadata->mediaOriginHostTimeSeconds)) {
      timelineMetadata->mediaOriginHostTimeSeconds.reset();
      ++cleanup.droppedOtherValues;
    }
    if (!finite(timelineMetadata->totalPauseOffsetSeconds)) {
      timelineMetadata->totalPauseOffsetSeconds = 0;
      ++cleanup.droppedOtherValues;
    }
  }
  if (pointerHealth) cleanup.droppedOtherValues += removeNonFiniteNumbers(*pointerHealth);
  return cleanup;
}

void to_json(Json& json, const CursorDataPackage& package) {
  // These keys are written even when the event list is empty, because decoding fails without the
  // sizes or the events.
  json = Json{{"schemaVersion", package.schemaVersion},
              {"originalCaptureWidth_points", package.originalCaptureWidth_points},
              {"originalCaptureHeight_points", package.originalCaptureHeight_points},
              {"events", package.events}};
  // From here on an empty optional writes no key at all, and an empty list is still written as a
  // list. That difference decides the capability after reading back.
  if (package.visibleContentRectInCapture) json["visibleContentRectInCapture"] = *package.visibleContentRectInCapture;
  if (package.clickTimestamps) json["clickTimestamps"] = *package.clickTimestamps;
  if (package.insideClickTimestamps) json["insideClickTimestamps"] = *package.insideClickTimestamps;
  if (package.recordingMode) json["recordingMode"] = *package.recordingMode;
  if (package.pointerEvents) json["pointerEvents"] = *package.pointerEvents;
  if (package.pointerCaptureStatus) json["pointerCaptureStatus"] = toString(*package.pointerCaptureStatus);
  if (package.timelineMetadata) json["timelineMetadata"] = *package.timelineMetadata;
  if (package.keyEvents) json["keyEvents"] = *package.keyEvents;
  if (package.pointerHealth) json["pointerHealth"] = *package.pointerHealth;
}

}  // namespace qf

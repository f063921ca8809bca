/*
 * Converts a pointer event to and from a JSON object that uses the same nine keys in both
 * directions. Seven are read as required; the other two are optional and are left out on writing
 * when the event holds no value.
 */
#include "model/RecordedPointerEvent.h"

namespace qf {

Decoded<RecordedPointerEvent> RecordedPointerEvent::decode(const Json& json) {
  return decodeObject(json, [](const JsonObjectReader& reader) {
    // These values fill the struct by position, so they must stay in the order its fields are
    // declared.
    return RecordedPointerEvent{reader.required<std::uint64_t>("sequence"),
                                reader.required<double>("timestamp"),
                                reader.required<RecordedPointerEventPhase>("phase"),
                                reader.required<std::int64_t>("buttonNumber"),
                                reader.required<std::int64_t>("clickCount"),
                                reader.required<Point>("locationInCapture"),
                                reader.required<bool>("isInsideCaptureRegion"),
                                reader.optional<bool>("isCaptureExcluded"),
                                reader.optional<RecordedPointerEventCancellationReason>("cancellationReason")};
  });
}

void to_json(Json& json, const RecordedPointerEvent& event) {
  json = Json{{"sequence", event.sequence},
              {"timestamp", event.timestamp},
              {"phase", toString(event.phase)},
              {"buttonNumber", event.buttonNumber},
              {"clickCount", event.clickCount},
              {"locationInCapture", event.locationInCapture},
              {"isInsideCaptureRegion", event.isInsideCaptureRegion}};
  // Tests whether a value is held, not what it is, so a held false is still written.
  if (event.isCaptureExcluded) json["isCaptureExcluded"] = *event.isCaptureExcluded;
  if (event.cancellationReason) json["cancellationReason"] = toString(*event.cancellationReason);
}

}  // namespace qf

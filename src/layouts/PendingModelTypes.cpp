/*
 * Converts CameraSettings to and from a JSON object, with the two enum fields stored as their
 * EnumText strings; the writer and the decoder must name the same seven keys.
 */
#include "layouts/PendingModelTypes.h"

namespace qf {

void to_json(Json& json, const CameraSettings& s) {
  json = Json{{"isEnabled", s.isEnabled},
              {"alignment", toString(s.alignment)},
              {"paddingPercent", s.paddingPercent},
              {"sizePercent", s.sizePercent},
              {"roundnessPercent", s.roundnessPercent},
              {"isFlippedHorizontally", s.isFlippedHorizontally},
              {"aspectRatio", toString(s.aspectRatio)}};
}

// Every key is read as required, so none falls back to the defaults in CameraSettings; number
// ranges are not checked here.
Decoded<CameraSettings> JsonDecoder<CameraSettings>::decode(const Json& json) {
  return decodeObject(json, [](const JsonObjectReader& r) {
    CameraSettings s;
    s.isEnabled = r.required<bool>("isEnabled");
    s.alignment = r.required<AlignmentPosition>("alignment");
    s.paddingPercent = r.required<double>("paddingPercent");
    s.sizePercent = r.required<double>("sizePercent");
    s.roundnessPercent = r.required<double>("roundnessPercent");
    s.isFlippedHorizontally = r.required<bool>("isFlippedHorizontally");
    s.aspectRatio = r.required<CameraAspectRatio>("aspectRatio");
    return s;
  });
}

}  // namespace qf

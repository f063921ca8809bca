/*
 * Writes a device event to JSON and reads it back. The four identifying keys are required in both
 * directions, while the measurements are optional, so an absent one leaves no key and its absence
 * survives a round trip.
 */
#include "model/AudioDeviceEventSummary.h"

#include "model/OrUnknown.h"

namespace qf {

void to_json(Json& json, const AudioDeviceEventSummary& s) {
  json = Json::object();
  json["sequence"] = s.sequence;
  json["kind"] = s.kind;
  json["mediaClass"] = s.mediaClass;
  json["transportClass"] = s.transportClass;
  // Tests whether the optional holds a value, not the value itself, so a selectedMicrophoneMatch
  // of false or an age of 0 is still written.
  const auto put = [&](const char* key, const auto& value) {
    if (value) json[key] = *value;
  };
  put("recordingRelativeTimeSeconds", s.recordingRelativeTimeSeconds);
  put("selectedMicrophoneMatch", s.selectedMicrophoneMatch);
  put("microphoneCallbackAgeSeconds", s.microphoneCallbackAgeSeconds);
  put("screenCallbackAgeSeconds", s.screenCallbackAgeSeconds);
  put("systemAudioCallbackAgeSeconds", s.systemAudioCallbackAgeSeconds);
}

Decoded<AudioDeviceEventSummary> AudioDeviceEventSummary::decode(const Json& json) {
  return decodeObject(json, [](const JsonObjectReader& r) {
    AudioDeviceEventSummary s;
    s.sequence = r.required<std::int64_t>("sequence");
    // OrUnknown makes an unrecognised text acceptable, but the key itself must still be present.
    // The wrapper is needed only for reading, so just its value is kept.
    s.kind = r.required<OrUnknown<Kind>>("kind").value;
    s.mediaClass = r.required<OrUnknown<MediaClass>>("mediaClass").value;
    s.transportClass = r.required<OrUnknown<TransportClass>>("transportClass").value;
    s.recordingRelativeTimeSeconds = r.optional<double>("recordingRelativeTimeSeconds");
    s.selectedMicrophoneMatch = r.optional<bool>("selectedMicrophoneMatch");
    s.microphoneCallbackAgeSeconds = r.optional<double>("microphoneCallbackAgeSeconds");
    s.screenCallbackAgeSeconds = r.optional<double>("screenCallbackAgeSeconds");
    s.systemAudioCallbackAgeSeconds = r.optional<double>("systemAudioCallbackAgeSeconds");
    return s;
  });
}

}  // namespace qf

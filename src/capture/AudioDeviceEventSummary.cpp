/*
 * Turns one audio device event into JSON and back. Both directions spell out the same nine keys,
 * so a key renamed or added in one must change in the other. The first four are written
 * unconditionally and demanded on reading; the other five may be absent.
 */
#include "capture/AudioDeviceEventSummary.h"

namespace qf {

void to_json(Json& json, const AudioDeviceEventSummary& s) {
  json = Json::object();
  json["sequence"] = s.sequence;
  json["kind"] = s.kind;
  json["mediaClass"] = s.mediaClass;
  json["transportClass"] = s.transportClass;
  // Tests whether the optional holds a value, not the value itself: a selectedMicrophoneMatch of
  // false is still written, and only an empty optional leaves its key out.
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
    s.kind = r.required<Kind>("kind");
    s.mediaClass = r.required<MediaClass>("mediaClass");
    s.transportClass = r.required<TransportClass>("transportClass");
    s.recordingRelativeTimeSeconds = r.optional<double>("recordingRelativeTimeSeconds");
    s.selectedMicrophoneMatch = r.optional<bool>("selectedMicrophoneMatch");
    s.microphoneCallbackAgeSeconds = r.optional<double>("microphoneCallbackAgeSeconds");
    s.screenCallbackAgeSeconds = r.optional<double>("screenCallbackAgeSeconds");
    s.systemAudioCallbackAgeSeconds = r.optional<double>("systemAudioCallbackAgeSeconds");
    return s;
  });
}

}  // namespace qf

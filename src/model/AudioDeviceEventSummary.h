#pragma once
// One capture-device event of a recording as its audio health record keeps it (the record's
// `DeviceEventSummary`): the logger's running number, what happened to which kind of device,
// and where the recording and its three capture lanes stood at that moment. Times are recording
// seconds without paused time, rounded to tenths. JSON keys are the field names; absent values
// are left out; a kind or class text this version does not know reads as unknown.
#include "model/EnumText.h"
#include "model/JsonCoding.h"

#include <cstdint>
#include <optional>

namespace qf {

struct AudioDeviceEventSummary {
  enum class Kind { connected, disconnected, unknown };
  enum class MediaClass { audio, video, muxed, unknown };
  enum class TransportClass { builtIn, external, continuity, virtualDevice, aggregate, unknown };

  std::int64_t sequence = 0;
  Kind kind = Kind::unknown;
  MediaClass mediaClass = MediaClass::unknown;
  TransportClass transportClass = TransportClass::unknown;
  std::optional<double> recordingRelativeTimeSeconds;
  std::optional<bool> selectedMicrophoneMatch;
  std::optional<double> microphoneCallbackAgeSeconds;
  std::optional<double> screenCallbackAgeSeconds;
  std::optional<double> systemAudioCallbackAgeSeconds;

  static Decoded<AudioDeviceEventSummary> decode(const Json& json);
  bool operator==(const AudioDeviceEventSummary&) const = default;
};

void to_json(Json& json, const AudioDeviceEventSummary& summary);

template <>
struct EnumText<AudioDeviceEventSummary::Kind> {
  using E = AudioDeviceEventSummary::Kind;
  static constexpr std::array cases{std::pair{E::connected, std::string_view("connected")},
                                    std::pair{E::disconnected, std::string_view("disconnected")},
                                    std::pair{E::unknown, std::string_view("unknown")}};
};
template <>
struct EnumText<AudioDeviceEventSummary::MediaClass> {
  using E = AudioDeviceEventSummary::MediaClass;
  static constexpr std::array cases{
      std::pair{E::audio, std::string_view("audio")}, std::pair{E::video, std::string_view("video")},
      std::pair{E::muxed, std::string_view("muxed")}, std::pair{E::unknown, std::string_view("unknown")}};
};
template <>
struct EnumText<AudioDeviceEventSummary::TransportClass> {
  using E = AudioDeviceEventSummary::TransportClass;
  static constexpr std::array cases{std::pair{E::builtIn, std::string_view("built_in")},
                                    std::pair{E::external, std::string_view("external")},
                                    std::pair{E::continuity, std::string_view("continuity")},
                                    std::pair{E::virtualDevice, std::string_view("virtual")},
                                    std::pair{E::aggregate, std::string_view("aggregate")},
                                    std::pair{E::unknown, std::string_view("unknown")}};
};

}  // namespace qf

#pragma once
// The microphone route of a recording as its audio health names it: recorded with the screen
// stream into the movie, into a separate microphone file beside it, both, or not at all. The
// active-recording marker stores it as "recordingRoute" and the stop reports send it, so its
// texts stay as they stand, including the older names of the screen-stream route.
#include "model/EnumText.h"

namespace qf {

enum class RecordingAudioRoute {
  screenStream,
  fallbackMicrophoneSidecar,
  screenStreamWithFallbackSidecar,
  noMicrophone,
  unknown
};

template <>
struct EnumText<RecordingAudioRoute> {
  using E = RecordingAudioRoute;
  static constexpr std::array cases{
      std::pair{E::screenStream, std::string_view("screen_capture_kit")},
      std::pair{E::fallbackMicrophoneSidecar, std::string_view("fallback_microphone_sidecar")},
      std::pair{E::screenStreamWithFallbackSidecar, std::string_view("screen_capture_kit_with_fallback_sidecar")},
      std::pair{E::noMicrophone, std::string_view("no_microphone")},
      std::pair{E::unknown, std::string_view("unknown")}};
};

}  // namespace qf

#pragma once
// The part an audio track of a recording plays: the system's sound or the microphone.

namespace qf {

enum class AudioTrackRole { system, microphone, unknown };

}  // namespace qf

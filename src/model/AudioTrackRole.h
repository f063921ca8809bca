#pragma once
// The part an audio track of a recording plays. Shared by the recorder's track mapping and the
// editor's audio state, which both name it.
namespace qf {

enum class AudioTrackRole { system, microphone, unknown };

}  // namespace qf

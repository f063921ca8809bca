/*
 * Looks up and exchanges the roles assigned to the editor's audio tracks.
 */
#include "project/EditorAudioState.h"

namespace qf {

std::optional<std::int32_t> EditorAudioState::trackID(AudioTrackRole role) const {
  for (const auto& [id, trackRole] : roleByTrackID)
    if (trackRole == role) return id;
  return std::nullopt;
}

void EditorAudioState::swapRoles() {
  for (auto& [id, role] : roleByTrackID) {
    // The else keeps a role just changed here from being changed straight back.
    if (role == AudioTrackRole::system) role = AudioTrackRole::microphone;
    else if (role == AudioTrackRole::microphone) role = AudioTrackRole::system;
  }
}

}  // namespace qf

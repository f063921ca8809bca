/*
 * Turns a wanted camera and the list of connected ones into a selection and a reason that can be
 * logged. At most one wanted ID is chosen, then looked up by exact match. The name functions end
 * in a default return for a value outside their switch.
 */
#include "capture/CameraPreferencePolicy.h"

#include <algorithm>

namespace qf::CameraPreferencePolicy {

std::string_view toString(DiscoveryReason reason) {
  switch (reason) {
    case DiscoveryReason::preservedPreference: return "preservedPreference";
    case DiscoveryReason::preferredDeviceUnavailable: return "preferredDeviceUnavailable";
    case DiscoveryReason::noPreference: return "noPreference";
  }
  return "noPreference";
}

std::string_view toString(ReleaseReason reason) {
  switch (reason) {
    case ReleaseReason::recordingFinished: return "recordingFinished";
    case ReleaseReason::recordingDiscarded: return "recordingDiscarded";
    case ReleaseReason::recordingStartFailed: return "recordingStartFailed";
    case ReleaseReason::previewEnded: return "previewEnded";
    case ReleaseReason::editorOrBackground: return "editorOrBackground";
  }
  return "previewEnded";
}

Resolution resolve(const std::vector<std::string>& cameraIDs, const std::optional<std::string>& previousSelection,
                   const std::optional<std::string>& preference) {
  std::optional<std::string> candidate;
  // An empty string counts as no wish. A non-empty preference hides the previous selection even
  // when its camera is absent: with cameras {"b"}, previous "b" and preference "a", nothing is
  // selected and "a" is kept as preferenceID.
  if (preference && !preference->empty()) candidate = preference;
  else if (previousSelection && !previousSelection->empty()) candidate = previousSelection;
  if (!candidate) return {std::nullopt, std::nullopt, DiscoveryReason::noPreference};
  if (std::find(cameraIDs.begin(), cameraIDs.end(), *candidate) != cameraIDs.end())
    return {candidate, candidate, DiscoveryReason::preservedPreference};
  return {std::nullopt, candidate, DiscoveryReason::preferredDeviceUnavailable};
}

}  // namespace qf::CameraPreferencePolicy

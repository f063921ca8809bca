#pragma once
// The camera choice rule: a camera is only ever selected because it is wanted (the user's
// preference, else the camera selected before); it is never picked on its own. Pure functions.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qf::CameraPreferencePolicy {

enum class DiscoveryReason { preservedPreference, preferredDeviceUnavailable, noPreference };
// Why the recording controller lets the camera go.
enum class ReleaseReason { recordingFinished, recordingDiscarded, recordingStartFailed, previewEnded, editorOrBackground };
std::string_view toString(DiscoveryReason reason);  // the case name
std::string_view toString(ReleaseReason reason);

struct Resolution {
  std::optional<std::string> selectedID;
  std::optional<std::string> preferenceID;
  DiscoveryReason reason = DiscoveryReason::noPreference;
  bool operator==(const Resolution&) const = default;
};

Resolution resolve(const std::vector<std::string>& cameraIDs, const std::optional<std::string>& previousSelection,
                   const std::optional<std::string>& preference);

}  // namespace qf::CameraPreferencePolicy

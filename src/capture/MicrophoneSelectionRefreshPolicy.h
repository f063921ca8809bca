#pragma once
// The rules that pick a microphone from the devices present: the user's explicit choice, else the
// system's default input, else the first device (explicit-preference mode); or a preference kept
// for the session only (session-preference mode). Pure functions; empty identifiers count as none.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qf {

namespace MicrophoneSelectionRefreshPolicy {

enum class Reason {
  preservedPreference,
  preferredDeviceUnavailable,
  adoptedSystemDefault,
  adoptedInitialDefault,
  explicitPreference,
  explicitUnavailableUsedSystemDefault,
  explicitUnavailableUsedEnumerationFallback,
  noAvailableDevice,
};
std::string_view toString(Reason reason);  // the case name

struct Resolution {
  std::optional<std::string> selectedID;
  std::optional<std::string> preferenceID;
  Reason reason = Reason::noAvailableDevice;
  bool operator==(const Resolution&) const = default;
};

Resolution resolve(const std::vector<std::string>& availableIDs, const std::optional<std::string>& explicitPreference,
                   const std::optional<std::string>& systemDefaultID);
Resolution resolveSessionPreference(const std::vector<std::string>& availableIDs,
                                    const std::optional<std::string>& previousSelection,
                                    const std::optional<std::string>& sessionPreference);

}  // namespace MicrophoneSelectionRefreshPolicy

}  // namespace qf

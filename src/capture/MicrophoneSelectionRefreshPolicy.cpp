/*
 * Picks a microphone identifier from the list of present devices and reports why it was picked.
 * Both rules first turn empty identifiers into none, then try their candidates in order and return
 * at the first match. The result keeps the selected device apart from the preference, so a missing
 * preferred device can be remembered while another one, or none, is selected.
 */
#include "capture/MicrophoneSelectionRefreshPolicy.h"

#include <algorithm>

namespace qf::MicrophoneSelectionRefreshPolicy {

namespace {

std::optional<std::string> nonEmpty(const std::optional<std::string>& id) {
  return id && !id->empty() ? id : std::nullopt;
}

// The list itself may hold empty strings; the guard keeps an empty identifier from matching one of
// them.
bool contains(const std::vector<std::string>& ids, const std::string& id) {
  return !id.empty() && std::find(ids.begin(), ids.end(), id) != ids.end();
}

// Takes the list order as given: {"", "a", "b"} yields "a".
std::optional<std::string> firstNonEmpty(const std::vector<std::string>& ids) {
  auto found = std::find_if(ids.begin(), ids.end(), [](const auto& id) { return !id.empty(); });
  return found == ids.end() ? std::nullopt : std::optional(*found);
}

}  // namespace

std::string_view toString(Reason reason) {
  switch (reason) {
    case Reason::preservedPreference: return "preservedPreference";
    case Reason::preferredDeviceUnavailable: return "preferredDeviceUnavailable";
    case Reason::adoptedSystemDefault: return "adoptedSystemDefault";
    case Reason::adoptedInitialDefault: return "adoptedInitialDefault";
    case Reason::explicitPreference: return "explicitPreference";
    case Reason::explicitUnavailableUsedSystemDefault: return "explicitUnavailableUsedSystemDefault";
    case Reason::explicitUnavailableUsedEnumerationFallback: return "explicitUnavailableUsedEnumerationFallback";
    case Reason::noAvailableDevice: return "noAvailableDevice";
  }
  // Reached only by a value outside the enumeration; the switch covers the named cases.
  return "noAvailableDevice";
}

// The preference is returned even when its device is missing: with {"a", "b"}, preference "x" and
// default "a", the result selects "a" and keeps "x". Without a preference, the fallback device is
// not stored as one.
Resolution resolve(const std::vector<std::string>& availableIDs, const std::optional<std::string>& explicitPreference,
                   const std::optional<std::string>& systemDefaultID) {
  const auto preference = nonEmpty(explicitPreference);
  const auto systemDefault = nonEmpty(systemDefaultID);
  if (preference && contains(availableIDs, *preference)) return {preference, preference, Reason::explicitPreference};
  if (systemDefault && contains(availableIDs, *systemDefault))
    return {systemDefault, preference,
            preference ? Reason::explicitUnavailableUsedSystemDefault : Reason::adoptedSystemDefault};
  if (auto first = firstNonEmpty(availableIDs))
    return {first, preference,
            preference ? Reason::explicitUnavailableUsedEnumerationFallback : Reason::adoptedInitialDefault};
  return {std::nullopt, preference, Reason::noAvailableDevice};
}

// Unlike `resolve`, a missing candidate selects nothing instead of falling back to another device.
Resolution resolveSessionPreference(const std::vector<std::string>& availableIDs,
                                    const std::optional<std::string>& previousSelection,
                                    const std::optional<std::string>& sessionPreference) {
  // The previous selection counts only without a session preference; it is not a second try when
  // that device is missing.
  const auto candidate = nonEmpty(sessionPreference) ? nonEmpty(sessionPreference) : nonEmpty(previousSelection);
  if (candidate) {
    if (contains(availableIDs, *candidate)) return {candidate, candidate, Reason::preservedPreference};
    return {std::nullopt, candidate, Reason::preferredDeviceUnavailable};
  }
  // Here the first device also becomes the preference, so passing it back in keeps it selected.
  if (auto first = firstNonEmpty(availableIDs)) return {first, first, Reason::adoptedInitialDefault};
  return {std::nullopt, std::nullopt, Reason::noAvailableDevice};
}

}  // namespace qf::MicrophoneSelectionRefreshPolicy

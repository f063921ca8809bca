/*
 * Gives each permission state its fixed text and lists the states for callers that go through them
 * all.
 */
#include "model/PermissionStatus.h"

namespace qf {

std::string_view toString(PermissionStatus status) {
  switch (status) {
    case PermissionStatus::granted: return "granted";
    case PermissionStatus::denied: return "denied";
    case PermissionStatus::unavailable: return "unavailable";
    case PermissionStatus::notDetermined: return "notDetermined";
  }
  // Reached only by a value outside the enumeration, which then reads as undetermined.
  return "notDetermined";
}

const std::vector<PermissionStatus>& allPermissionStatuses() {
  // Built on the first call and shared afterwards, so the returned reference stays valid.
  static const std::vector<PermissionStatus> all = {PermissionStatus::granted, PermissionStatus::denied,
                                                    PermissionStatus::unavailable, PermissionStatus::notDetermined};
  return all;
}

}  // namespace qf

#pragma once
// The Permissions tab's rows and what each shows for a status. On X11 nothing is asked of the
// system: screen capture and pointer shapes come with the session, the devices with their
// drivers, so the action for a missing permission is the help that says how to fix it.
#include "model/PermissionStatus.h"
#include "settings/SettingsServices.h"

#include <string>
#include <vector>

namespace qf {

struct SettingsPermissionRequirement {
  PermissionType type;
  std::string name;
  std::string description;
  std::string iconName;  // a freedesktop icon name
  bool isRequired = false;
};

struct PermissionsSettingsModel {
  enum class StatusControl { granted, howToFix, grantAccess };

  static const std::vector<SettingsPermissionRequirement>& requirements();
  static StatusControl statusControl(PermissionStatus status);
  static std::string heading();  // "Manage app permissions"
  static std::string note();
  static std::string badge(const SettingsPermissionRequirement& requirement);  // "Required", "Optional"
  static std::string grantedText();                                            // "Granted"
  static std::string howToFixTitle();                                          // "How to Fix…"
  static std::string grantAccessTitle();                                       // "Grant Access"
};

}  // namespace qf

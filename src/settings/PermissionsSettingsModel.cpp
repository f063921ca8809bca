/*
 * Supplies the fixed rows and wording of the permission list and maps a status to the kind of
 * control a row shows. It keeps no live status: the tab passes one in and gets an enum value back.
 * The order of the rows here is their order on the page, and the tab pairs its status holders with
 * them by index.
 */
#include "settings/PermissionsSettingsModel.h"

namespace qf {

const std::vector<SettingsPermissionRequirement>& PermissionsSettingsModel::requirements() {
  // Built on the first call and handed out by reference, so the constructor and later refreshes
  // index the same unchanging list.
  static const std::vector<SettingsPermissionRequirement> rows{
      {PermissionType::screenRecording, "Screen Recording",
       "Essential for capturing the screen content for your video recordings.", "video-display", true},
      {PermissionType::accessibility, "Accessibility",
       "Essential for detecting cursor style changes for a high-fidelity recording.", "input-mouse", true},
      {PermissionType::microphone, "Microphone", "Optional. Used only when microphone recording is enabled.",
       "audio-input-microphone", false},
      {PermissionType::camera, "Camera", "Optional. Used only when camera recording is enabled.", "camera-web", false},
  };
  return rows;
}

PermissionsSettingsModel::StatusControl PermissionsSettingsModel::statusControl(PermissionStatus status) {
  switch (status) {
    case PermissionStatus::granted: return StatusControl::granted;
    case PermissionStatus::denied:
    // A device that is not there gets the same help as a refusal; notDetermined alone leads to a
    // request.
    case PermissionStatus::unavailable: return StatusControl::howToFix;
    case PermissionStatus::notDetermined: return StatusControl::grantAccess;
  }
  // Catches a value that no case names: the row then offers help.
  return StatusControl::howToFix;
}

std::string PermissionsSettingsModel::heading() { return "Manage app permissions"; }

std::string PermissionsSettingsModel::note() {
  return "Screen capture and pointer tracking come with your X11 session. Camera and Microphone are optional.";
}

std::string PermissionsSettingsModel::badge(const SettingsPermissionRequirement& requirement) {
  return requirement.isRequired ? "Required" : "Optional";
}

std::string PermissionsSettingsModel::grantedText() { return "Granted"; }
std::string PermissionsSettingsModel::howToFixTitle() { return "How to Fix\u2026"; }
std::string PermissionsSettingsModel::grantAccessTitle() { return "Grant Access"; }

}  // namespace qf

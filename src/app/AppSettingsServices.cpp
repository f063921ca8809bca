/*
 * Answers the settings window by passing its questions to the permission coordinator, two optional
 * callbacks and the bundle. The coordinator is held through a guarded pointer and tested on each
 * use, so its destruction turns later calls into a neutral answer or no action. Its status changes
 * are relayed as this object's own signal, the cue to read the statuses again.
 */
#include "app/AppSettingsServices.h"

#include "app/AppPermissionCoordinator.h"
#include "telemetry/SystemFacts.h"

namespace qf {

AppSettingsServices::AppSettingsServices(AppPermissionCoordinator* coordinator, Actions actions, Bundle bundle,
                                         QObject* parent)
    : SettingsServices(parent), coordinator_(coordinator), actions_(std::move(actions)), bundle_(std::move(bundle)) {
  if (coordinator_) connect(coordinator_, &AppPermissionCoordinator::statusesChanged, this, &SettingsServices::changed);
}

PermissionStatus AppSettingsServices::permissionStatus(PermissionType type) const {
  if (!coordinator_) return PermissionStatus::notDetermined;
  switch (type) {
    case PermissionType::screenRecording: return coordinator_->screenRecordingStatus();
    case PermissionType::accessibility: return coordinator_->accessibilityStatus();
    case PermissionType::microphone: return coordinator_->microphoneStatus();
    case PermissionType::camera: return coordinator_->cameraStatus();
  }
  // Reached only for a value outside the enumerators above. Leaving out a default case lets the
  // compiler warn when a new permission type is not handled.
  return PermissionStatus::notDetermined;
}

void AppSettingsServices::checkAllPermissions() {
  if (coordinator_) coordinator_->checkAllPermissions();
}

void AppSettingsServices::requestPermission(PermissionType type) {
  if (!coordinator_) return;
  // Nothing is returned to the caller; a later status has to be read through permissionStatus.
  switch (type) {
    case PermissionType::screenRecording: coordinator_->requestScreenRecording(); break;
    case PermissionType::accessibility: coordinator_->requestAccessibility(); break;
    case PermissionType::microphone: coordinator_->requestMicrophoneAccess(); break;
    case PermissionType::camera: coordinator_->requestCameraAccess(); break;
  }
}

void AppSettingsServices::showPermissionHelp(const std::string& name) {
  if (coordinator_) coordinator_->openSystemSettings(name);
}

void AppSettingsServices::presentIssueReport() {
  // Calling an empty std::function throws, so an action that was not supplied is skipped.
  if (actions_.presentIssueReport) actions_.presentIssueReport();
}

void AppSettingsServices::exportDiagnostics() {
  if (actions_.exportDiagnostics) actions_.exportDiagnostics();
}

std::optional<std::string> AppSettingsServices::shortVersion() const {
  return bundle_.string("applicationVersion");
}

// Uses the bundle given at construction, so a caller can supply one other than the main bundle.
std::optional<std::string> AppSettingsServices::buildVersion() const { return appBuildVersionString(bundle_); }

std::string AppSettingsServices::systemDescription() const {
  const auto version = SystemFacts::operatingSystemVersion();
  // The parts are printed as plain integers without padding: major 24 and minor 4 give 24.4, not
  // 24.04.
  return SystemFacts::operatingSystemName() + " " + std::to_string(version.major) + "." + std::to_string(version.minor);
}

}  // namespace qf

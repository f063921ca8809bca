/*
 * Answers the recorder's questions from a set of borrowed parts and a few stored values. A part
 * may be null, and the methods then give a fallback or do nothing, so a host works with only some
 * parts supplied. Changes of project or window role are stored first and signalled afterwards, so
 * a receiver that reads back finds the new state. Device and permission answers are read anew at
 * each call.
 */
#include "app/AppRecordingHost.h"

#include "app/AppCameraPreview.h"
#include "app/RemoteKillSwitch.h"
#include "app/ScreenGeometry.h"
#include "capture/DeviceManager.h"
#include "recording/RecordingStopContexts.h"

#include <algorithm>

namespace qf {
namespace {

// For example, notDetermined with one microphone stays notDetermined and can lead to a request,
// while notDetermined with none becomes authorized. A denial stands whether or not a device
// exists.
RecordingInputAuthorization authorizationOf(PermissionStatus status, bool anyDevice) {
  switch (status) {
    case PermissionStatus::granted: return RecordingInputAuthorization::authorized;
    case PermissionStatus::denied: return RecordingInputAuthorization::denied;
    // Without any device there is nothing to grant access to: the preflight reports the device
    // as unavailable instead of asking for a permission the session cannot give.
    case PermissionStatus::notDetermined:
      return anyDevice ? RecordingInputAuthorization::notDetermined : RecordingInputAuthorization::authorized;
    // An unavailable status lets the recording go on whatever the device count.
    case PermissionStatus::unavailable: return RecordingInputAuthorization::authorized;
  }
  // Reached only by a value outside the enumerators above; it counts as undecided, not as granted.
  return RecordingInputAuthorization::notDetermined;
}

}  // namespace

// The pointers in Parts are copied, not owned, so what they point to must outlive the host.
AppRecordingHost::AppRecordingHost(Parts parts, QObject* parent) : QObject(parent), parts_(parts) {}

void AppRecordingHost::setCurrentPreviewTarget(std::optional<AppStateTarget> target) { target_ = std::move(target); }

// Held as a QPointer: a window deleted later reads as null and is passed over by
// alertParentWindow. Setting a role again replaces its window.
void AppRecordingHost::setWindow(AppState::Role role, QWidget* window) { windows_[role] = window; }

bool AppRecordingHost::screenRecordingGranted() const {
  return parts_.permissions && parts_.permissions->screenRecordingStatus() == PermissionStatus::granted;
}

bool AppRecordingHost::accessibilityGranted() const {
  return parts_.permissions && parts_.permissions->accessibilityStatus() == PermissionStatus::granted;
}

RecordingInputAuthorization AppRecordingHost::microphoneAuthorization() const {
  // No coordinator means undecided rather than denied.
  if (!parts_.permissions) return RecordingInputAuthorization::notDetermined;
  // Goes through the virtual deviceManager(), so a subclass can supply the devices. A null manager
  // counts as having no device.
  return authorizationOf(parts_.permissions->microphoneStatus(),
                         deviceManager() && !deviceManager()->availableMicrophones().empty());
}

RecordingInputAuthorization AppRecordingHost::cameraAuthorization() const {
  if (!parts_.permissions) return RecordingInputAuthorization::notDetermined;
  return authorizationOf(parts_.permissions->cameraStatus(), deviceManager() && !deviceManager()->availableCameras().empty());
}

// Returns no answer; the caller reads microphoneAuthorization() again to learn the result.
void AppRecordingHost::requestMicrophoneAccess() {
  // Access on Linux is the session's: asking again re-reads what the session allows.
  if (parts_.permissions) parts_.permissions->checkAllPermissions();
}

// Runs the same full check as the microphone request, not one limited to the camera.
void AppRecordingHost::requestCameraAccess() {
  if (parts_.permissions) parts_.permissions->checkAllPermissions();
}

// The three values are set before the signal, so receivers see paths, manifest and autosave that
// belong together. Replacing the manifest alone, through setCurrentProjectManifest, emits nothing.
void AppRecordingHost::setCurrentProject(const ProjectStore::Paths& paths, const PackageManifest& manifest, bool autosave) {
  paths_ = paths;
  manifest_ = manifest;
  autosave_ = autosave;
  emit currentProjectChanged();
}

// Emits even if no project was open.
void AppRecordingHost::clearCurrentProject() {
  paths_.reset();
  manifest_.reset();
  autosave_ = false;
  emit currentProjectChanged();
}

std::vector<std::filesystem::path> AppRecordingHost::recentProjectURLs() const {
  std::vector<std::filesystem::path> result;
  if (!parts_.defaults) return result;
  for (const auto& text : parts_.defaults->stringArrayValue(kRecentProjectsKey).value_or(std::vector<std::string>{}))
    result.emplace_back(text);
  return result;
}

void AppRecordingHost::noteRecentProject(const std::filesystem::path& packageURL) {
  if (!parts_.defaults) return;
  // The path is standardized so that different spellings of one package can match as the same text
  // below.
  const std::string added = standardizedFileURL(packageURL).string();
  auto recents = parts_.defaults->stringArrayValue(kRecentProjectsKey).value_or(std::vector<std::string>{});
  // Erasing before inserting moves a known project to the front instead of listing it twice. With
  // ten entries, noting the third again keeps ten; noting a new one makes eleven, and the resize
  // drops the last, which is the oldest.
  std::erase(recents, added);
  recents.insert(recents.begin(), added);
  if (recents.size() > kMaxRecentProjects) recents.resize(kMaxRecentProjects);
  parts_.defaults->setStringArray(kRecentProjectsKey, recents);
}

void AppRecordingHost::showWindow(AppState::Role role) {
  // The role starts as controlBar, so a first call with that role emits nothing.
  if (role_ == role) return;
  role_ = role;
  emit windowRoleChanged(role);
}

void AppRecordingHost::showRecordingHighlight(const AppStateTarget& target) {
  // The screen geometry is read at the moment of showing, so it reflects the current layout.
  if (parts_.highlight) parts_.highlight->showRecordingHighlight(target, ScreenGeometry::current());
}

void AppRecordingHost::hideRecordingHighlight() {
  if (parts_.highlight) parts_.highlight->hideRecordingHighlight();
}

QWidget* AppRecordingHost::alertParentWindow() const {
  // The window of the role now shown first, then the recording controls, then the control bar.
  for (auto role : {role_, AppState::Role::recordingControl, AppState::Role::videoEditor, AppState::Role::controlBar}) {
    auto found = windows_.find(role);
    if (found != windows_.end() && found->second && found->second->isVisible()) return found->second;
  }
  return nullptr;
}

bool AppRecordingHost::verboseLogging() const { return parts_.settings && parts_.settings->verboseLogging(); }

bool AppRecordingHost::showCameraPreviewDuringRecording() const {
  // Defaults to true without settings, unlike verboseLogging().
  return !parts_.settings || parts_.settings->showCameraPreviewDuringRecording();
}

bool AppRecordingHost::isCameraPreviewVisible() const { return parts_.cameraPreview && parts_.cameraPreview->isVisible(); }

void AppRecordingHost::showCameraPreview() {
  if (parts_.cameraPreview) parts_.cameraPreview->show();
}

void AppRecordingHost::hideCameraPreview() {
  if (parts_.cameraPreview) parts_.cameraPreview->hide();
}

std::optional<bool> AppRecordingHost::storedIncludeMicrophone() const {
  // Without defaults the answer is absent rather than false, so the caller can tell it from a
  // switch turned off.
  return parts_.defaults ? parts_.defaults->boolValue(kIncludeMicrophoneKey) : std::nullopt;
}

void AppRecordingHost::storeIncludeMicrophone(bool value) {
  if (parts_.defaults) parts_.defaults->setBool(kIncludeMicrophoneKey, value);
}

bool AppRecordingHost::isMicrophoneNoSignalWarningKilled() const {
  // A host without defaults still honours the kill switch, by asking the standard defaults.
  return parts_.defaults ? isKilled(*parts_.defaults, RemoteKillSwitch::microphoneNoSignalWarning)
                         : isKilledInStandardDefaults(RemoteKillSwitch::microphoneNoSignalWarning);
}

}  // namespace qf

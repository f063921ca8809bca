#pragma once
// What the recording controller needs of the application around it: the chosen target, the
// devices, the permission answers, the open project, the window roles, the recording highlight
// and the settings that shape a recording. The application's own side implements it
// (src/app); every answer is read on the main thread when a step needs it, never cached.
#include "model/AppStateTarget.h"
#include "project/EditorDiscardTransition.h"
#include "project/PackageManifest.h"
#include "project/ProjectStore.h"
#include "recording/RecordingFlowPhase.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QWidget;

namespace qf {

class DeviceManager;

// What the session says about access to a kind of capture device.
enum class RecordingInputAuthorization { notDetermined, denied, authorized };

class RecordingControllerHost {
public:
  virtual ~RecordingControllerHost() = default;

  // ---- What is recorded and with which devices ----
  virtual std::optional<AppStateTarget> currentPreviewTarget() const = 0;
  // Host seconds at the user's start trigger, for the start's timing line only.
  virtual std::optional<double> recordingTriggerHostSeconds() const { return std::nullopt; }
  // Absent means no device is available.
  virtual DeviceManager* deviceManager() const = 0;

  // ---- Permissions (the application's permission coordinator) ----
  // False when the application has no permission coordinator.
  virtual bool hasPermissionCoordinator() const = 0;
  virtual bool screenRecordingGranted() const = 0;
  virtual bool accessibilityGranted() const = 0;
  virtual RecordingInputAuthorization microphoneAuthorization() const = 0;
  virtual RecordingInputAuthorization cameraAuthorization() const = 0;
  virtual void requestMicrophoneAccess() {}
  virtual void requestCameraAccess() {}
  // "Microphone", "Camera" or "Accessibility".
  virtual void openSystemSettings(std::string_view /*permission*/) {}
  virtual void openReportIssuePanel() {}

  // ---- The open project ----
  virtual std::optional<ProjectStore::Paths> currentProjectPaths() const = 0;
  virtual void setCurrentProject(const ProjectStore::Paths& paths, const PackageManifest& manifest, bool autosave) = 0;
  virtual void setCurrentProjectManifest(const PackageManifest& manifest) = 0;
  virtual void clearCurrentProject() = 0;
  // The recording's package is about to be deleted: an editor showing it lets go before any file goes.
  virtual void recordingPackageWillBeDiscarded(const EditorDiscardTransition& /*transition*/) {}
  // A finished recording's package joins the recent projects.
  virtual void noteRecentProject(const std::filesystem::path& packageURL) = 0;
  // Where new packages go; the store's own folder (Documents/QuillframeRecordings) by default.
  virtual std::optional<std::filesystem::path> recordingsFolder() const { return std::nullopt; }

  // ---- Windows ----
  virtual void showWindow(AppState::Role role) = 0;
  virtual void showRecordingHighlight(const AppStateTarget& /*target*/) {}
  virtual void hideRecordingHighlight() {}
  // The window picker's list is stale (the recorded window went away): fetch it again.
  virtual void refreshAvailableWindows() {}
  // The window an alert belongs to: the most relevant visible one, none for an application-modal alert.
  virtual QWidget* alertParentWindow() const { return nullptr; }
  virtual bool isCameraPreviewVisible() const { return false; }
  virtual void showCameraPreview() {}
  virtual void hideCameraPreview() {}
  // The teleprompter follows the recording's phase.
  virtual void recordingPhaseChanged(const RecordingFlowPhase& /*phase*/) {}

  // ---- Settings and switches ----
  virtual bool verboseLogging() const { return false; }
  virtual bool showCameraPreviewDuringRecording() const { return true; }
  virtual bool isMicrophoneNoSignalWarningKilled() const { return false; }
  // The microphone switch as the user last left it, kept across sessions; none before any choice.
  virtual std::optional<bool> storedIncludeMicrophone() const { return std::nullopt; }
  virtual void storeIncludeMicrophone(bool /*value*/) {}
};

}  // namespace qf

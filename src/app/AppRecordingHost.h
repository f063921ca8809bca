#pragma once
// The application's side of the recording controller: what is chosen to record, the devices, the
// permission coordinator's answers, the open project and the recent projects, the window role,
// the recording highlight and the settings that shape a recording. The shell makes one for the
// life of the process and hands it to the one `RecordingViewModel`.
#include "app/AppPermissionCoordinator.h"
#include "app/RecordingHighlight.h"
#include "app/SettingsManager.h"
#include "recording/RecordingControllerHost.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <map>

namespace qf {

class AppCameraPreview;

class AppRecordingHost : public QObject, public RecordingControllerHost {
  Q_OBJECT
public:
  // The recent projects key of the user defaults; most recent first, at most `kMaxRecentProjects`.
  static constexpr std::string_view kRecentProjectsKey = "recentProjectURLs";
  static constexpr std::size_t kMaxRecentProjects = 10;
  // The user defaults key of the microphone switch.
  static constexpr std::string_view kIncludeMicrophoneKey = "includeMicrophone";

  struct Parts {
    AppPermissionCoordinator* permissions = nullptr;
    DeviceManager* devices = nullptr;
    SettingsManager* settings = nullptr;
    UserDefaults* defaults = nullptr;  // recent projects, the microphone switch and the kill switches
    RecordingHighlight* highlight = nullptr;
    AppCameraPreview* cameraPreview = nullptr;
  };

  explicit AppRecordingHost(Parts parts, QObject* parent = nullptr);

  // ---- What the shell sets ----
  void setCurrentPreviewTarget(std::optional<AppStateTarget> target);
  void setRecordingTriggerHostSeconds(std::optional<double> seconds) { trigger_ = seconds; }
  // The window that shows a role; alerts attach to the most relevant visible one.
  void setWindow(AppState::Role role, QWidget* window);
  void setRecordingsFolder(std::optional<std::filesystem::path> folder) { recordingsFolder_ = std::move(folder); }
  AppState::Role windowRole() const { return role_; }
  const std::optional<PackageManifest>& currentProjectManifest() const { return manifest_; }
  bool autosaveEnabled() const { return autosave_; }
  std::vector<std::filesystem::path> recentProjectURLs() const;

  // ---- RecordingControllerHost ----
  std::optional<AppStateTarget> currentPreviewTarget() const override { return target_; }
  std::optional<double> recordingTriggerHostSeconds() const override { return trigger_; }
  DeviceManager* deviceManager() const override { return parts_.devices; }
  bool hasPermissionCoordinator() const override { return parts_.permissions != nullptr; }
  bool screenRecordingGranted() const override;
  bool accessibilityGranted() const override;
  RecordingInputAuthorization microphoneAuthorization() const override;
  RecordingInputAuthorization cameraAuthorization() const override;
  void requestMicrophoneAccess() override;
  void requestCameraAccess() override;
  std::optional<ProjectStore::Paths> currentProjectPaths() const override { return paths_; }
  void setCurrentProject(const ProjectStore::Paths& paths, const PackageManifest& manifest, bool autosave) override;
  void setCurrentProjectManifest(const PackageManifest& manifest) override { manifest_ = manifest; }
  void clearCurrentProject() override;
  void recordingPackageWillBeDiscarded(const EditorDiscardTransition& transition) override {
    emit recordingPackageDiscardAnnounced(transition);
  }
  void noteRecentProject(const std::filesystem::path& packageURL) override;
  std::optional<std::filesystem::path> recordingsFolder() const override { return recordingsFolder_; }
  void showWindow(AppState::Role role) override;
  void showRecordingHighlight(const AppStateTarget& target) override;
  void hideRecordingHighlight() override;
  QWidget* alertParentWindow() const override;
  bool verboseLogging() const override;
  bool showCameraPreviewDuringRecording() const override;
  bool isCameraPreviewVisible() const override;
  void showCameraPreview() override;
  void hideCameraPreview() override;
  bool isMicrophoneNoSignalWarningKilled() const override;
  std::optional<bool> storedIncludeMicrophone() const override;
  void storeIncludeMicrophone(bool value) override;

signals:
  void windowRoleChanged(qf::AppState::Role role);
  void currentProjectChanged();
  // Before the recording's package is deleted; connected directly, so receivers act before the files go.
  void recordingPackageDiscardAnnounced(const qf::EditorDiscardTransition& transition);

private:
  Parts parts_;
  std::optional<AppStateTarget> target_;
  std::optional<double> trigger_;
  std::optional<ProjectStore::Paths> paths_;
  std::optional<PackageManifest> manifest_;
  bool autosave_ = false;
  AppState::Role role_ = AppState::Role::controlBar;
  std::map<AppState::Role, QPointer<QWidget>> windows_;
  std::optional<std::filesystem::path> recordingsFolder_;
};

}  // namespace qf

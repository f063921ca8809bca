#pragma once
// The one application object of the process: it owns the long-lived services and the
// collaborators that do the work (the open project and its opening, project transitions and the
// quit, the window roles, the recorder's windows, the editor window, the settings window, the
// capture-target selection), creates them at launch and passes results between them. Callers and
// tests use its public interface; what goes inside the windows comes from `AppSurfaceFactories`.
// Main thread only; every write of an observed value is announced by `changed()` (and its own
// signal where one exists).
#include "app/AppAlerts.h"
#include "app/AppProjectTransitions.h"
#include "app/AppSurfaces.h"
#include "app/AppTermination.h"
#include "app/CaptureTargetSelection.h"
#include "app/OverlayWindows.h"
#include "model/AppStateTarget.h"
#include "project/PackageManifest.h"
#include "project/ProjectSaveOutcome.h"
#include "project/ProjectStore.h"
#include "project/QuillframeDocument.h"
#include "platform/system/Uuid.h"

#include <QObject>
#include <QPointer>
#include <QMainWindow>
#include <QRect>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QWidget;
class QMainWindow;
class QScreen;

namespace qf {

class AppCameraPreview;
class AppExportService;
class AppPermissionCoordinator;
class AppProjectOpener;
class AppProjectState;
class AppRecordingLifecycle;
class AppWindowRoles;
class BrandingManager;
class DeviceManager;
class EditorWindowHost;
class LaunchTiming;
class QuillframeFileCommands;
class RecentProjects;
class RecorderWindows;
class ScreenRecorder;
class SettingsWindowHost;
class UserDefaults;
class WindowCoordinator;
struct AppReporting;

class AppDelegate : public QObject {
  Q_OBJECT
public:
  using PendingProjectAction = qf::PendingProjectAction;
  using TerminateReply = AppTermination::Reply;

  // What the delegate works with; the process passes its shared services.
  struct Services {
    UserDefaults* defaults = nullptr;
    const AppReporting* reporting = nullptr;
    RecentProjects* recents = nullptr;
    LaunchTiming* launchTiming = nullptr;
    AppRecordingLifecycle* recordingLifecycle = nullptr;  // none: nothing settled or marked
    AppSurfaceFactories surfaces;
    std::string displayName;  // X display for capture and the window list; $DISPLAY when empty
    bool checkInstallLocation = true;
  };

  explicit AppDelegate(Services services);
  ~AppDelegate() override;
  // The one delegate, or none before it was made or after it was destroyed.
  static AppDelegate* shared();

  // ---- start-up ----
  void applicationDidFinishLaunching();
  bool isInitialized() const { return isInitialized_; }
  bool canPresentControlBar() const;

  // ---- services ----
  AppPermissionCoordinator* permissionCoordinator() const { return permissionCoordinator_; }
  void setPermissionCoordinator(AppPermissionCoordinator* coordinator) { permissionCoordinator_ = coordinator; }
  RecordingControllerSurface* recordingController() const { return recordingController_.get(); }
  ScreenRecorder* screenRecorder() const { return screenRecorder_.get(); }
  DeviceManager* deviceManager() const { return deviceManager_.get(); }
  WindowCoordinator* windowCoordinator() const { return windowCoordinator_.get(); }
  BrandingManager* brandingManager() const { return brandingManager_.get(); }
  QuillframeFileCommands* fileCommands() const { return fileCommands_.get(); }
  // The "Camera Preview" window (Ctrl+Shift+P).
  AppCameraPreview& cameraPreview() const { return *cameraPreview_; }
  // The export engine every editor of the process exports through (made on first use).
  AppExportService& exportService();
  // The editor hosted in the editor window now, if any.
  EditorSurface* editor() const;
  const Services& services() const { return services_; }

  // ---- windows ----
  QWidget* controlBarWindow() const;
  QWidget* recordingControlWindow() const;
  QMainWindow* videoEditorWindow() const;
  QWidget* settingsWindow() const;
  const std::vector<QPointer<QWidget>>& previewOverlayWindows() const { return targets_->previewOverlays(); }
  const std::vector<QPointer<CancellableOverlayWindow>>& areaSelectionScreenOverlayWindows() const {
    return targets_->areaOverlays();
  }
  std::size_t areaSelectionHostingControllerCount() const { return targets_->areaContentCount(); }

  // ---- window roles ----
  const AppState& currentState() const;
  void setCurrentStateDirectly(AppState state);
  void showWindow(const AppState& state);
  void updateDockPolicy(const std::string& reason);
  bool dockIconVisible() const;
  void showSettingsWindow();
  void applicationDidBecomeActive();
  void noteActiveSpaceChange();
  void reassertWindowOrdering(const std::string& reason);
  void resizeControlBarToFit();
  void fitRecordingControlWindow();
  void toggleTeleprompterPanel();
  bool pendingControlBarPresentation() const;
  int applicationDidBecomeActiveCount() const;
  int windowReassertionCount() const;
  const std::string& lastWindowReassertionReason() const;
  std::optional<QRect> recordingControlsPlacedFrame() const;

  // ---- capture targets ----
  const std::optional<AppStateTarget>& currentPreviewTarget() const { return targets_->target(); }
  void setCurrentPreviewTarget(std::optional<AppStateTarget> target) { targets_->setTarget(std::move(target)); }
  bool isShowingPreviewOverlays() const { return targets_->isShowingPreviewOverlays(); }
  void setShowingPreviewOverlays(bool showing) { targets_->setShowingPreviewOverlays(showing); }
  bool isProcessingSelection() const { return targets_->isProcessingSelection(); }
  const std::vector<WindowInfo>& availableWindows() const { return targets_->availableWindows(); }
  void showRecordingPreviewOnAllDisplays();
  void dismissPreviewOverlays(bool returnToControlBar) { targets_->dismissPreviewOverlays(returnToControlBar); }
  void startRecording(QScreen* screen) { targets_->startRecording(screen); }
  void initiateRecordingSequence() { targets_->initiateRecordingSequence(); }
  void refreshAvailableWindows() { targets_->refreshAvailableWindows(); }
  void updateAvailableWindows(std::vector<WindowInfo> windows) { targets_->updateAvailableWindows(std::move(windows)); }
  std::vector<QPointer<QWidget>>& mutablePreviewOverlayWindows() { return targets_->mutablePreviewOverlays(); }
  // Area selection.
  void createAreaSelectionOverlaysOnAllScreens() { targets_->createAreaSelectionOverlays(); }
  void handleAreaSelection(QWidget* window, const QRect& localRect) { targets_->handleAreaSelection(window, localRect); }
  void cancelAreaSelection(QWidget* window) { targets_->cancelAreaSelection(window); }
  void closeAreaSelectionWindows() { targets_->closeAreaSelectionWindows(); }
  void clearAreaSelectionHostingControllers() { targets_->clearAreaSelectionContents(); }

  // ---- projects ----
  const std::optional<std::filesystem::path>& currentProjectURL() const;
  const std::optional<ProjectStore::Paths>& currentProjectPaths() const;
  const std::optional<PackageManifest>& currentProjectManifest() const;
  const std::vector<std::filesystem::path>& recentProjectURLs() const;
  void setRecentProjectURLs(std::vector<std::filesystem::path> urls);
  bool autosaveEnabled() const;
  bool hasUnsavedChanges() const;
  void setHasUnsavedChanges(bool value);
  const std::optional<std::filesystem::path>& pendingProjectOpenURL() const;
  const std::optional<ProjectMedia>& projectMedia() const;

  void setCurrentProject(const ProjectStore::Paths& paths, const PackageManifest& manifest, bool autosaveEnabled);
  void clearCurrentProject();
  void refreshRecentProjects();
  void clearRecentProjects();
  void openProject(const std::filesystem::path& url);
  void openPendingProject();
  // Packages handed over on the command line or by a second start; only the first is opened.
  void applicationOpenFiles(const std::vector<std::filesystem::path>& paths, const std::string& source);
  void showOpenProjectPanel();
  void revealProjectInFileManager();
  void presentOpenProjectError(const std::string& description, QWidget* window);
  bool presentRecoverableOpenFailure(const QuillframeDocument::OpenError& error, const std::filesystem::path& url);
  void presentDamagedProjectAlert(const std::string& title, const std::string& message, const std::filesystem::path& url,
                                  bool canRepair);
  std::optional<std::filesystem::path> repairProjectPackage(const std::filesystem::path& url);
  void movePackageToTrash(const std::filesystem::path& url);

  // ---- transitions ----
  const std::optional<SaveRequest>& saveRequest() const { return transitions_->saveRequest(); }
  bool requestSave(SaveRequest request) { return transitions_->requestSave(request); }
  bool beginProjectTransition(PendingProjectAction action) { return transitions_->begin(std::move(action)); }
  void completePendingProjectAction(SaveRequest request, const ProjectSaveOutcome& outcome) {
    transitions_->complete(request, outcome);
  }
  bool transitionActive() const { return transitions_->isActive(); }
  void closeCurrentProject();
  // The editor window's and the settings window's close requests; true lets the window close.
  bool windowShouldClose(QWidget* window);
  // A quit request (menu, a second start's "quit", session end): answers as the platform would.
  TerminateReply applicationShouldTerminate() { return termination_->shouldTerminate(); }
  // Asks, settles the project and the recording, then ends the event loop.
  void requestQuit() { termination_->requestQuit(); }
  // SIGTERM: no one to ask; a running recording is finalised, then the process quits.
  void terminateFromSignal() { termination_->terminateFromSignal(); }
  void applicationWillTerminate();
  bool applicationShouldHandleReopen(bool hasVisibleWindows);

  // Hooks for tests: the alerts this object runs, by message text, with their buttons; the
  // answer callback is given the chosen button's text.
  using AlertHook = AppAlerts::Observer;
  void setAlertObserver(AlertHook hook) { alerts_->setObserver(std::move(hook)); }

protected:
  // Close requests of the editor and settings windows.
  bool eventFilter(QObject* watched, QEvent* event) override;

signals:
  void changed();
  void currentStateChanged();
  void projectChanged();
  void recentProjectsChanged();
  void saveRequested(qf::SaveRequest request);
  void initialized();
  void quitting();

private:
  void showControlBarRole();
  void showRecordingControlRole();
  bool showVideoEditorRole();
  void createStartupWindows();
  void announce();

  Services services_;
  std::unique_ptr<BrandingManager> brandingManager_;
  std::unique_ptr<AppCameraPreview> cameraPreview_;
  AppPermissionCoordinator* permissionCoordinator_ = nullptr;
  std::shared_ptr<ScreenRecorder> screenRecorder_;
  std::unique_ptr<RecordingControllerSurface> recordingController_;
  std::unique_ptr<DeviceManager> deviceManager_;
  std::unique_ptr<WindowCoordinator> windowCoordinator_;
  std::unique_ptr<QuillframeFileCommands> fileCommands_;
  // Before the editor: an editor's exports run on it, so it goes after every editor.
  std::unique_ptr<AppExportService> exportService_;
  bool speakerNotesCreated_ = false;
  bool isInitialized_ = false;

  // The collaborators, each with its own state; they reach each other only through the
  // callbacks the constructor hands them.
  std::unique_ptr<AppWindowRoles> roles_;
  std::unique_ptr<AppProjectState> project_;
  std::unique_ptr<RecorderWindows> recorderWindows_;
  std::unique_ptr<EditorWindowHost> editorWindow_;
  std::unique_ptr<SettingsWindowHost> settingsWindow_;
  std::unique_ptr<AppAlerts> alerts_;
  std::unique_ptr<CaptureTargetSelection> targets_;
  std::unique_ptr<AppProjectOpener> opener_;
  std::unique_ptr<AppProjectTransitions> transitions_;
  std::unique_ptr<AppTermination> termination_;
};

}  // namespace qf

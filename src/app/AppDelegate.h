#pragma once
// The one application object of the process: owner of the long-lived services and of every
// recorder and editor window, holder of what the interface observes (the window role, the capture
// target, the open project), and the place where the start-up sequence, the window roles, the
// target selection, project opening and project transitions live. Main thread only; every write
// of an observed member is announced by `changed()` (and its own signal where one exists).
#include "app/AppSurfaces.h"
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
class AppRecordingLifecycle;
class BrandingManager;
class DeviceManager;
class LaunchTiming;
class QuillframeFileCommands;
class RecentProjects;
class ScreenRecorder;
class UserDefaults;
class WindowCoordinator;
struct AppReporting;

// One project transition at a time, named by the UUID `begin` hands out.
struct ProjectTransitionAdmission {
  std::optional<Uuid> activeID;
  std::optional<Uuid> begin();
  bool isActive(const Uuid& id) const { return activeID == id; }
  bool finish(const Uuid& id);
};

class AppDelegate : public QObject {
  Q_OBJECT
public:
  struct PendingProjectAction {
    enum class Kind { open, closeEditor, terminate };
    Kind kind = Kind::closeEditor;
    std::filesystem::path url;  // open
    static PendingProjectAction open(std::filesystem::path url) { return {Kind::open, std::move(url)}; }
    static PendingProjectAction closeEditor() { return {Kind::closeEditor, {}}; }
    static PendingProjectAction terminate() { return {Kind::terminate, {}}; }
  };
  enum class TerminateReply { cancel, now, later };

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
  EditorSurface* editor() const { return editor_.get(); }
  const Services& services() const { return services_; }

  // ---- windows ----
  QWidget* controlBarWindow() const { return controlBarWindow_; }
  QWidget* recordingControlWindow() const { return recordingControlWindow_; }
  QMainWindow* videoEditorWindow() const { return videoEditorWindow_; }
  QWidget* settingsWindow() const { return settingsWindow_; }
  const std::vector<QPointer<QWidget>>& previewOverlayWindows() const { return previewOverlayWindows_; }
  const std::vector<QPointer<CancellableOverlayWindow>>& areaSelectionScreenOverlayWindows() const {
    return areaSelectionScreenOverlayWindows_;
  }
  std::size_t areaSelectionHostingControllerCount() const { return areaSelectionScreenOverlayHostingControllers_.size(); }

  // ---- window roles ----
  const AppState& currentState() const { return currentState_; }
  void setCurrentStateDirectly(AppState state);
  void showWindow(const AppState& state);
  void updateDockPolicy(const std::string& reason);
  bool dockIconVisible() const { return dockIconVisible_; }
  void showSettingsWindow();
  void applicationDidBecomeActive();
  void noteActiveSpaceChange();
  void reassertWindowOrdering(const std::string& reason);
  void resizeControlBarToFit();
  void fitRecordingControlWindow();
  void toggleTeleprompterPanel();
  bool pendingControlBarPresentation() const { return pendingControlBarPresentation_; }
  int applicationDidBecomeActiveCount() const { return applicationDidBecomeActiveCount_; }
  int windowReassertionCount() const { return windowReassertionCount_; }
  const std::string& lastWindowReassertionReason() const { return lastWindowReassertionReason_; }
  std::optional<QRect> recordingControlsPlacedFrame() const { return recordingControlsPlacedFrame_; }

  // ---- capture targets ----
  const std::optional<AppStateTarget>& currentPreviewTarget() const { return currentPreviewTarget_; }
  void setCurrentPreviewTarget(std::optional<AppStateTarget> target);
  bool isShowingPreviewOverlays() const { return isShowingPreviewOverlays_; }
  void setShowingPreviewOverlays(bool showing);
  bool isProcessingSelection() const { return isProcessingSelection_; }
  const std::vector<WindowInfo>& availableWindows() const { return availableWindows_; }
  void showRecordingPreviewOnAllDisplays();
  void dismissPreviewOverlays(bool returnToControlBar);
  void startRecording(QScreen* screen);
  void initiateRecordingSequence();
  void refreshAvailableWindows();
  void updateAvailableWindows(std::vector<WindowInfo> windows);
  std::vector<QPointer<QWidget>>& mutablePreviewOverlayWindows() { return previewOverlayWindows_; }
  // Area selection.
  void createAreaSelectionOverlaysOnAllScreens();
  void handleAreaSelection(QWidget* window, const QRect& localRect);
  void cancelAreaSelection(QWidget* window);
  void closeAreaSelectionWindows();
  void clearAreaSelectionHostingControllers();

  // ---- projects ----
  const std::optional<std::filesystem::path>& currentProjectURL() const { return currentProjectURL_; }
  const std::optional<ProjectStore::Paths>& currentProjectPaths() const { return currentProjectPaths_; }
  const std::optional<PackageManifest>& currentProjectManifest() const { return currentProjectManifest_; }
  const std::vector<std::filesystem::path>& recentProjectURLs() const { return recentProjectURLs_; }
  void setRecentProjectURLs(std::vector<std::filesystem::path> urls);
  bool autosaveEnabled() const { return autosaveEnabled_; }
  bool hasUnsavedChanges() const { return hasUnsavedChanges_; }
  void setHasUnsavedChanges(bool value);
  const std::optional<std::filesystem::path>& pendingProjectOpenURL() const { return pendingProjectOpenURL_; }
  const std::optional<ProjectMedia>& projectMedia() const { return projectMedia_; }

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
  const std::optional<SaveRequest>& saveRequest() const { return saveRequest_; }
  bool requestSave(SaveRequest request);
  bool beginProjectTransition(PendingProjectAction action);
  void completePendingProjectAction(SaveRequest request, const ProjectSaveOutcome& outcome);
  bool transitionActive() const { return projectTransitionAdmission_.activeID.has_value(); }
  void closeCurrentProject();
  // The editor window's and the settings window's close requests; true lets the window close.
  bool windowShouldClose(QWidget* window);
  // A quit request (menu, a second start's "quit", session end): answers as the platform would.
  TerminateReply applicationShouldTerminate();
  // Asks, settles the project and the recording, then ends the event loop.
  void requestQuit();
  // SIGTERM: no one to ask; a running recording is finalised, then the process quits.
  void terminateFromSignal();
  void applicationWillTerminate();
  bool applicationShouldHandleReopen(bool hasVisibleWindows);

  // Hooks for tests: the alerts this object runs, by message text, with their buttons; the
  // answer callback is given the chosen button's text.
  using AlertHook = std::function<void(const std::string& message, const std::vector<std::string>& buttons)>;
  void setAlertObserver(AlertHook hook) { alertObserver_ = std::move(hook); }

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
  friend class WindowCoordinator;
  struct AlertSpec {
    std::string message;
    std::string informative;
    std::vector<std::string> buttons;
    std::string escapeButton;
    bool warning = true;
  };
  // Runs the alert as a sheet on the visible editor window, else application-modal; `answer`
  // gets the chosen button's text (the escape button when closed).
  void runAlert(const AlertSpec& spec, std::function<void(const std::string&)> answer, bool allowSheet = true);

  void showControlBarRole();
  void showRecordingControlRole();
  bool showVideoEditorRole();
  void activateEditorWindow();
  void retryEditorActivation(int count);
  void logEditorWindowState(const std::string& context);
  void createStartupWindows();
  void hostEditor(const std::filesystem::path& video);
  void confirmSaveChanges(const Uuid& transition);
  void handleSaveChangesResponse(const std::string& button, const Uuid& transition, PendingProjectAction action);
  void abandonProjectTransition(const Uuid& transition, const PendingProjectAction& action);
  void performPendingProjectAction(const PendingProjectAction& action);
  void presentSaveFailureAlert(const std::string& title, const std::string& message);
  void replyToApplicationShouldTerminate(bool shouldTerminate);
  void continueQuitAfterNotes();
  void finishQuit();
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
  std::unique_ptr<EditorSurface> editor_;
  bool speakerNotesCreated_ = false;

  QPointer<QWidget> controlBarWindow_;
  QPointer<QWidget> recordingControlWindow_;
  QPointer<QMainWindow> videoEditorWindow_;
  QPointer<QWidget> settingsWindow_;
  std::vector<QPointer<QWidget>> previewOverlayWindows_;
  std::vector<QPointer<CancellableOverlayWindow>> areaSelectionScreenOverlayWindows_;
  std::vector<QPointer<QWidget>> areaSelectionScreenOverlayHostingControllers_;
  std::optional<QRect> recordingControlsPlacedFrame_;
  std::optional<QPoint> recordingControlsTransportOrigin_;

  AppState currentState_ = AppState::role(AppState::Role::controlBar);
  bool isInitialized_ = false;
  bool pendingControlBarPresentation_ = false;
  bool dockIconVisible_ = true;
  std::vector<WindowInfo> availableWindows_;
  std::optional<WindowInfo> currentWindowTargetInfo_;
  std::optional<AppStateTarget> currentPreviewTarget_;
  bool isShowingPreviewOverlays_ = false;
  bool isProcessingSelection_ = false;
  std::optional<double> recordingTriggerTimestamp_;

  std::optional<std::filesystem::path> currentProjectURL_;
  std::optional<ProjectStore::Paths> currentProjectPaths_;
  std::optional<PackageManifest> currentProjectManifest_;
  std::optional<ProjectMedia> projectMedia_;
  std::vector<std::filesystem::path> recentProjectURLs_;
  bool autosaveEnabled_ = true;
  bool hasUnsavedChanges_ = false;
  std::optional<SaveRequest> saveRequest_;
  std::optional<std::filesystem::path> pendingProjectOpenURL_;
  std::optional<PendingProjectAction> pendingProjectAction_;
  ProjectTransitionAdmission projectTransitionAdmission_;

  int applicationDidBecomeActiveCount_ = 0;
  int activeSpaceChangeCount_ = 0;
  double lastWindowReassertionUptimeSec_ = 0;
  std::string lastWindowReassertionReason_ = "none";
  int windowReassertionCount_ = 0;

  // Quit bookkeeping: a reply that arrives while `applicationShouldTerminate` is still asking is
  // held until it has answered "later", so nothing quits before the user's answer is in.
  bool terminateRequestOpen_ = false;
  bool terminateAnsweredLater_ = false;
  std::optional<bool> heldTerminateReply_;
  bool terminating_ = false;
  AlertHook alertObserver_;
};

}  // namespace qf

/*
 * Builds the application's collaborators, wires them together with callbacks, runs the launch
 * sequence and switches between window roles. The constructor creates the collaborators;
 * applicationDidFinishLaunching then adds the recorder, devices and windows, sets isInitialized_
 * and opens a pending project. Afterwards most requests are forwarded to the collaborator that
 * holds the state, and changes come back through announce as the changed signal. showWindow is the
 * central path: it hides the other surfaces, shows those of the new role and then records it.
 * Leaving a project or quitting goes through transitions_ and termination_, which call back here
 * to act.
 */
#include "app/AppDelegate.h"
#include "app/AppCameraPreview.h"
#include "app/AppEditor.h"
#include "app/AppProjectOpener.h"
#include "app/AppProjectState.h"
#include "app/AppWindowRoles.h"
#include "app/EditorWindowHost.h"
#include "app/RecorderWindows.h"
#include "app/SettingsWindowHost.h"
#include "app/ScreenGeometry.h"

#include "app/AppCaptureDevices.h"
#include "app/AppLocationGuard.h"
#include "app/AppLog.h"
#include "app/AppPermissionCoordinator.h"
#include "app/AppRecordingLifecycle.h"
#include "app/AppRelaunch.h"
#include "app/AppReporting.h"
#include "app/AppVersionTracking.h"
#include "app/LaunchTiming.h"
#include "app/QuillframeFileCommands.h"
#include "app/RecentProjects.h"
#include "app/SettingsManager.h"
#include "app/WindowCoordinator.h"
#include "looks/BrandingManager.h"
#include "platform/system/Clock.h"
#include "platform/system/SerialQueue.h"
#include "platform/system/UserDefaults.h"
#include "recording/ScreenRecorder.h"
#include "app/RecorderKillSwitches.h"
#include "telemetry/ProductAnalytics.h"

#include <QCoreApplication>
#include <QDir>
#include <QMainWindow>
#include <QMenuBar>
#include <QStandardPaths>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <fstream>
#include <unistd.h>

namespace qf {

namespace {

// Points at the delegate constructed last; its destructor clears it only if no newer one has taken
// over.
AppDelegate* sharedDelegate = nullptr;

const Logger& log() { return appLog(AppLogCategory::appDelegate); }

// The Qt screen showing the target, if any.
QScreen* qtScreenFor(const std::optional<AppStateTarget>& target) {
  if (!target) return nullptr;
  const auto geometry = ScreenGeometry::current();
  const auto* description = geometry.screenForTarget(target);
  if (!description) return nullptr;
  for (QScreen* screen : QGuiApplication::screens()) {
    // Screens are paired by name, as the geometry description holds no QScreen. No equal name
    // gives null, which callers must handle or replace with the primary screen.
    if (screen->name().toStdString() == description->screen.localizedName) return screen;
  }
  return nullptr;
}

// For placing windows, which need some screen even when no target is set or its display is gone.
QScreen* qtScreenOrPrimaryFor(const std::optional<AppStateTarget>& target) {
  QScreen* screen = qtScreenFor(target);
  return screen ? screen : QGuiApplication::primaryScreen();
}

// Other running processes of this same executable.
std::vector<int> siblingProcessIDs() {
  std::vector<int> siblings;
  std::error_code error;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return siblings;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    // Process folders in /proc have all-digit names: "4711" passes, "self" and "meminfo" do not.
    // The check also keeps std::stoi from throwing on text it cannot read.
    if (name.empty() || !std::ranges::all_of(name, [](char c) { return c >= '0' && c <= '9'; })) continue;
    const int pid = std::stoi(name);
    if (pid == getpid()) continue;
    std::error_code linkError;
    // The link can be unreadable, for a process that has just ended or belongs to another user.
    // Such a process is left out instead of ending the scan.
    if (std::filesystem::read_symlink(entry.path() / "exe", linkError) == self && !linkError) siblings.push_back(pid);
  }
  std::ranges::sort(siblings);
  return siblings;
}

}  // namespace

// Callbacks capture this and read the members when called, not when built, so one collaborator may
// refer to another created further down. None of these callbacks may run before its target exists.
AppDelegate::AppDelegate(Services services) : services_(std::move(services)) {
  const double start = hostTimeSeconds();
  // Null services fall back to the process-wide instances. This comes first because the branding
  // manager and the lines below dereference them.
  if (!services_.defaults) services_.defaults = &UserDefaults::standard();
  if (!services_.reporting) services_.reporting = &AppReporting::shared();
  if (!services_.launchTiming) services_.launchTiming = &LaunchTiming::shared();
  brandingManager_ = std::make_unique<BrandingManager>(*services_.defaults);
  // Set before the other collaborators are built, so shared() already finds this object while they
  // are constructed.
  sharedDelegate = this;
  brandingManager_->configure();
  const AppReporting& reporting = *services_.reporting;
  const AppSurfaceFactories& surfaces = services_.surfaces;

  // A role change emits the specific signal first and the general changed signal second, so
  // listeners of either one are told.
  roles_ = std::make_unique<AppWindowRoles>(reporting, [this] {
    emit currentStateChanged();
    announce();
  });
  project_ = std::make_unique<AppProjectState>(
      services_.recents, AppProjectState::Notifications{.changed = [this] { announce(); },
                                                        .projectChanged = [this] { emit projectChanged(); },
                                                        .recentProjectsChanged = [this] { emit recentProjectsChanged(); }});
  recorderWindows_ = std::make_unique<RecorderWindows>();
  editorWindow_ = std::make_unique<EditorWindowHost>(EditorWindowHost::Host{
      .makeEditor = [this](const std::filesystem::path& video) -> std::unique_ptr<EditorSurface> {
        // Without a factory the host receives a null editor. Tests and reduced set-ups can
        // therefore leave surfaces out, here and in the other factory checks.
        return services_.surfaces.makeEditor ? services_.surfaces.makeEditor(*this, video) : nullptr;
      },
      .editorRoleIsCurrent = [this] { return isAppRole(roles_->current(), AppState::Role::videoEditor); },
      .activationCount = [this] { return roles_->activationCount(); }});
  settingsWindow_ = std::make_unique<SettingsWindowHost>(this);
  // A sheet goes on the editor window while it is visible.
  alerts_ = std::make_unique<AppAlerts>([this]() -> QWidget* {
    QMainWindow* editor = editorWindow_->window();
    return editor && editor->isVisible() ? editor : nullptr;
  });
  // Optional surfaces are passed on as null functions when their factory is missing, so the
  // selection can test for them before calling. The remaining callbacks let it drive windows and
  // recording without knowing this class.
  targets_ = std::make_unique<CaptureTargetSelection>(CaptureTargetSelection::Host{
      .changed = [this] { announce(); },
      .hideControlBar = [this] { if (QWidget* bar = recorderWindows_->controlBar()) bar->hide(); },
      .showRole = [this](const AppState& state) { showWindow(state); },
      .setRoleDirectly = [this](const AppState& state) { setCurrentStateDirectly(state); },
      .startRecording = [this] { if (recordingController_) recordingController_->startRecording(); },
      .makeReadyPanel = surfaces.makeReadyPanel
                            ? std::function<QWidget*(QScreen*, bool)>([this](QScreen* screen, bool exposes) {
                                return services_.surfaces.makeReadyPanel(*this, screen, exposes, /*compact=*/false);
                              })
                            : nullptr,
      .makeAreaSelectionContent =
          surfaces.makeAreaSelectionContent
              ? std::function<QWidget*(std::function<void(const QRect&)>)>([this](std::function<void(const QRect&)> onSelect) {
                  return services_.surfaces.makeAreaSelectionContent(*this, std::move(onSelect));
                })
              : nullptr,
      .displayName = services_.displayName});
  // Opening a project while another must first be left goes through transitions_, created just
  // below; the transition's perform callback then comes back to openProject with the same path.
  opener_ = std::make_unique<AppProjectOpener>(
      *project_, *alerts_, reporting,
      AppProjectOpener::Host{
          .isInitialized = [this] { return isInitialized_; },
          .editorWindowReady = [this] { return editorWindow_->window() != nullptr; },
          .recordingController = [this] { return recordingController_.get(); },
          .showEditor = [this] { showWindow(AppState::role(AppState::Role::videoEditor)); },
          .openAfterLeavingProject = [this](const std::filesystem::path& url) {
            transitions_->begin(PendingProjectAction::open(url));
          }});
  transitions_ = std::make_unique<AppProjectTransitions>(
      *project_, *alerts_,
      AppProjectTransitions::Host{
          .saveRequested =
              [this](SaveRequest request) {
                announce();
                emit saveRequested(request);
                // The editor picks the request up on the next turn, as it would watching the
                // published value.
                QMetaObject::invokeMethod(this, [self = QPointer<AppDelegate>(this), request] {
                  // By this turn the delegate may be gone, the editor closed or the request
                  // replaced by a newer one. Each of these drops the save, so a stale request is
                  // not carried out.
                  if (self && self->editor() && self->saveRequest() == request) self->editor()->carryOut(request);
                }, Qt::QueuedConnection);
              },
          .saveRequestCleared = [this] { announce(); },
          .perform =
              [this](const PendingProjectAction& action) {
                // The step that was held back while the current project was being left. Quitting
                // is answered through termination_, which waits for this reply or for the refusal
                // below.
                switch (action.kind) {
                  case PendingProjectAction::Kind::open: openProject(action.url); break;
                  case PendingProjectAction::Kind::terminate: termination_->reply(true); break;
                  case PendingProjectAction::Kind::closeEditor: closeCurrentProject(); break;
                }
              },
          .refuseTermination = [this] { termination_->reply(false); }});
  termination_ = std::make_unique<AppTermination>(
      *alerts_, AppTermination::Host{
                    .recordingController = [this] { return recordingController_.get(); },
                    .hasUnsavedChanges = [this] { return project_->hasUnsavedChanges(); },
                    .flushSpeakerNotes = services_.surfaces.flushSpeakerNotes
                                             ? std::function<bool()>([this] { return services_.surfaces.flushSpeakerNotes(*this); })
                                             : std::function<bool()>(),
                    .showSpeakerNotes = [this] { toggleTeleprompterPanel(); },
                    .beginTerminateTransition = [this] { return transitions_->begin(PendingProjectAction::terminate()); },
                    .willTerminate =
                        [this] {
                          // Windows and recording are wound down before quitting is emitted, so
                          // its listeners find that cleanup already done.
                          applicationWillTerminate();
                          emit quitting();
                        }});

  cameraPreview_ = std::make_unique<AppCameraPreview>(*this);
  // Covers construction alone; the launch work in applicationDidFinishLaunching is timed in phases
  // of its own.
  services_.launchTiming->appDelegateInitMs = LaunchTiming::mark(start, hostTimeSeconds());
}

// Resets are explicit because the order matters: the camera preview goes first while the recording
// controller it reaches still exists, the editor is closed before its window host is destroyed,
// and the controller goes after the windows and targets whose callbacks use it. Members not named
// here follow in reverse order of declaration.
AppDelegate::~AppDelegate() {
  if (sharedDelegate == this) sharedDelegate = nullptr;
  cameraPreview_.reset();
  editorWindow_->closeEditor();
  fileCommands_.reset();
  recorderWindows_.reset();
  settingsWindow_.reset();
  editorWindow_.reset();
  targets_.reset();
  recordingController_.reset();
}

AppDelegate* AppDelegate::shared() { return sharedDelegate; }

AppExportService& AppDelegate::exportService() {
  // Created on first request, so a run that never exports does not build it. Later calls return
  // the same object.
  if (!exportService_) exportService_ = std::make_unique<AppExportService>();
  return *exportService_;
}

void AppDelegate::announce() { emit changed(); }

// ---- what the collaborators hold ----

EditorSurface* AppDelegate::editor() const { return editorWindow_->editor(); }
// These accessors read through to the collaborator that owns the value, and no second copy is kept
// here. Returned references show later changes and must not outlive this object.
QWidget* AppDelegate::controlBarWindow() const { return recorderWindows_->controlBar(); }
QWidget* AppDelegate::recordingControlWindow() const { return recorderWindows_->recordingControl(); }
QMainWindow* AppDelegate::videoEditorWindow() const { return editorWindow_->window(); }
QWidget* AppDelegate::settingsWindow() const { return settingsWindow_->window(); }
std::optional<QRect> AppDelegate::recordingControlsPlacedFrame() const { return recorderWindows_->recordingControlPlacedFrame(); }
const AppState& AppDelegate::currentState() const { return roles_->current(); }
bool AppDelegate::dockIconVisible() const { return roles_->dockIconVisible(); }
bool AppDelegate::pendingControlBarPresentation() const { return roles_->pendingControlBarPresentation(); }
int AppDelegate::applicationDidBecomeActiveCount() const { return roles_->activationCount(); }
int AppDelegate::windowReassertionCount() const { return roles_->reassertionCount(); }
const std::string& AppDelegate::lastWindowReassertionReason() const { return roles_->lastReassertionReason(); }
const std::optional<std::filesystem::path>& AppDelegate::currentProjectURL() const { return project_->url(); }
const std::optional<ProjectStore::Paths>& AppDelegate::currentProjectPaths() const { return project_->paths(); }
const std::optional<PackageManifest>& AppDelegate::currentProjectManifest() const { return project_->manifest(); }
const std::vector<std::filesystem::path>& AppDelegate::recentProjectURLs() const { return project_->recentURLs(); }
bool AppDelegate::autosaveEnabled() const { return project_->autosaveEnabled(); }
bool AppDelegate::hasUnsavedChanges() const { return project_->hasUnsavedChanges(); }
const std::optional<std::filesystem::path>& AppDelegate::pendingProjectOpenURL() const { return project_->pendingOpenURL(); }
const std::optional<ProjectMedia>& AppDelegate::projectMedia() const { return project_->media(); }

// ---- projects ----

void AppDelegate::setRecentProjectURLs(std::vector<std::filesystem::path> urls) { project_->setRecentURLs(std::move(urls)); }
void AppDelegate::setHasUnsavedChanges(bool value) { project_->setHasUnsavedChanges(value); }
void AppDelegate::setCurrentProject(const ProjectStore::Paths& paths, const PackageManifest& manifest, bool autosaveEnabled) {
  project_->set(paths, manifest, autosaveEnabled);
}
void AppDelegate::clearCurrentProject() { project_->clear(); }
void AppDelegate::refreshRecentProjects() { project_->refreshRecents(); }
void AppDelegate::clearRecentProjects() { project_->clearRecents(); }
void AppDelegate::openProject(const std::filesystem::path& url) { opener_->openProject(url); }
void AppDelegate::openPendingProject() { opener_->openPendingProject(); }
void AppDelegate::applicationOpenFiles(const std::vector<std::filesystem::path>& paths, const std::string& source) {
  opener_->openFiles(paths, source);
}
void AppDelegate::showOpenProjectPanel() { opener_->showOpenPanel(); }
void AppDelegate::revealProjectInFileManager() { opener_->revealOpenProject(); }
void AppDelegate::presentOpenProjectError(const std::string& description, QWidget* window) {
  opener_->presentOpenError(description, window);
}
bool AppDelegate::presentRecoverableOpenFailure(const QuillframeDocument::OpenError& error, const std::filesystem::path& url) {
  return opener_->presentRecoverableOpenFailure(error, url);
}
void AppDelegate::presentDamagedProjectAlert(const std::string& title, const std::string& message,
                                             const std::filesystem::path& url, bool canRepair) {
  opener_->presentDamagedProjectAlert(title, message, url, canRepair);
}
std::optional<std::filesystem::path> AppDelegate::repairProjectPackage(const std::filesystem::path& url) {
  return opener_->repairPackage(url);
}
void AppDelegate::movePackageToTrash(const std::filesystem::path& url) { opener_->moveToTrash(url); }

bool AppDelegate::canPresentControlBar() const {
  // The bar stays away while a project is waiting to open, while one is open, and while the editor
  // is the current role. Checking the pending path matters during launch, when no project is open
  // yet but one is about to be.
  return !project_->pendingOpenURL() && !project_->url() && !isAppRole(roles_->current(), AppState::Role::videoEditor);
}

// The order of the steps is part of the contract: settings are settled before the recorder copies
// them, the recorder exists before its controller, and the windows exist before isInitialized_ is
// set and a pending project is opened.
void AppDelegate::applicationDidFinishLaunching() {
  UserDefaults& defaults = *services_.defaults;
  const AppReporting& reporting = *services_.reporting;
  LaunchTiming& timing = *services_.launchTiming;

  // 1. Which instance this is.
  const auto siblings = siblingProcessIDs();
  std::string siblingList;
  // Joins the numbers with commas and no leading one: 12 and 34 become "12,34". An empty list is
  // logged as "none".
  for (int pid : siblings) siblingList += (siblingList.empty() ? "" : ",") + std::to_string(pid);
  log().notice("[APP_INSTANCE] started", {{"pid", getpid()},
                                          {"parentPid", getppid()},
                                          {"siblingCount", siblings.size()},
                                          {"siblingPids", siblingList.empty() ? std::string("none") : siblingList},
                                          privateField("bundlePath", currentExecutablePath())});
  timing.didFinishLaunchingStart = hostTimeSeconds();
  log().info("[INIT_ORDER] 1. applicationDidFinishLaunching - STARTING");

  // 5. What the previous launch left behind (outside a test host only; the lifecycle decides).
  // A recording it recovers is listed among the recent projects once its movie was checked.
  if (services_.recordingLifecycle)
    services_.recordingLifecycle->didFinishLaunching(
        timing, nullptr, [self = QPointer<AppDelegate>(this)](const std::filesystem::path& package) {
          // The recovery may report after this function has returned, so the pointer is checked in
          // case the delegate is gone by then.
          if (self) self->project_->noteRecent(package);
        });

  // 7. Settings.
  SettingsManager& settings = SettingsManager::shared();
  // Runs before the recorder settings are filled in below, so the frame rate cap comes from the
  // migrated preference.
  migrateFrameRatePreference(defaults);
  const std::string detail = settings.cursorDetailLevelRawValue();
  // A stored value outside the three known names is replaced, so later readers do not meet an
  // unknown level.
  if (detail != "Standard" && detail != "Enhanced" && detail != "Maximum") settings.setCursorDetailLevelRawValue("Enhanced");

  // 8. First launch.
  if (!defaults.boolValue("hasTrackedAppFirstLaunch").value_or(false)) {
    // Written before the analytics check, so the first launch counts as used up even when
    // analytics is not running and no event is sent.
    defaults.setBool("hasTrackedAppFirstLaunch", true);
    if (ProductAnalytics::shared().isStarted()) {
      utilityQueue().async([&reporting] { reporting.sendEvent("app_first_launch", Json::object()); });
    }
  }
  appLog(AppLogCategory::fpsConfiguration)
      .info("[APP_INIT] SettingsManager initialized with FPS preference",
            {{"fps", settings.preferredFrameRateModeRaw() == "fps30" ? "30 FPS" : "60 FPS"}});

  // 9. Recorder and recording controller.
  ScreenRecorder::Settings recorderSettings;
  recorderSettings.displayName = services_.displayName;
  recorderSettings.useYUV420fCapture = settings.useYUV420fCapture();
  // Two outcomes only: the 30 fps mode caps at 30 and every other mode at 60.
  recorderSettings.frameRateCap = settings.preferredFrameRateMode() == FrameRateMode::fps30 ? 30 : 60;
  recorderSettings.temporaryFolder = QDir(QStandardPaths::writableLocation(QStandardPaths::TempLocation)).filePath("quillframe").toStdString();
  std::error_code ignored;
  std::filesystem::create_directories(recorderSettings.temporaryFolder, ignored);
  // Must stay between filling in the settings and creating the recorder: earlier, the assignments
  // above could overwrite its changes; later, create would already have been given the old values.
  applyRecorderKillSwitches(defaults, recorderSettings);
  screenRecorder_ = ScreenRecorder::create(recorderSettings);
  // Without a factory the controller stays null. That is a supported state, so the steps below and
  // the role methods test for it before use.
  if (services_.surfaces.makeRecordingController) {
    recordingController_ = services_.surfaces.makeRecordingController(*this, screenRecorder_);
  }

  // 10. Devices.
  {
    auto phase = timing.beginPhase(LaunchTiming::Phase::deviceManager, nullptr);
    // No last-used camera is passed, so start-up selects none here and just the microphone mode is
    // decided.
    deviceManager_ = makeDeviceManager(defaults, std::nullopt);
    phase->end();
  }

  // 11. Coordinators.
  windowCoordinator_ = std::make_unique<WindowCoordinator>(this);

  {
    auto phase = timing.beginPhase(LaunchTiming::Phase::windows, nullptr);
    createStartupWindows();
    phase->end();
  }

  // Set before the signal and before openPendingProject, because the opener asks for this flag
  // through its host, and the camera preview uses it to choose between placeholder and real
  // window.
  isInitialized_ = true;
  announce();
  log().info("[INIT_ORDER] All windows initialized, isInitialized=true");
  emit initialized();

  {
    auto phase = timing.beginPhase(LaunchTiming::Phase::openPendingProject, nullptr);
    openPendingProject();
    phase->end();
  }

  // Used for the two log lines only; the steps in between run the same with or without
  // permissions.
  const bool granted = permissionCoordinator_ && permissionCoordinator_->allEssentialPermissionsGranted();
  log().info("Initial permission state", {{"allEssentialGranted", granted ? "YES" : "NO"}});

  // 18. The control bar's content.
  if (recordingController_ && deviceManager_ && services_.surfaces.makeControlBarContent) {
    // The content needs both the controller and the device manager, so it is made here and not
    // with the bar itself. New content changes the wanted size, hence the fit right after it.
    recorderWindows_->setControlBarContent(services_.surfaces.makeControlBarContent(*this));
    resizeControlBarToFit();
  }

  // 19. A control bar request that came during launch.
  if (roles_->pendingControlBarPresentation()) {
    // Cleared before the call is queued, so one early request gives one presentation. Queuing lets
    // the rest of the launch finish before the role changes.
    roles_->setPendingControlBarPresentation(false);
    QMetaObject::invokeMethod(
        this, [self = QPointer<AppDelegate>(this)] { if (self) self->showWindow(AppState::role(AppState::Role::controlBar)); },
        Qt::QueuedConnection);
  }

  log().info(granted ? "[INIT_ORDER] Permissions granted at launch; deferring window presentation to App scene."
                     : "[INIT_ORDER] Permissions not granted, deferring window presentation to PermissionsGuardView.");

  // Runs on a later turn of the event loop, so listing the windows does not hold up the launch.
  QMetaObject::invokeMethod(this, [self = QPointer<AppDelegate>(this)] { if (self) self->refreshAvailableWindows(); },
                            Qt::QueuedConnection);
  updateDockPolicy("launch");
  if (services_.checkInstallLocation) AppLocationGuard::checkAtLaunch(defaults, reporting, currentExecutablePath());

  // Closes the launch timing after the last timed phase; the version tracking below is left
  // outside it.
  timing.finish();
  trackAppVersionChange(Bundle::main(), defaults, reporting, utilityQueue());
  log().info("AppDelegate initialization complete. Handing off UI control to the application scene.");
}

// Called once from the launch, after the window coordinator exists, since the control bar is
// positioned through it. The control bar starts without content, which the launch adds later.
void AppDelegate::createStartupWindows() {
  recorderWindows_->createControlBar();
  log().info("[INIT_ORDER] 3. applicationDidFinishLaunching - controlBarWindow has been INITIALIZED.");
  windowCoordinator_->positionControlBar();

  {
    auto phase = services_.launchTiming->beginPhase(LaunchTiming::Phase::recentProjects, nullptr);
    refreshRecentProjects();
    phase->end();
  }

  if (!recordingController_) log().error("[INIT_ORDER] RecordingViewModel not initialized before RecordingControlView creation.");
  // A null content is passed when there is no factory; the window is requested in both cases.
  recorderWindows_->createRecordingControl(
      services_.surfaces.makeRecordingControlContent ? services_.surfaces.makeRecordingControlContent(*this) : nullptr);

  {
    auto phase = services_.launchTiming->beginPhase(LaunchTiming::Phase::cameraPermissionCheck, nullptr);
    if (permissionCoordinator_) permissionCoordinator_->checkAllPermissions();
    phase->end();
  }

  editorWindow_->createWindow(this);
  fileCommands_ = std::make_unique<QuillframeFileCommands>(*this);
  // The menu is installed into the editor window's own menu bar, so createWindow has to come
  // before this.
  fileCommands_->install(editorWindow_->window()->menuBar());
}

// ---- window roles ----

void AppDelegate::setCurrentStateDirectly(AppState state) { roles_->setCurrent(std::move(state)); }

// Switches the visible role in three steps: settle requests that must wait or be suppressed, hide
// what belongs to other roles and adjust the target, then show the new surfaces. The current role
// is recorded last, so until then currentState() still gives the old one, and an early return
// leaves it unchanged by this call.
void AppDelegate::showWindow(const AppState& state) {
  log().info("[INIT_ORDER] showWindow(for:) called.", {{"state", describeAppState(state)}});
  if (isAppRole(state, AppState::Role::controlBar)) {
    if (!recorderWindows_->controlBar()) {
      log().info("[INIT_ORDER] Deferring control bar presentation until window is ready.");
      // The request is remembered, not lost: the end of the launch looks at this flag and shows
      // the bar then.
      roles_->setPendingControlBarPresentation(true);
      return;
    }
    // Checks the flag and the list, because either alone means previews are in use. Showing the
    // bar now would hide or cover them, so the call only reasserts the window order and keeps the
    // role.
    if (targets_->isShowingPreviewOverlays() || !targets_->previewOverlays().empty()) {
      log().info("[WINDOWS] Suppressing showWindow(.controlBar) because preview overlays are active.",
                 {{"overlays", targets_->previewOverlays().size()}});
      if (windowCoordinator_) windowCoordinator_->reassertWindowOrdering("showWindow.controlBarSuppressedByPreviewOverlay");
      return;
    }
    log().info("[INIT_ORDER] DIAGNOSIS: showWindow called for ControlBar, and controlBarWindow is VALID.");
  }
  log().debug("Attempting to switch to state", {{"state", describeAppState(state)}});

  recorderWindows_->hide();
  // Skipped while the previews are being shown, or switching to the preview role would take down
  // the overlays it is meant to present.
  if (!targets_->isShowingPreviewOverlays()) targets_->hidePreviewOverlays();
  editorWindow_->hide();
  // Leaving area selection for another role discards its overlays; entering it again keeps this
  // step out of the way.
  if (!isAppRole(state, AppState::Role::areaSelectionOverlay) && targets_->hasAreaSelectionSurfaces()) {
    targets_->abandonAreaSelection();
  }

  if (const auto* preview = std::get_if<AppState::PreviewingTarget>(&state.value)) {
    // The target follows the role: a single preview sets it, and the control bar, area selection
    // and multi-display roles clear it. The recording control and the editor leave it alone, since
    // both use it afterwards to choose their screen.
    targets_->setTargetQuietly(preview->target);
  } else if (isAppRole(state, AppState::Role::controlBar) || isAppRole(state, AppState::Role::areaSelectionOverlay) ||
             isAppRole(state, AppState::Role::multiDisplayPreview)) {
    targets_->setTargetQuietly(std::nullopt);
  }

  if (const auto* preview = std::get_if<AppState::PreviewingTarget>(&state.value)) {
    log().info("[STATE_TRANSITION] Showing single preview for target", {{"target", preview->target.description()}});
    if (windowCoordinator_) windowCoordinator_->showTargetHighlight(preview->target, preview->frameToHighlight);
  } else {
    // The value is known to hold a Role here, as the preview alternative was handled above;
    // std::get would throw otherwise.
    switch (std::get<AppState::Role>(state.value)) {
      case AppState::Role::controlBar: showControlBarRole(); break;
      case AppState::Role::areaSelectionOverlay:
        log().debug("Initiating Area Selection Overlay mode.");
        if (QWidget* bar = recorderWindows_->controlBar()) bar->hide();
        targets_->createAreaSelectionOverlays();
        break;
      case AppState::Role::multiDisplayPreview:
        if (QWidget* bar = recorderWindows_->controlBar()) bar->hide();
        targets_->reassertPreviewOverlays();
        break;
      case AppState::Role::recordingControl: showRecordingControlRole(); break;
      case AppState::Role::videoEditor:
        // On false the method has either scheduled a retry or already switched to the control bar.
        // Going on would record the editor as current while something else is showing.
        if (!showVideoEditorRole()) return;
        break;
    }
  }
  roles_->setCurrent(state);
  log().debug("Did switch to state", {{"state", describeAppState(roles_->current())}});
  // Comes after setCurrent, so the dock policy is worked out from the new role.
  updateDockPolicy("showWindow");
}

void AppDelegate::showControlBarRole() {
  const auto* controller = recordingController_.get();
  auto onOff = [](bool value) { return value ? "ON" : "OFF"; };
  // The toggles are read for this log line and not changed; a missing controller is reported as
  // all OFF with phase "unavailable".
  log().info("[CONTROL_BAR_DEFAULTS] Preserving toggles.",
             {{"SystemAudio", onOff(controller && controller->includeSystemAudio())},
              {"Mic", onOff(controller && controller->includeMicrophone())},
              {"Camera", onOff(controller && controller->includeCamera())},
              {"phase", controller ? controller->flowPhaseLabel() : std::string("unavailable")}});
  log().debug("Showing ControlBarWindow (via WindowCoordinator).");
  if (windowCoordinator_) windowCoordinator_->showControlBar();
}

void AppDelegate::showRecordingControlRole() {
  log().debug("Showing RecordingControlWindow.");
  resizeControlBarToFit();
  if (!recordingController_) log().error("[INIT_ORDER] Cannot present RecordingControlView: missing RecordingViewModel.");
  // Falls back to the primary screen when there is no target, so the controls appear somewhere in
  // either case.
  recorderWindows_->showRecordingControl(qtScreenOrPrimaryFor(targets_->target()));
}

// Returns true once the editor has been presented. False means the caller must not record the
// editor role, because there was no window or no video to show.
bool AppDelegate::showVideoEditorRole() {
  log().debug("Showing VideoEditorWindow.");
  // Editing does not need the camera, so it is let go here, except during a recording that may
  // still be using it.
  if (recordingController_ && !recordingController_->isRecording()) recordingController_->releaseCameraResources();
  if (!editorWindow_->window()) {
    log().error("[INIT_ORDER] CRITICAL: videoEditorWindow is nil in showWindow(.videoEditor). Deferring.");
    services_.reporting->breadcrumb("crash_prevention", "videoEditorWindow nil - showWindow deferred",
                                    {{"isInitialized", isInitialized_}, {"state", describeAppState(roles_->current())}});
    // Tries again every 100 ms for as long as the window is missing. The timer is tied to this
    // object, so destroying the delegate cancels it.
    QTimer::singleShot(100, this, [this] { showWindow(AppState::role(AppState::Role::videoEditor)); });
    return false;
  }
  const auto& media = project_->media();
  const auto recorderURL = media ? std::optional(media->screenRecordingURL) : std::nullopt;
  services_.reporting->breadcrumb("navigation", "Showing VideoEditorWindow",
                                  {{"trigger", "showWindow"},
                                   {"video_url", recorderURL ? recorderURL->string() : std::string("N/A")},
                                   {"windowReady", true}});
  log().info("[NAVIGATION] showWindow(for: .videoEditor) called.");
  editorWindow_->logWindowState("before-show");

  std::optional<std::filesystem::path> video;
  // An open project's own recording wins over the project media. With both set, the path from
  // paths() is presented; the media path is used when no project paths exist.
  if (project_->paths()) video = project_->paths()->screenRecordingURL;
  else if (recorderURL) video = recorderURL;
  if (!video) {
    log().error("VideoEditor: No output URL from screen recorder. Returning to control bar.");
    // A nested call that sets the control bar as current by itself. The false below keeps the
    // outer showWindow from overwriting that.
    showWindow(AppState::role(AppState::Role::controlBar));
    return false;
  }
  // The manifest's display name is preferred. Without a manifest the file name is used, so
  // ".../take.mov" gives "Editing: take.mov".
  const std::string title =
      "Editing: " + (project_->manifest() ? project_->manifest()->displayName : video->filename().string());
  editorWindow_->present(*video, title, qtScreenOrPrimaryFor(targets_->target()));
  return true;
}

void AppDelegate::updateDockPolicy(const std::string& reason) { roles_->updateDockPolicy(reason); }

// The content is passed as a function, so the host decides when to build it. Without a factory it
// gets null.
void AppDelegate::showSettingsWindow() {
  settingsWindow_->show(services_.surfaces.makeSettingsContent
                            ? std::function<QWidget*()>([this] { return services_.surfaces.makeSettingsContent(*this); })
                            : nullptr);
}

void AppDelegate::applicationDidBecomeActive() {
  // Counted before the ordering is reasserted. The editor host reads the same count through its
  // activationCount callback.
  roles_->noteActivation();
  updateDockPolicy("applicationDidBecomeActive");
  if (windowCoordinator_) windowCoordinator_->reassertWindowOrdering("applicationDidBecomeActive");
}

void AppDelegate::noteActiveSpaceChange() {
  roles_->noteActiveSpaceChange();
  if (windowCoordinator_) windowCoordinator_->reassertWindowOrdering("activeSpaceDidChangeNotification");
}

// Passes the reason and the state of the overlays to roles_, which keeps the count and last reason
// that the accessors return.
void AppDelegate::reassertWindowOrdering(const std::string& reason) {
  roles_->noteReassertion(reason, targets_->isShowingPreviewOverlays(), targets_->previewOverlays().size());
}

void AppDelegate::resizeControlBarToFit() {
  recorderWindows_->fitToContent();
  // Positioned after fitting, so the placement uses the new size. The coordinator is null until
  // the launch creates it, and then only the size changes.
  if (windowCoordinator_) windowCoordinator_->positionControlBar();
}

void AppDelegate::fitRecordingControlWindow() { recorderWindows_->fitRecordingControl(); }

void AppDelegate::toggleTeleprompterPanel() {
  speakerNotesCreated_ = true;
  if (services_.surfaces.showSpeakerNotes) services_.surfaces.showSpeakerNotes(*this);
}

void AppDelegate::showRecordingPreviewOnAllDisplays() {
  // Uses the lookup without a fallback: null tells the selection that no display matches a target,
  // where the primary screen would look like a choice.
  targets_->showPreviewOnAllDisplays(qtScreenFor(targets_->target()));
}

// ---- leaving the project and the application ----

void AppDelegate::closeCurrentProject() {
  // The project is cleared first, so showing the control bar happens with no project open. The
  // editor is closed after the role has moved away from it, and the dock policy is updated once
  // more for the final set of windows.
  clearCurrentProject();
  showWindow(AppState::role(AppState::Role::controlBar));
  editorWindow_->closeEditor();
  updateDockPolicy("closeCurrentProject");
}

// Answers whether a window may close now. The editor's answer is always no: its close becomes a
// transition that can ask about unsaved changes, and closeCurrentProject does the closing if that
// goes through. The settings window may close at once, after its host has been told.
bool AppDelegate::windowShouldClose(QWidget* window) {
  if (window && window == editorWindow_->window()) {
    log().info("VideoEditorWindow close action intercepted.");
    beginProjectTransition(PendingProjectAction::closeEditor());
    return false;
  }
  if (window && settingsWindow_->isWindow(window)) {
    log().info("SettingsWindow close action triggered.");
    settingsWindow_->closed();
    updateDockPolicy("settingsWindowClosed");
    return true;
  }
  return true;
}

bool AppDelegate::eventFilter(QObject* watched, QEvent* event) {
  // While the application is terminating, close events pass untouched. Otherwise each editor close
  // during shutdown would be refused and start a new transition.
  if (event->type() == QEvent::Close && !termination_->isTerminating() &&
      ((editorWindow_->window() && watched == editorWindow_->window()) || settingsWindow_->isWindow(watched))) {
    if (!windowShouldClose(static_cast<QWidget*>(watched))) {
      // Both parts are needed: ignoring the event tells Qt that the close was refused, and
      // returning true keeps the window from handling it itself and accepting it.
      event->ignore();
      return true;
    }
  }
  return QObject::eventFilter(watched, event);
}

// Speaker notes and the recording lifecycle are handled before any window is closed, so they still
// find the surfaces in place. Windows are closed here but not destroyed; the destructor does that
// later.
void AppDelegate::applicationWillTerminate() {
  if (services_.surfaces.tearDownSpeakerNotes) services_.surfaces.tearDownSpeakerNotes(*this);
  if (services_.recordingLifecycle) services_.recordingLifecycle->willTerminate();
  log().info("Application will terminate. Cleaning up windows.");
  // Gives up a fallback microphone attempt still under way before its windows go.
  if (recordingController_) recordingController_->abandonFallbackMicrophoneAttempt();
  targets_->closeAreaOverlays();
  recorderWindows_->close();
  targets_->closePreviewOverlays();
  editorWindow_->close();
  settingsWindow_->close();
}

// Only logs the request and returns true; presenting a window is left to the caller.
bool AppDelegate::applicationShouldHandleReopen(bool hasVisibleWindows) {
  log().notice("[APP_INSTANCE] reopen", {{"pid", getpid()}, {"hasVisibleWindows", hasVisibleWindows ? "YES" : "NO"}});
  return true;
}

}  // namespace qf

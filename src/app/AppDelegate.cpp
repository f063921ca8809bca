#include "app/AppDelegate.h"
#include "app/AppCameraPreview.h"
#include "app/AppEditor.h"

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
#include "telemetry/ProductAnalytics.h"

#include <QCoreApplication>
#include <QDir>
#include <QMainWindow>
#include <QMenuBar>
#include <QStandardPaths>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>
#include <fstream>
#include <unistd.h>

namespace qf {

namespace {

AppDelegate* sharedDelegate = nullptr;

const Logger& log() { return appLog(AppLogCategory::appDelegate); }

// Other running processes of this same executable.
std::vector<int> siblingProcessIDs() {
  std::vector<int> siblings;
  std::error_code error;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return siblings;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || !std::ranges::all_of(name, [](char c) { return c >= '0' && c <= '9'; })) continue;
    const int pid = std::stoi(name);
    if (pid == getpid()) continue;
    std::error_code linkError;
    if (std::filesystem::read_symlink(entry.path() / "exe", linkError) == self && !linkError) siblings.push_back(pid);
  }
  std::ranges::sort(siblings);
  return siblings;
}

}  // namespace

std::optional<Uuid> ProjectTransitionAdmission::begin() {
  if (activeID) return std::nullopt;
  activeID = Uuid::random();
  return activeID;
}

bool ProjectTransitionAdmission::finish(const Uuid& id) {
  if (activeID != id) return false;
  activeID.reset();
  return true;
}

AppDelegate::AppDelegate(Services services) : services_(std::move(services)) {
  const double start = hostTimeSeconds();
  if (!services_.defaults) services_.defaults = &UserDefaults::standard();
  if (!services_.reporting) services_.reporting = &AppReporting::shared();
  if (!services_.launchTiming) services_.launchTiming = &LaunchTiming::shared();
  brandingManager_ = std::make_unique<BrandingManager>(*services_.defaults);
  sharedDelegate = this;
  brandingManager_->configure();
  cameraPreview_ = std::make_unique<AppCameraPreview>(*this);
  services_.launchTiming->appDelegateInitMs = LaunchTiming::mark(start, hostTimeSeconds());
}

AppDelegate::~AppDelegate() {
  if (sharedDelegate == this) sharedDelegate = nullptr;
  cameraPreview_.reset();
  editor_.reset();
  fileCommands_.reset();
  for (auto* window : {controlBarWindow_.data(), recordingControlWindow_.data(), settingsWindow_.data()}) delete window;
  delete videoEditorWindow_.data();
  for (auto& window : previewOverlayWindows_) delete window.data();
  for (auto& window : areaSelectionScreenOverlayWindows_) delete window.data();
  recordingController_.reset();
}

AppDelegate* AppDelegate::shared() { return sharedDelegate; }

AppExportService& AppDelegate::exportService() {
  if (!exportService_) exportService_ = std::make_unique<AppExportService>();
  return *exportService_;
}

void AppDelegate::announce() { emit changed(); }

bool AppDelegate::canPresentControlBar() const {
  return !pendingProjectOpenURL_ && !currentProjectURL_ && currentState_ != AppState::role(AppState::Role::videoEditor);
}

void AppDelegate::setCurrentStateDirectly(AppState state) {
  currentState_ = std::move(state);
  emit currentStateChanged();
  announce();
}

void AppDelegate::setCurrentPreviewTarget(std::optional<AppStateTarget> target) {
  currentPreviewTarget_ = std::move(target);
  announce();
}

void AppDelegate::setShowingPreviewOverlays(bool showing) {
  isShowingPreviewOverlays_ = showing;
  announce();
}

void AppDelegate::setHasUnsavedChanges(bool value) {
  hasUnsavedChanges_ = value;
  announce();
}

void AppDelegate::setRecentProjectURLs(std::vector<std::filesystem::path> urls) {
  recentProjectURLs_ = std::move(urls);
  emit recentProjectsChanged();
  announce();
}

void AppDelegate::applicationDidFinishLaunching() {
  UserDefaults& defaults = *services_.defaults;
  const AppReporting& reporting = *services_.reporting;
  LaunchTiming& timing = *services_.launchTiming;

  // 1. Which instance this is.
  const auto siblings = siblingProcessIDs();
  std::string siblingList;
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
          if (!self) return;
          if (self->services_.recents) self->services_.recents->noteNewRecentDocumentURL(package);
          self->refreshRecentProjects();
        });

  // 7. Settings.
  SettingsManager& settings = SettingsManager::shared();
  migrateFrameRatePreference(defaults);
  const std::string detail = settings.cursorDetailLevelRawValue();
  if (detail != "Standard" && detail != "Enhanced" && detail != "Maximum") settings.setCursorDetailLevelRawValue("Enhanced");

  // 8. First launch.
  if (!defaults.boolValue("hasTrackedAppFirstLaunch").value_or(false)) {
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
  recorderSettings.frameRateCap = settings.preferredFrameRateMode() == FrameRateMode::fps30 ? 30 : 60;
  recorderSettings.temporaryFolder = QDir(QStandardPaths::writableLocation(QStandardPaths::TempLocation)).filePath("quillframe").toStdString();
  std::error_code ignored;
  std::filesystem::create_directories(recorderSettings.temporaryFolder, ignored);
  screenRecorder_ = ScreenRecorder::create(recorderSettings);
  if (services_.surfaces.makeRecordingController) {
    recordingController_ = services_.surfaces.makeRecordingController(*this, screenRecorder_);
  }

  // 10. Devices.
  {
    auto phase = timing.beginPhase(LaunchTiming::Phase::deviceManager, nullptr);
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

  isInitialized_ = true;
  announce();
  log().info("[INIT_ORDER] All windows initialized, isInitialized=true");
  emit initialized();

  {
    auto phase = timing.beginPhase(LaunchTiming::Phase::openPendingProject, nullptr);
    openPendingProject();
    phase->end();
  }

  const bool granted = permissionCoordinator_ && permissionCoordinator_->allEssentialPermissionsGranted();
  log().info("Initial permission state", {{"allEssentialGranted", granted ? "YES" : "NO"}});

  // 18. The control bar's content.
  if (recordingController_ && deviceManager_ && services_.surfaces.makeControlBarContent) {
    auto* layout = controlBarWindow_->layout();
    while (auto* item = layout->takeAt(0)) {
      delete item->widget();
      delete item;
    }
    layout->addWidget(services_.surfaces.makeControlBarContent(*this));
    resizeControlBarToFit();
  }

  // 19. A control bar request that came during launch.
  if (pendingControlBarPresentation_) {
    pendingControlBarPresentation_ = false;
    QMetaObject::invokeMethod(
        this, [self = QPointer<AppDelegate>(this)] { if (self) self->showWindow(AppState::role(AppState::Role::controlBar)); },
        Qt::QueuedConnection);
  }

  log().info(granted ? "[INIT_ORDER] Permissions granted at launch; deferring window presentation to App scene."
                     : "[INIT_ORDER] Permissions not granted, deferring window presentation to PermissionsGuardView.");

  QMetaObject::invokeMethod(this, [self = QPointer<AppDelegate>(this)] { if (self) self->refreshAvailableWindows(); },
                            Qt::QueuedConnection);
  updateDockPolicy("launch");
  if (services_.checkInstallLocation) AppLocationGuard::checkAtLaunch(defaults, reporting, currentExecutablePath());

  timing.finish();
  trackAppVersionChange(Bundle::main(), defaults, reporting, utilityQueue());
  log().info("AppDelegate initialization complete. Handing off UI control to the application scene.");
}

void AppDelegate::createStartupWindows() {
  // The control bar: a frameless panel above normal windows that never takes the focus from
  // the application the user is about to record.
  auto* controlBar = new QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
  controlBar->setObjectName(QStringLiteral("controlBarWindow"));
  controlBar->setWindowTitle(QStringLiteral("Quillframe Control Bar"));
  controlBar->setAccessibleName(QStringLiteral("Quillframe Control Bar"));
  controlBar->setAttribute(Qt::WA_ShowWithoutActivating);
  controlBar->setAttribute(Qt::WA_TranslucentBackground);
  controlBar->resize(760, 72);
  auto* barLayout = new QVBoxLayout(controlBar);
  barLayout->setContentsMargins(0, 0, 0, 0);
  barLayout->addWidget(new QWidget);
  controlBarWindow_ = controlBar;
  log().info("[INIT_ORDER] 3. applicationDidFinishLaunching - controlBarWindow has been INITIALIZED.");
  windowCoordinator_->positionControlBar();

  {
    auto phase = services_.launchTiming->beginPhase(LaunchTiming::Phase::recentProjects, nullptr);
    refreshRecentProjects();
    phase->end();
  }

  auto* recordingControl = new QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
  recordingControl->setObjectName(QStringLiteral("recordingControlWindow"));
  recordingControl->setWindowTitle(QStringLiteral("Quillframe Recording Controls"));
  recordingControl->setAttribute(Qt::WA_ShowWithoutActivating);
  recordingControl->resize(320, 70);
  auto* controlLayout = new QVBoxLayout(recordingControl);
  controlLayout->setContentsMargins(0, 0, 0, 0);
  if (!recordingController_) log().error("[INIT_ORDER] RecordingViewModel not initialized before RecordingControlView creation.");
  if (services_.surfaces.makeRecordingControlContent) controlLayout->addWidget(services_.surfaces.makeRecordingControlContent(*this));
  recordingControlWindow_ = recordingControl;

  {
    auto phase = services_.launchTiming->beginPhase(LaunchTiming::Phase::cameraPermissionCheck, nullptr);
    if (permissionCoordinator_) permissionCoordinator_->checkAllPermissions();
    phase->end();
  }

  auto* editor = new QMainWindow;
  editor->setObjectName(QStringLiteral("videoEditorWindow"));
  editor->setWindowTitle(QStringLiteral("Quillframe Editor"));
  editor->resize(2250, 1200);
  fileCommands_ = std::make_unique<QuillframeFileCommands>(*this);
  fileCommands_->install(editor->menuBar());
  editor->installEventFilter(this);
  videoEditorWindow_ = editor;
}

}  // namespace qf

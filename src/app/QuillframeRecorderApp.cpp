/*
 * Builds the process-wide objects on the stack of one function, connects them and runs the event
 * loop. The instance claim comes first, so a start that only hands over its packages ends before
 * any service exists. Launching itself is queued and runs once the loop turns, with the
 * connections already made. The first surface waits for two events that can come in either order,
 * the first permission check and the delegate's initialisation. Many handlers capture locals by
 * reference, so the order of declaration is also the order of lifetime.
 */
#include "app/QuillframeRecorderApp.h"

#include "app/AppDelegate.h"
#include "app/AppLog.h"
#include "app/AppPermissionCoordinator.h"
#include "app/AppSoftwareUpdate.h"
#include "app/AppRecordingLifecycle.h"
#include "app/AppReporting.h"
#include "app/DesktopSwitchWatcher.h"
#include "app/LaunchTiming.h"
#include "app/PermissionsGuardView.h"
#include "app/QuillframeFileCommands.h"
#include "app/RecentProjects.h"
#include "app/RemoteKillSwitch.h"
#include "app/SingleInstance.h"
#include "platform/system/Clock.h"
#include "platform/system/UserDefaults.h"
#include "recording/NativeExceptionObserver.h"
#include "telemetry/CrashReporting.h"
#include "telemetry/ModalHangMonitor.h"
#include "telemetry/ProductAnalytics.h"
#include "telemetry/TelemetryEnvironment.h"

#include <QApplication>
#include <QUrl>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSocketNotifier>
#include <QSystemTrayIcon>
#include <QVBoxLayout>
#include <QWidget>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace qf {

namespace {

const Logger& mainLog() { return appLog(AppLogCategory::mainApp); }

// The handler writes to end 1 and the notifier reads from end 0. They are global because a signal
// handler receives no context of its own, and stay -1 until the socket pair exists.
int signalPipe[2] = {-1, -1};

// Runs in signal context, where very little may be called; write is allowed, while Qt calls and
// memory allocation are not. The byte's value carries no meaning, its arrival is the message.
void forwardSignal(int) {
  const char byte = 1;
  [[maybe_unused]] auto written = ::write(signalPipe[1], &byte, 1);
}

// Collects the packages named on the command line, leaving out the program name and whatever
// begins with a dash. Paths are made absolute because they may go to another process with another
// working directory: "Demo" given in /tmp becomes /tmp/Demo.
std::vector<std::filesystem::path> packageArguments(const QStringList& arguments) {
  std::vector<std::filesystem::path> packages;
  for (qsizetype i = 1; i < arguments.size(); ++i) {
    const QString& argument = arguments[i];
    if (argument.startsWith(QLatin1Char('-'))) continue;
    // A file manager passes file:// addresses from the .desktop entry's %U.
    const QString local = argument.startsWith(QStringLiteral("file://")) ? QUrl(argument).toLocalFile() : argument;
    packages.push_back(std::filesystem::absolute(local.toStdString()));
  }
  return packages;
}

}  // namespace

// The list is built on the first call and lives until the process ends, so the returned reference
// can be kept. The last value of each entry marks it as optional.
const std::vector<PermissionRequirement>& permissionRequirements() {
  using Type = PermissionRequirement::PermissionType;
  static const std::vector<PermissionRequirement> requirements{
      {Type::screenRecording, "Screen Recording", "Essential for capturing the screen content for your video recordings.",
       "rectangle.dashed", false},
      {Type::accessibility, "Accessibility", "Essential for detecting cursor style changes for a high-fidelity recording.",
       "cursorarrow.click.badge.clock", false},
      {Type::microphone, "Microphone", "Optional. Allows you to record your microphone when it is enabled.", "mic.fill", true},
      {Type::camera, "Camera", "Optional. Allows you to include your camera when it is enabled.", "video.fill", true},
  };
  return requirements;
}

// Locals are destroyed in reverse order: the tray icon goes before the delegate whose menus it
// shows, and the delegate before the updates, recent projects and coordinator it was given. Moving
// a declaration can break this.
int runQuillframeRecorderApp(int argc, char** argv) {
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Quillframe"));
  // One version, the build's, for the logs, the manifests and the desktop.
  QApplication::setApplicationVersion(QString::fromStdString(appShortVersionString()));
  application.setProperty("buildNumber", static_cast<qlonglong>(appBuildNumber()));
  QApplication::setApplicationDisplayName(QStringLiteral("Quillframe"));
  QApplication::setDesktopFileName(QStringLiteral("quillframe"));
  // The program has to live on while no window is open, so it ends through the delegate and not
  // when a window closes.
  QApplication::setQuitOnLastWindowClosed(false);
  NativeExceptionObserver::install(isKilledInStandardDefaults(RemoteKillSwitch::nativeExceptionObserver));

  // Qt has already taken out the options it knows, so the value after -platform, for example, is
  // not mistaken for a package.
  const auto packages = packageArguments(QApplication::arguments());
  std::vector<std::string> forwarded;
  for (const auto& package : packages) forwarded.push_back(package.string());
  SingleInstance instance;
  // A failed claim does not stop the program: it runs on its own, and later starts cannot rely on
  // reaching it.
  switch (instance.claim(forwarded)) {
    case SingleInstance::Role::forwarded: return 0;
    case SingleInstance::Role::failed:
      mainLog().error("[APP_INSTANCE] running without the single-instance socket");
      break;
    case SingleInstance::Role::primary: break;
  }

  LaunchTiming& timing = LaunchTiming::shared();
  const Environment environment = processEnvironment();
  // Under a test host neither service is started and no set-up time is recorded.
  if (isOutsideTestHost(environment)) {
    const double start = hostTimeSeconds();
    CrashReporting::shared().start();
    ProductAnalytics::shared().start();
    timing.sdkSetupMs = LaunchTiming::mark(start, hostTimeSeconds());
  }

  UserDefaults& defaults = UserDefaults::standard();
  AppPermissionCoordinator coordinator(defaults, AppReporting::shared(), std::make_shared<SessionPermissionProbe>());
  RecentProjects recents(defaults);
  // Before the delegate: it loads the holds an earlier run left, and the shell's check reaches it.
  const auto updates = makeSoftwareUpdateBridge();
  AppDelegate::Services services;
  services.defaults = &defaults;
  services.recents = &recents;
  services.launchTiming = &timing;
  services.recordingLifecycle = &AppRecordingLifecycle::shared();
  services.surfaces = applicationSurfaces();
  // Captures the local pointer by reference, which holds because `updates` is declared before the
  // delegate and so outlives it.
  services.surfaces.checkForUpdates = [&updates](AppDelegate&) { updates->checkForUpdates(); };
  AppDelegate delegate(std::move(services));
  delegate.setPermissionCoordinator(&coordinator);

  // SIGTERM and SIGINT end the process through the event loop, so a recording is finalised first.
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) == 0) {
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &application);
    // This side runs in the event loop, where ordinary calls are allowed again. One byte is taken
    // for each activation; if two signals came close together, the second byte makes the notifier
    // fire once more.
    QObject::connect(notifier, &QSocketNotifier::activated, &delegate, [&delegate] {
      char byte = 0;
      [[maybe_unused]] auto read = ::read(signalPipe[0], &byte, 1);
      delegate.terminateFromSignal();
    });
    struct sigaction action {};
    action.sa_handler = forwardSignal;
    sigemptyset(&action.sa_mask);
    // System calls interrupted by the signal are resumed instead of failing with EINTR in code
    // that does not expect it.
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
  }
  // The session manager asks this when the user logs out, and it is treated like a termination
  // signal.
  QObject::connect(&application, &QGuiApplication::commitDataRequest, &delegate, [&delegate] { delegate.terminateFromSignal(); });
  QObject::connect(&application, &QGuiApplication::applicationStateChanged, &delegate, [&delegate](Qt::ApplicationState state) {
    if (state == Qt::ApplicationActive) delegate.applicationDidBecomeActive();
  });

  // What to do about a permission the session does not give, instead of a privacy pane.
  QObject::connect(&coordinator, &AppPermissionCoordinator::helpRequested, &delegate, [](const QString& type, const QString& text) {
    auto* box = new QMessageBox(QMessageBox::Information, QStringLiteral("Quillframe"), type, QMessageBox::Ok);
    box->setInformativeText(text);
    box->setAttribute(Qt::WA_DeleteOnClose);
    ModalHangScope::open(*box, "alert");
  });
  // A switch of virtual desktop brings the floating windows back.
  DesktopSwitchWatcher desktopSwitches([&delegate] {
    // Queued, so the delegate reacts on its own thread in a later turn and not inside the
    // watcher's callback.
    QMetaObject::invokeMethod(&delegate, [&delegate] { delegate.noteActiveSpaceChange(); }, Qt::QueuedConnection);
  });

  // Packages handed over before launching finished are remembered and opened afterwards.
  if (!packages.empty()) delegate.applicationOpenFiles(packages, "openFiles");
  // Another start has handed over its arguments. Without packages it means "show yourself": the
  // editor comes forward if it has a project, otherwise the control bar if it may be shown.
  QObject::connect(&instance, &SingleInstance::argumentsReceived, &delegate, [&delegate](const std::vector<std::string>& arguments) {
    std::vector<std::filesystem::path> paths(arguments.begin(), arguments.end());
    if (paths.empty()) {
      delegate.applicationShouldHandleReopen(delegate.controlBarWindow() && delegate.controlBarWindow()->isVisible());
      if (delegate.videoEditorWindow() && delegate.currentProjectURL()) delegate.showWindow(AppState::role(AppState::Role::videoEditor));
      else if (delegate.canPresentControlBar()) delegate.showWindow(AppState::role(AppState::Role::controlBar));
      return;
    }
    delegate.applicationOpenFiles(paths, "open_urls");
  });

  // Becomes null when the gate deletes itself after closing, so a later need for it creates a new
  // one instead of using a dead widget.
  QPointer<QWidget> gate;
  bool firstCheckSeen = false;
  // Closes the gate and shows the control bar when the essential permissions are there, and shows
  // the gate otherwise. Missing optional permissions do not hold the user back. The control bar
  // stays away while a project is open or about to open.
  auto presentFirstSurface = [&] {
    if (coordinator.allEssentialPermissionsGranted()) {
      mainLog().info("[INIT_ORDER] App.onAppear - Closing permissions window.");
      if (gate) gate->close();
      if (delegate.canPresentControlBar()) delegate.showWindow(AppState::role(AppState::Role::controlBar));
      else mainLog().info("[INIT_ORDER] App.onAppear - Suppressing control bar (project open or pending).");
      return;
    }
    if (!gate) {
      auto* guard = new PermissionsGuardView(coordinator, AppReporting::shared(), permissionRequirements());
      QObject::connect(guard, &PermissionsGuardView::quitRequested, &delegate, &AppDelegate::requestQuit);
      gate = guard;
    }
    gate->setAttribute(Qt::WA_DeleteOnClose);
    gate->show();
    delegate.updateDockPolicy("permissionsGuardAppeared");
  };
  QObject::connect(&coordinator, &AppPermissionCoordinator::permissionCheckFinished, &delegate, [&] {
    // The first check decides the first surface (the checks run off the main thread, so the gate
    // is not flashed while the answers are still coming).
    if (!firstCheckSeen) {
      // If the delegate is not initialised yet, only the flag is kept and the `initialized`
      // handler presents the surface. If it is, this is the later of the two events and presents
      // it here.
      firstCheckSeen = true;
      if (delegate.isInitialized()) presentFirstSurface();
      return;
    }
    // Later checks matter just while the gate is up; otherwise a repeated check would bring the
    // control bar back uninvited.
    if (gate && coordinator.allEssentialPermissionsGranted()) {
      gate->close();
      if (delegate.canPresentControlBar()) delegate.showWindow(AppState::role(AppState::Role::controlBar));
      else mainLog().info("[INIT_ORDER] Permissions granted - Suppressing control bar (project open or pending).");
      delegate.updateDockPolicy("permissionsGranted");
    }
  });
  // The counterpart of the first check above: it presents the surface if the answers came first,
  // and leaves it to the check if they did not.
  QObject::connect(&delegate, &AppDelegate::initialized, &delegate, [&] {
    if (firstCheckSeen) presentFirstSurface();
    updates->reportHoldsFromPreviousRun();
    updates->startScheduledChecks();
  });
  QObject::connect(&delegate, &AppDelegate::quitting, updates.get(), [&updates] { updates->persistHolds(); });

  std::unique_ptr<QSystemTrayIcon> tray;
  // Queued so that launching begins inside the running event loop.
  QMetaObject::invokeMethod(&delegate, [&] {
    delegate.applicationDidFinishLaunching();
    // Not every desktop has a tray; without one the program runs on with its windows alone.
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
      tray = std::make_unique<QSystemTrayIcon>(QIcon::fromTheme(QStringLiteral("media-record")));
      tray->setToolTip(QStringLiteral("QuillframeRecorder"));
      auto* menu = new QMenu;
      // These are the same menu objects the windows use, so their enabled states and recent list
      // need no upkeep here.
      menu->addMenu(delegate.fileCommands()->fileMenu());
      menu->addMenu(delegate.fileCommands()->helpMenu());
      tray->setContextMenu(menu);
      tray->show();
    }
  }, Qt::QueuedConnection);

  const int status = application.exec();
  mainLog().info("[APP_INSTANCE] event loop ended", {{"status", status}});
  return status;
}

}  // namespace qf

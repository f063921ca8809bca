// Window roles, the dock policy, the settings window, activation, the editor window surface and
// the capture-target selection surfaces of the application delegate.
#include "app/AppDelegate.h"

#include "app/AppLog.h"
#include "app/AppPermissionCoordinator.h"
#include "app/AppReporting.h"
#include "app/OverlayWindows.h"
#include "app/ScreenGeometry.h"
#include "app/WindowCoordinator.h"
#include "app/WindowFetcher.h"
#include "platform/system/Clock.h"
#include "platform/system/DetachedThread.h"

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QLayout>
#include <QMainWindow>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <cmath>
#include <thread>

namespace qf {

namespace {

const Logger& log() { return appLog(AppLogCategory::appDelegate); }

// Text for logs and reports. A single-target preview is described with its target and frame, the
// other states by role name.
std::string describeState(const AppState& state) {
  if (const auto* preview = std::get_if<AppState::PreviewingTarget>(&state.value)) {
    return "previewingTarget(" + preview->target.description() + ", " + describe(preview->frameToHighlight) + ")";
  }
  switch (std::get<AppState::Role>(state.value)) {
    case AppState::Role::controlBar: return "controlBar";
    case AppState::Role::areaSelectionOverlay: return "areaSelectionOverlay";
    case AppState::Role::multiDisplayPreview: return "multiDisplayPreview";
    case AppState::Role::recordingControl: return "recordingControl";
    case AppState::Role::videoEditor: return "videoEditor";
  }
  return "unknown";
}

bool isRole(const AppState& state, AppState::Role role) { return state == AppState::role(role); }

// Finds the Qt screen for a target by comparing screen names. Null means no target, no matching
// display or no screen of that name, and callers then fall back to the primary screen.
QScreen* qtScreenFor(const std::optional<AppStateTarget>& target) {
  if (!target) return nullptr;
  const auto geometry = ScreenGeometry::current();
  const auto* description = geometry.screenForTarget(target);
  if (!description) return nullptr;
  for (QScreen* screen : QGuiApplication::screens()) {
    if (screen->name().toStdString() == description->screen.localizedName) return screen;
  }
  return nullptr;
}

Rect toRect(const QRect& r) { return Rect(r.x(), r.y(), r.width(), r.height()); }

const char* yesNo(bool value) { return value ? "YES" : "NO"; }

}  // namespace

// The central switch between window roles: it hides what is on screen, clears leftovers of an area
// selection, sets the target, shows the new role and only then records it as the current state.
// The early returns leave the recorded state to whoever handles the case instead.
void AppDelegate::showWindow(const AppState& state) {
  log().info("[INIT_ORDER] showWindow(for:) called.", {{"state", describeState(state)}});
  if (isRole(state, AppState::Role::controlBar)) {
    if (!controlBarWindow_) {
      log().info("[INIT_ORDER] Deferring control bar presentation until window is ready.");
      // Remembers that the control bar was asked for while its window did not exist. The current
      // state is left unchanged.
      pendingControlBarPresentation_ = true;
      return;
    }
    // The control bar is held back while previews are up. dismissPreviewOverlays therefore clears
    // both its list and its flag before asking for the control bar.
    if (isShowingPreviewOverlays_ || !previewOverlayWindows_.empty()) {
      log().info("[WINDOWS] Suppressing showWindow(.controlBar) because preview overlays are active.",
                 {{"overlays", previewOverlayWindows_.size()}});
      if (windowCoordinator_) windowCoordinator_->reassertWindowOrdering("showWindow.controlBarSuppressedByPreviewOverlay");
      return;
    }
    log().info("[INIT_ORDER] DIAGNOSIS: showWindow called for ControlBar, and controlBarWindow is VALID.");
  }
  log().debug("Attempting to switch to state", {{"state", describeState(state)}});

  if (controlBarWindow_) controlBarWindow_->hide();
  if (recordingControlWindow_) recordingControlWindow_->hide();
  // With the flag set, the overlays stay visible through a role change; without it, leftover ones
  // are hidden.
  if (!isShowingPreviewOverlays_) {
    for (auto& window : previewOverlayWindows_) {
      if (window) window->hide();
    }
  }
  if (videoEditorWindow_ && videoEditorWindow_->isVisible()) videoEditorWindow_->hide();

  // Runs only if overlays or their contents remain. The handlers that end a selection empty both
  // lists before calling showWindow, so the override cursor is not restored a second time here.
  if (!isRole(state, AppState::Role::areaSelectionOverlay) &&
      (!areaSelectionScreenOverlayWindows_.empty() || !areaSelectionScreenOverlayHostingControllers_.empty())) {
    log().debug("Transitioning away from potential area selection; ensuring its overlays are cleared.");
    closeAreaSelectionWindows();
    // The contents are freed a little after their windows, because one of them may still be
    // delivering the event that led here.
    QTimer::singleShot(20, this, [this] { clearAreaSelectionHostingControllers(); });
    QApplication::restoreOverrideCursor();
    isProcessingSelection_ = false;
  }

  // A single preview sets the target, while the control bar and the two selection roles drop it.
  // The recording control and the editor keep it, because both use it to choose the display they
  // appear on.
  if (const auto* preview = std::get_if<AppState::PreviewingTarget>(&state.value)) {
    currentPreviewTarget_ = preview->target;
  } else if (isRole(state, AppState::Role::controlBar) || isRole(state, AppState::Role::areaSelectionOverlay) ||
             isRole(state, AppState::Role::multiDisplayPreview)) {
    currentPreviewTarget_.reset();
  }
  currentWindowTargetInfo_.reset();

  if (const auto* preview = std::get_if<AppState::PreviewingTarget>(&state.value)) {
    log().info("[STATE_TRANSITION] Showing single preview for target", {{"target", preview->target.description()}});
    if (windowCoordinator_) windowCoordinator_->showTargetHighlight(preview->target, preview->frameToHighlight);
  } else {
    switch (std::get<AppState::Role>(state.value)) {
      case AppState::Role::controlBar: showControlBarRole(); break;
      case AppState::Role::areaSelectionOverlay:
        log().debug("Initiating Area Selection Overlay mode.");
        if (controlBarWindow_) controlBarWindow_->hide();
        createAreaSelectionOverlaysOnAllScreens();
        break;
      case AppState::Role::multiDisplayPreview:
        log().info("[WINDOWS] Reasserting multi-display preview overlays.", {{"overlays", previewOverlayWindows_.size()}});
        if (controlBarWindow_) controlBarWindow_->hide();
        for (auto& window : previewOverlayWindows_) {
          if (!window) continue;
          window->show();
          window->raise();
          window->update();
        }
        break;
      case AppState::Role::recordingControl: showRecordingControlRole(); break;
      case AppState::Role::videoEditor:
        // False means that a retry is scheduled or that the control bar has been shown instead.
        // Going on would record the editor as the current state over the one just set.
        if (!showVideoEditorRole()) return;
        break;
    }
  }
  // Set after the role is shown and before updateDockPolicy, which reads it.
  currentState_ = state;
  emit currentStateChanged();
  announce();
  log().debug("Did switch to state", {{"state", describeState(currentState_)}});
  updateDockPolicy("showWindow");
}

void AppDelegate::showControlBarRole() {
  const auto* controller = recordingController_.get();
  auto onOff = [](bool value) { return value ? "ON" : "OFF"; };
  log().info("[CONTROL_BAR_DEFAULTS] Preserving toggles.",
             {{"SystemAudio", onOff(controller && controller->includeSystemAudio())},
              {"Mic", onOff(controller && controller->includeMicrophone())},
              {"Camera", onOff(controller && controller->includeCamera())},
              {"phase", controller ? controller->flowPhaseLabel() : std::string("unavailable")}});
  log().debug("Showing ControlBarWindow (via WindowCoordinator).");
  // The window is shown by the coordinator; this method itself only logs the toggles that are
  // carried over.
  if (windowCoordinator_) windowCoordinator_->showControlBar();
}

// Places the recording control centred near the bottom of the target's display, or of the primary
// one, and remembers that position as the base for later resizing.
void AppDelegate::showRecordingControlRole() {
  log().debug("Showing RecordingControlWindow.");
  // The size has to be settled first, since the position below is computed from width and height.
  resizeControlBarToFit();
  if (!recordingController_) log().error("[INIT_ORDER] Cannot present RecordingControlView: missing RecordingViewModel.");
  if (!recordingControlWindow_) return;
  QWidget* window = recordingControlWindow_;
  QScreen* screen = qtScreenFor(currentPreviewTarget_);
  if (!screen) screen = QGuiApplication::primaryScreen();
  if (screen) {
    // 20 above the bottom edge of the whole display (it may overlap a panel there).
    const QRect frame = screen->geometry();
    // On a 1920 by 1080 display at the origin, a 400 by 60 window goes to x = (1920 - 400) / 2 =
    // 760 and y = 1080 - 20 - 60 = 1000.
    window->move(frame.x() + (frame.width() - window->width()) / 2, frame.y() + frame.height() - 20 - window->height());
  }
  // Read back from the window after the move, so later fitting starts from its actual frame.
  recordingControlsPlacedFrame_ = window->geometry();
  recordingControlsTransportOrigin_ = window->pos();
  window->show();
  window->raise();
}

// Works from the current state and not from the role being requested, so a caller that changes
// roles must store the new state first.
void AppDelegate::updateDockPolicy(const std::string& reason) {
  const bool hideForRecording = isRole(currentState_, AppState::Role::recordingControl);
  log().info("[DOCK_POLICY]", {{"reason", reason}, {"currentState", describeState(currentState_)},
                               {"hideForRecording", yesNo(hideForRecording)}});
  const bool requestedVisible = !hideForRecording;
  // While recording the application keeps out of the task bar: its only window is the recording
  // control, itself a tool window; every other role lists the application.
  dockIconVisible_ = requestedVisible || !isRole(currentState_, AppState::Role::recordingControl);
  log().info("[DOCK_POLICY_APPLIED]", {{"reason", reason},
                                       {"requestedVisible", yesNo(requestedVisible)},
                                       {"effectiveVisible", yesNo(dockIconVisible_)},
                                       {"currentState", describeState(currentState_)},
                                       {"activationPolicy", dockIconVisible_ ? 0 : 1},
                                       {"appActive", yesNo(QGuiApplication::applicationState() == Qt::ApplicationActive)}});
  // Only reasons beginning with "permissions" are also sent as an event; all others stay in the
  // log.
  if (reason.starts_with("permissions")) {
    services_.reporting->sendEvent("dock_policy_applied", {{"reason", reason},
                                                           {"requested_visible", requestedVisible},
                                                           {"effective_visible", dockIconVisible_},
                                                           {"current_state", describeState(currentState_)},
                                                           {"activation_policy", dockIconVisible_ ? 0 : 1},
                                                           {"app_active", QGuiApplication::applicationState() == Qt::ApplicationActive}});
  }
}

// Keeps one window and rebuilds its content. Calling this while the window is open replaces the
// view and brings the window forward.
void AppDelegate::showSettingsWindow() {
  if (!settingsWindow_) {
    auto* window = new QWidget(nullptr, Qt::Window);
    window->setObjectName(QStringLiteral("settingsWindow"));
    window->setWindowTitle(QStringLiteral("Quillframe Settings"));
    window->resize(500, 400);
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    // Routes the window's close through eventFilter to windowShouldClose, which clears the
    // pointer.
    window->installEventFilter(this);
    settingsWindow_ = window;
  }
  // The settings view is made anew at every showing.
  auto* layout = settingsWindow_->layout();
  // takeAt hands over the layout item but does not delete its widget, so both are deleted. The
  // loop ends when the layout returns null.
  while (auto* item = layout->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  if (services_.surfaces.makeSettingsContent) layout->addWidget(services_.surfaces.makeSettingsContent(*this));
  settingsWindow_->show();
  settingsWindow_->raise();
  settingsWindow_->activateWindow();
}

void AppDelegate::applicationDidBecomeActive() {
  // retryEditorActivation compares this count with an earlier copy to learn whether the
  // application was activated in between.
  ++applicationDidBecomeActiveCount_;
  log().info("[WINDOWS_RCA] applicationDidBecomeActive", {{"count", applicationDidBecomeActiveCount_},
                                                           {"uptime", hostTimeSeconds()},
                                                           {"currentState", describeState(currentState_)}});
  updateDockPolicy("applicationDidBecomeActive");
  if (windowCoordinator_) windowCoordinator_->reassertWindowOrdering("applicationDidBecomeActive");
}

void AppDelegate::noteActiveSpaceChange() {
  ++activeSpaceChangeCount_;
  log().info("[WINDOWS_RCA] activeSpaceDidChange", {{"count", activeSpaceChangeCount_}, {"uptime", hostTimeSeconds()}});
  if (windowCoordinator_) windowCoordinator_->reassertWindowOrdering("activeSpaceDidChangeNotification");
}

// Records the time, reason and running count of a reassertion and logs them; no window is raised
// or moved here.
void AppDelegate::reassertWindowOrdering(const std::string& reason) {
  lastWindowReassertionUptimeSec_ = hostTimeSeconds();
  lastWindowReassertionReason_ = reason;
  ++windowReassertionCount_;
  log().info("[WINDOWS_RCA] reassert", {{"count", windowReassertionCount_},
                                        {"reason", reason},
                                        {"uptime", lastWindowReassertionUptimeSec_},
                                        {"state", describeState(currentState_)},
                                        {"overlayMode", isShowingPreviewOverlays_ ? "ON" : "OFF"},
                                        {"overlayCount", previewOverlayWindows_.size()}});
}

// Fits both control windows to their contents and then lets the coordinator place the control bar
// again.
void AppDelegate::resizeControlBarToFit() {
  for (QWidget* window : {controlBarWindow_.data(), recordingControlWindow_.data()}) {
    if (!window) continue;
    // Activating the layout applies pending changes, so the size hint matches the current content.
    if (window->layout()) window->layout()->activate();
    const QSize fitting = window->sizeHint();
    // Very small hints are ignored, including the invalid one of a widget without a layout. A hint
    // of 90 by 40 leaves the window at its size, while 300 by 60 is applied.
    if (fitting.width() > 100 && fitting.height() > 20) {
      window->resize(fitting);
      // The remembered frame has to follow this resize, because fitRecordingControlWindow measures
      // from it.
      if (window == recordingControlWindow_) {
        recordingControlsPlacedFrame_ = window->geometry();
        recordingControlsTransportOrigin_ = window->pos();
      }
    }
  }
  if (windowCoordinator_) windowCoordinator_->positionControlBar();
}

// Resizes the recording control to its content and sets its position explicitly, working from the
// frame last placed and the one it has now.
void AppDelegate::fitRecordingControlWindow() {
  QWidget* window = recordingControlWindow_;
  if (!window || !window->layout()) return;
  window->layout()->activate();
  const QSize fitting = window->sizeHint();
  // The same lower limits as in resizeControlBarToFit: a hint that is too small leaves the window
  // untouched.
  if (fitting.width() <= 100 || fitting.height() <= 20) return;
  const QRect current = window->geometry();
  // Before any placement has been recorded, the current frame serves as the placed one.
  const QRect placed = recordingControlsPlacedFrame_.value_or(current);
  // With a tolerance of zero this is an exact comparison: a window moved by a single pixel counts
  // as moved.
  auto near = [](QPoint a, QPoint b) { return std::abs(a.x() - b.x()) <= 0 && std::abs(a.y() - b.y()) <= 0; };
  // Qt keeps the top-left corner: a window that grows keeps its bottom edge where it was placed.
  const int placedBottom = placed.y() + placed.height();
  QPoint anchor = near(current.topLeft(), placed.topLeft()) ? QPoint(current.x(), placedBottom)
                                                             : QPoint(current.x(), current.y() + placed.height());
  if (recordingControlsTransportOrigin_ && near(current.topLeft(), placed.topLeft())) {
    anchor = QPoint(recordingControlsTransportOrigin_->x(), recordingControlsTransportOrigin_->y() + placed.height());
  }
  recordingControlsTransportOrigin_ = QPoint(anchor.x(), anchor.y() - placed.height());
  int y = anchor.y() - fitting.height();
  if (QScreen* screen = window->screen()) {
    y = std::max(y, screen->availableGeometry().y());
    // QRect::bottom() is one less than top plus height, hence the + 1. On a 1080 pixel display at
    // the origin a 60 pixel window may start at 1020 at most. This limit comes last, so for a
    // window taller than the display the bottom edge wins over the top.
    y = std::min(y, screen->geometry().bottom() + 1 - fitting.height());
  }
  window->setGeometry(anchor.x(), y, fitting.width(), fitting.height());
  recordingControlsPlacedFrame_ = window->geometry();
}

// Marks the notes as created and hands over to the surface hook; without a hook only the flag
// changes. applicationShouldTerminate calls this when the user chooses to keep the application
// open.
void AppDelegate::toggleTeleprompterPanel() {
  speakerNotesCreated_ = true;
  if (services_.surfaces.showSpeakerNotes) services_.surfaces.showSpeakerNotes(*this);
}

// ---- the editor window ----

bool AppDelegate::showVideoEditorRole() {
  log().debug("Showing VideoEditorWindow.");
  // Camera resources are let go when the editor comes up, except during a recording that is still
  // using them.
  if (recordingController_ && !recordingController_->isRecording()) recordingController_->releaseCameraResources();
  if (!videoEditorWindow_) {
    log().error("[INIT_ORDER] CRITICAL: videoEditorWindow is nil in showWindow(.videoEditor). Deferring.");
    services_.reporting->breadcrumb("crash_prevention", "videoEditorWindow nil - showWindow deferred",
                                    {{"isInitialized", isInitialized_}, {"state", describeState(currentState_)}});
    // Tries the whole role change again after 100 ms, and repeats for as long as the window is
    // missing. The timer is bound to the delegate and ends with it.
    QTimer::singleShot(100, this, [this] { showWindow(AppState::role(AppState::Role::videoEditor)); });
    return false;
  }
  const auto recorderURL = projectMedia_ ? std::optional(projectMedia_->screenRecordingURL) : std::nullopt;
  services_.reporting->breadcrumb("navigation", "Showing VideoEditorWindow",
                                  {{"trigger", "showWindow"},
                                   {"video_url", recorderURL ? recorderURL->string() : std::string("N/A")},
                                   {"windowReady", true}});
  log().info("[NAVIGATION] showWindow(for: .videoEditor) called.");
  logEditorWindowState("before-show");

  std::optional<std::filesystem::path> video;
  // An open project's recording takes precedence over the stored media, which serves only when no
  // project paths are set.
  if (currentProjectPaths_) video = currentProjectPaths_->screenRecordingURL;
  else if (recorderURL) video = recorderURL;
  if (!video) {
    log().error("VideoEditor: No output URL from screen recorder. Returning to control bar.");
    // This inner call records its own state, and the false returned next keeps the outer
    // showWindow from overwriting it.
    showWindow(AppState::role(AppState::Role::controlBar));
    return false;
  }
  hostEditor(*video);

  QScreen* screen = qtScreenFor(currentPreviewTarget_);
  if (!screen) screen = QGuiApplication::primaryScreen();
  if (!screen) {
    videoEditorWindow_->resize(1280, 720);
  } else {
    const QRect v = screen->availableGeometry();
    // The editor takes 90% of the available area, up to 1600 by 1200. With 1920 by 1040 available
    // it becomes 1728 by 936; with 3840 by 2160 both limits apply and it is placed at x = 1120, y
    // = 480 within that area.
    const double width = std::min(0.9 * v.width(), 1600.0);
    const double height = std::min(0.9 * v.height(), 1200.0);
    videoEditorWindow_->resize(static_cast<int>(std::lround(width)), static_cast<int>(std::lround(height)));
    videoEditorWindow_->move(static_cast<int>(std::lround(v.x() + (v.width() - width) / 2)),
                             static_cast<int>(std::lround(v.y() + (v.height() - height) / 2)));
    log().info("Sized editor", {{"size", std::to_string(width) + "x" + std::to_string(height)},
                                {"visibleFrame", describe(toRect(v))}});
  }
  videoEditorWindow_->show();
  // Queued so that showWindow has stored the editor as the current state by the time activation
  // checks for it; a direct call would be skipped as stale.
  QMetaObject::invokeMethod(this, [self = QPointer<AppDelegate>(this)] { if (self) self->activateEditorWindow(); },
                            Qt::QueuedConnection);
  // The manifest's display name is preferred; a video without a project shows its file name.
  const std::string title =
      "Editing: " + (currentProjectManifest_ ? currentProjectManifest_->displayName : video->filename().string());
  videoEditorWindow_->setWindowTitle(QString::fromStdString(title));
  return true;
}

// The old editor is released before the new one is built, so the two are not held at the same
// time.
void AppDelegate::hostEditor(const std::filesystem::path& video) {
  // A new editor for every showing: it starts from the video and project that are current now.
  editor_.reset();
  QWidget* content = nullptr;
  if (services_.surfaces.makeEditor) {
    editor_ = services_.surfaces.makeEditor(*this, video);
    if (editor_) content = editor_->takeWidget();
  }
  // Covers a missing hook, a failed editor and an editor without a widget alike: the window then
  // gets blank content.
  if (!content) content = new QWidget;
  videoEditorWindow_->setCentralWidget(content);
}

// Brings the editor to the front one turn after it was shown, and checks once more after 120 ms if
// the window system did not make it active.
void AppDelegate::activateEditorWindow() {
  if (!isRole(currentState_, AppState::Role::videoEditor)) {
    log().info("[EDITOR_FIX] Skipped stale activation because the editor is no longer current.");
    return;
  }
  if (!videoEditorWindow_) return;
  log().info("[EDITOR_FIX] Activating on next runloop cycle.", {{"isKey", videoEditorWindow_->isActiveWindow()},
                                                                {"isVisible", videoEditorWindow_->isVisible()}});
  // showNormal also brings back a window that was minimized.
  videoEditorWindow_->showNormal();
  videoEditorWindow_->raise();
  videoEditorWindow_->activateWindow();
  log().info("[EDITOR_FIX] Activation commands sent.", {{"isKey", videoEditorWindow_->isActiveWindow()},
                                                        {"isVisible", videoEditorWindow_->isVisible()}});
  logEditorWindowState("after-deferred-activate");
  if (QGuiApplication::applicationState() == Qt::ApplicationActive && videoEditorWindow_->isActiveWindow()) return;
  // The count is copied now, so the retry can tell whether the application was activated during
  // the delay.
  const int count = applicationDidBecomeActiveCount_;
  QTimer::singleShot(120, this, [this, count] { retryEditorActivation(count); });
}

// The second and last attempt to activate the editor. It gives up when the role changed, the
// window was hidden, activation already succeeded or another window of the application has the
// focus.
void AppDelegate::retryEditorActivation(int count) {
  if (!videoEditorWindow_) return;
  const bool current = isRole(currentState_, AppState::Role::videoEditor);
  const bool visible = videoEditorWindow_->isVisible();
  const bool active = QGuiApplication::applicationState() == Qt::ApplicationActive;
  const bool key = videoEditorWindow_->isActiveWindow();
  const bool same = applicationDidBecomeActiveCount_ == count;
  QWidget* keyWindow = QApplication::activeWindow();
  // The last condition respects the user: if the application was activated after the first attempt
  // but is inactive again now, the user has switched away and the editor is not pushed forward.
  if (current && visible && !(active && key) && (!keyWindow || keyWindow == videoEditorWindow_) && (same || active)) {
    videoEditorWindow_->raise();
    videoEditorWindow_->activateWindow();
    log().info("[EDITOR_FIX] Re-asserted activation.", {{"isKey", videoEditorWindow_->isActiveWindow()}, {"isActive", active}});
  } else {
    log().info("[EDITOR_FIX] Skipped stale activation retry.");
  }
}

void AppDelegate::logEditorWindowState(const std::string& context) {
  if (!videoEditorWindow_) {
    log().info("[EDITOR_DIAG] videoEditorWindow is NIL", {{"ctx", context}});
    return;
  }
  // A widget that has not been shown yet may have no native window, so the handle is tested first;
  // no handle is logged as not exposed.
  const bool exposed = videoEditorWindow_->windowHandle() && videoEditorWindow_->windowHandle()->isExposed();
  log().info("[EDITOR_DIAG]", {{"ctx", context},
                               {"appActive", yesNo(QGuiApplication::applicationState() == Qt::ApplicationActive)},
                               {"mini", yesNo(videoEditorWindow_->isMinimized())},
                               {"vis", yesNo(videoEditorWindow_->isVisible())},
                               {"key", yesNo(videoEditorWindow_->isActiveWindow())},
                               {"occVisible", yesNo(exposed)},
                               {"frame", describe(toRect(videoEditorWindow_->geometry()))}});
}

// ---- capture target selection ----

void AppDelegate::showRecordingPreviewOnAllDisplays() {
  if (controlBarWindow_) controlBarWindow_->hide();
  // Old overlays are removed without returning to the control bar, which would show it again only
  // to be hidden.
  dismissPreviewOverlays(false);
  if (!areaSelectionScreenOverlayWindows_.empty() || !areaSelectionScreenOverlayHostingControllers_.empty()) {
    closeAreaSelectionWindows();
    clearAreaSelectionHostingControllers();
    isProcessingSelection_ = false;
    QApplication::restoreOverrideCursor();
  }
  // Raised before the state is published, so showWindow already holds back the control bar while
  // the overlays are being built.
  isShowingPreviewOverlays_ = true;
  setCurrentStateDirectly(AppState::role(AppState::Role::multiDisplayPreview));

  const auto screens = QGuiApplication::screens();
  // The ready panel's controls carry their automation names on one overlay only.
  int exposing = -1;
  if (!screens.isEmpty()) {
    // The display of the current target is tried first, then the primary one, then index 0.
    // indexOf gives -1 for a screen that is not in the list, which the range test passes over.
    // With two displays and a target on the second, the names go to index 1.
    QScreen* reference = qtScreenFor(currentPreviewTarget_);
    if (!reference) reference = QGuiApplication::primaryScreen();
    const int referenceIndex = static_cast<int>(screens.indexOf(reference));
    const int mainIndex = static_cast<int>(screens.indexOf(QGuiApplication::primaryScreen()));
    for (int candidate : {referenceIndex, mainIndex}) {
      if (exposing < 0 && candidate >= 0 && candidate < screens.size()) exposing = candidate;
    }
    if (exposing < 0) exposing = 0;
  }
  for (int i = 0; i < screens.size(); ++i) {
    QScreen* screen = screens[i];
    auto* window = new KeyAcceptingBorderlessWindow(screen->geometry());
    window->raiseToOverlayLevel();
    window->setWindowTitle(QStringLiteral("Quillframe Display Preview"));
    window->setStyleSheet(QStringLiteral("background: rgba(0, 0, 0, 80);"));
    if (services_.surfaces.makeReadyPanel) {
      window->setContentWidget(services_.surfaces.makeReadyPanel(*this, screen, i == exposing, /*compact=*/false));
    }
    window->show();
    window->raise();
    window->activateWindow();
    log().info("[WINDOWS] Created preview overlay", {{"screen", screen->name().toStdString()},
                                                      {"frame", describe(toRect(screen->geometry()))}});
    // The list keeps the overlay within reach of dismissPreviewOverlays, which closes and deletes
    // it.
    previewOverlayWindows_.emplace_back(window);
  }
  log().info("[WINDOWS] showRecordingPreviewOnAllDisplays finished.", {{"overlays", previewOverlayWindows_.size()}});
}

// Closes all preview overlays. With false the chosen target survives, which
// initiateRecordingSequence depends on; with true the target is dropped and the control bar
// returns.
void AppDelegate::dismissPreviewOverlays(bool returnToControlBar) {
  for (auto& window : previewOverlayWindows_) {
    if (window) {
      window->close();
      window->deleteLater();
    }
  }
  // The list and the flag are both reset before showWindow, which would otherwise refuse the
  // control bar.
  previewOverlayWindows_.clear();
  isShowingPreviewOverlays_ = false;
  announce();
  if (returnToControlBar) {
    currentPreviewTarget_.reset();
    showWindow(AppState::role(AppState::Role::controlBar));
  }
}

// Starts recording from a display's panel. A target chosen earlier wins over the display; only
// without one is the full display used, found by its name.
void AppDelegate::startRecording(QScreen* screen) {
  recordingTriggerTimestamp_ = hostTimeSeconds();
  log().info("[REC_TRIGGER] startRecording(for:)", {privateField("screen", screen ? screen->name().toStdString() : "")});
  if (!currentPreviewTarget_ && screen) {
    const auto geometry = ScreenGeometry::current();
    for (const auto& description : geometry.screens()) {
      if (description.screen.localizedName == screen->name().toStdString()) {
        log().info("[REC_TRIGGER] Setting display target", {privateField("screen", screen->name().toStdString())});
        currentPreviewTarget_ = AppStateTarget::fullDisplay(description.screen);
      }
    }
  } else {
    log().info("[REC_TRIGGER] Preserving existing window/area target");
  }
  // Also called when no target could be found, as with a null screen and no earlier choice; the
  // check there then returns to the control bar.
  initiateRecordingSequence();
}

void AppDelegate::initiateRecordingSequence() {
  // Without a recorded trigger time the current time stands in, so the logged interval is about
  // zero.
  log().info("[REC_TRIGGER] initiateRecordingSequence", {{"sinceTrigger", hostTimeSeconds() - recordingTriggerTimestamp_.value_or(hostTimeSeconds())}});
  if (!currentPreviewTarget_) {
    log().error("[REC_TRIGGER] CRITICAL: missing currentPreviewTarget. Returning to control bar.");
    showWindow(AppState::role(AppState::Role::controlBar));
    return;
  }
  log().info("[REC_TRIGGER] Proceeding with confirmed target", {{"target", currentPreviewTarget_->description()}});
  // The overlays go away before recording starts, so that they do not cover the screen being
  // captured. The target is kept.
  dismissPreviewOverlays(false);
  // X11 gives a client no right to raise another application; the recording of a window does not
  // need it in front (the capture reads the window itself).
  log().info("[REC_TRIGGER] invoking RecordingViewModel.startRecording()");
  if (recordingController_) recordingController_->startRecording();
}

// Lists windows on a worker thread so the interface does not wait. The worker gets a copy of the
// display name and does not touch the delegate; the result is posted to the application object's
// thread, where the guarded pointer is tested.
void AppDelegate::refreshAvailableWindows() {
  QPointer<AppDelegate> self(this);
  const std::string display = services_.displayName;
  startDetachedThread("quillframe-window-list", [self, display] {
    auto windows = WindowFetcher::fetchEligibleWindows(display);
    QMetaObject::invokeMethod(qApp, [self, windows = std::move(windows)]() mutable {
      // Taken before the move, since the vector's size can no longer be relied on afterwards. It
      // is needed only when the delegate is gone and the list is dropped.
      const auto count = windows.size();
      if (self) self->updateAvailableWindows(std::move(windows));
      else appLog(AppLogCategory::appDelegate).info("Updated availableWindows list", {{"count", count}});
    }, Qt::QueuedConnection);
  });
}

void AppDelegate::updateAvailableWindows(std::vector<WindowInfo> windows) {
  availableWindows_ = std::move(windows);
  log().info("Updated availableWindows list", {{"count", availableWindows_.size()}});
  announce();
}

// ---- area selection ----

namespace {
// Passes an overlay's cancel request on to the delegate. It holds a plain reference, which
// createAreaSelectionOverlaysOnAllScreens compares to decide whether the adapter can be reused.
class AreaCancelAdapter : public AreaSelectionCancelDelegate {
public:
  explicit AreaCancelAdapter(AppDelegate& delegate) : delegate_(delegate) {}
  void cancelAreaSelection(QWidget* window) override { delegate_.cancelAreaSelection(window); }
  AppDelegate& delegate_;
};
}  // namespace

// Covers each screen with its own selection overlay and gives the keyboard to the one under the
// pointer. The processing flag stays set from here until the selection is handled, which blocks a
// second set of overlays.
void AppDelegate::createAreaSelectionOverlaysOnAllScreens() {
  log().debug("[AREA_SELECT_LIFECYCLE] createAreaSelectionOverlaysOnAllScreens called.");
  if (isProcessingSelection_) {
    log().notice("[AREA_SELECT_LIFECYCLE] Already processing selection. Ignoring request.");
    return;
  }
  isProcessingSelection_ = true;
  if (!areaSelectionScreenOverlayWindows_.empty() || !areaSelectionScreenOverlayHostingControllers_.empty()) {
    log().notice("[AREA_SELECT_LIFECYCLE] Forcing immediate clear of old area selection overlays.",
                 {{"Win", areaSelectionScreenOverlayWindows_.size()}, {"HC", areaSelectionScreenOverlayHostingControllers_.size()}});
    closeAreaSelectionWindows();
    clearAreaSelectionHostingControllers();
  }
  const auto screens = QGuiApplication::screens();
  if (screens.isEmpty()) {
    log().error("[AREA_SELECT_LIFECYCLE] No screens found.");
    // Released on this path too, or later selection requests would be ignored.
    isProcessingSelection_ = false;
    showWindow(AppState::role(AppState::Role::controlBar));
    return;
  }
  static AreaCancelAdapter* adapter = nullptr;
  // One adapter serves all overlays and is rebuilt only when a different delegate creates them.
  if (!adapter || &adapter->delegate_ != this) {
    delete adapter;
    adapter = new AreaCancelAdapter(*this);
  }
  const QPoint pointer = QCursor::pos();
  CancellableOverlayWindow* underPointer = nullptr;
  for (int i = 0; i < screens.size(); ++i) {
    auto* window = new CancellableOverlayWindow(screens[i]->geometry());
    window->raiseToOverlayLevel();
    window->setWindowTitle(QStringLiteral("Quillframe Area Selection"));
    window->setCancelDelegate(adapter, this);
    // The callback may outlive the overlay. The guarded pointer then turns null, and
    // handleAreaSelection treats that as a cancellation.
    QPointer<CancellableOverlayWindow> weakWindow(window);
    QWidget* content = nullptr;
    if (services_.surfaces.makeAreaSelectionContent) {
      content = services_.surfaces.makeAreaSelectionContent(*this, [this, weakWindow](const QRect& rect) {
        handleAreaSelection(weakWindow, rect);
      });
    }
    // The overlay needs content in any case, because handleAreaSelection uses that widget to
    // convert coordinates.
    if (!content) content = new QWidget;
    window->setContentWidget(content);
    areaSelectionScreenOverlayWindows_.emplace_back(window);
    // Kept in a list apart from the windows, so the content can be freed later than the window
    // that showed it.
    areaSelectionScreenOverlayHostingControllers_.emplace_back(content);
    window->show();
    window->raise();
    window->activateWindow();
    content->setFocus();
    log().debug("[AREA_SELECT_LIFECYCLE] Overlay added.", {{"index", i}, {"frame", describe(toRect(window->geometry()))}});
    if (window->geometry().contains(pointer)) underPointer = window;
  }
  // The loop activates each overlay in turn, which would leave the last one with the focus, so the
  // one under the pointer is activated again at the end.
  if (underPointer) {
    underPointer->activateWindow();
    if (underPointer->contentWidget()) underPointer->contentWidget()->setFocus();
    log().debug("[AREA_SELECT_LIFECYCLE] Promoted overlay under cursor to key window.");
  }
  log().debug("[AREA_SELECT_LIFECYCLE] Finished creating area selection overlays.",
              {{"count", areaSelectionScreenOverlayWindows_.size()}});
  // Qt keeps override cursors on a stack, so this push needs a matching restore when the selection
  // ends.
  QApplication::setOverrideCursor(Qt::CrossCursor);
}

// Ends an area selection. A null rectangle or a missing window counts as a cancellation; otherwise
// the rectangle is converted to global coordinates and becomes the preview target, unless it is
// too small.
void AppDelegate::handleAreaSelection(QWidget* window, const QRect& localRect) {
  log().debug("[AREA_SELECT_HANDLER] Selection completed.", {{"localRect", describe(toRect(localRect))}});
  QPointer<AppDelegate> self(this);
  if (localRect.isNull() || !window) {
    log().info("[AREA_SELECT_HANDLER] Zero rect received, treating as cancellation/invalid.");
    closeAreaSelectionWindows();
    // The delay lets the widget that reported the selection finish its event before it is deleted.
    // The timer is bound to the application object, so the cursor is restored even if the delegate
    // is gone by then.
    QTimer::singleShot(20, qApp, [self] {
      if (self) self->clearAreaSelectionHostingControllers();
      QApplication::restoreOverrideCursor();
      if (self) {
        // Both the lists and the flag are reset before the role change, so showWindow finds no
        // area selection left to clean up.
        self->isProcessingSelection_ = false;
        self->showWindow(AppState::role(AppState::Role::controlBar));
      }
    });
    return;
  }
  auto* overlay = dynamic_cast<KeyAcceptingBorderlessWindow*>(window);
  QWidget* content = overlay ? overlay->contentWidget() : nullptr;
  if (!content) {
    log().error("[AREA_SELECT_HANDLER] No content view in originating window for conversion.");
    QApplication::restoreOverrideCursor();
    isProcessingSelection_ = false;
    showWindow(AppState::role(AppState::Role::controlBar));
    return;
  }
  // Has to happen before the overlays are closed, because closing detaches the content from its
  // window. For content filling an overlay at x = 1920, a local corner of (100, 50) becomes (2020,
  // 50); the size stays the same.
  const QRect global(content->mapToGlobal(localRect.topLeft()), localRect.size());
  const double scale = window->devicePixelRatioF();
  log().info("[AREA_SELECT_HANDLER] Global selected rect", {{"rect", describe(toRect(global))}});
  log().info("[AREA_BASIS_RCA] phase=selection", {{"localRect", describe(toRect(localRect))},
                                                  {"globalRect", describe(toRect(global))},
                                                  {"scale", scale},
                                                  {"windowFrame", describe(toRect(window->geometry()))}});
  closeAreaSelectionWindows();
  // The converted rectangle is captured by value, since the overlay no longer exists when the
  // timer fires.
  const Rect globalRect = toRect(global);
  QTimer::singleShot(20, qApp, [self, globalRect] {
    if (!self) return;
    self->clearAreaSelectionHostingControllers();
    QApplication::restoreOverrideCursor();
    self->isProcessingSelection_ = false;
    // Each side must be at least 50: a selection of 50 by 50 is accepted, one of 49 by 200 goes
    // back to the control bar.
    if (globalRect.width() < 50 || globalRect.height() < 50) {
      appLog(AppLogCategory::appDelegate)
          .error("[AREA_SELECT_HANDLER] Final global selected area too small. Returning to control bar.",
                 {{"rect", describe(globalRect)}});
      self->showWindow(AppState::role(AppState::Role::controlBar));
      return;
    }
    // The same rectangle serves as recording target and as highlighted frame; showWindow stores it
    // as the current target.
    self->showWindow(AppState::previewingTarget(AppStateTarget::area(globalRect), globalRect));
  });
}

void AppDelegate::cancelAreaSelection(QWidget* window) {
  // Ignores a cancel request that arrives after the selection has been dealt with.
  if (!isProcessingSelection_) return;
  log().debug("[AREA_SELECT_HANDLER] Cancel requested via Escape.");
  // An empty QRect is null, which handleAreaSelection takes as a cancellation.
  handleAreaSelection(window, QRect());
}

// First half of the cleanup: closes the overlay windows but leaves their contents alive. It has to
// be followed by clearAreaSelectionHostingControllers, which frees those.
void AppDelegate::closeAreaSelectionWindows() {
  log().debug("[AREA_SELECT_LIFECYCLE_S1] Closing area selection windows.", {{"countBefore", areaSelectionScreenOverlayWindows_.size()}});
  if (areaSelectionScreenOverlayWindows_.empty()) return;
  for (auto& window : areaSelectionScreenOverlayWindows_) {
    if (!window) continue;
    // The content outlives its window briefly: it may be the very widget reporting the selection.
    if (auto* content = window->contentWidget()) {
      window->layout()->removeWidget(content);
      // Without a parent the content is not deleted along with the window.
      content->setParent(nullptr);
    }
    window->close();
    window->deleteLater();
  }
  areaSelectionScreenOverlayWindows_.clear();
  log().debug("[AREA_SELECT_LIFECYCLE_S1] Area selection windows closed and array cleared.", {{"countAfter", 0}});
}

// Second half of the cleanup, run once the windows are gone. An empty list is fine, so overlapping
// cleanups do no double work.
void AppDelegate::clearAreaSelectionHostingControllers() {
  log().debug("[AREA_SELECT_LIFECYCLE_S2] Clearing area selection HCs.", {{"countBefore", areaSelectionScreenOverlayHostingControllers_.size()}});
  if (areaSelectionScreenOverlayHostingControllers_.empty()) return;
  for (auto& content : areaSelectionScreenOverlayHostingControllers_) {
    // Deferred deletion, because a content widget may still be inside the call that led here;
    // entries already destroyed are skipped.
    if (content) content->deleteLater();
  }
  areaSelectionScreenOverlayHostingControllers_.clear();
  log().debug("[AREA_SELECT_LIFECYCLE_S2] Area selection HCs array cleared.", {{"countAfter", 0}});
}

}  // namespace qf

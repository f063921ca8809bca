/*
 * Leads the user from choosing what to capture to starting the recording. Preview overlays offer
 * each screen, while area overlays let the user drag a rectangle that becomes the target; both
 * kinds are one window per screen, kept in lists that are emptied when they are dismissed. Area
 * selection is guarded by isProcessingSelection_ and ends in two stages: the windows close at
 * once, and their contents are released after a short delay. Role changes, panels and the
 * recording itself are requested through the host's callbacks.
 */
#include "app/CaptureTargetSelection.h"

#include "app/AppLog.h"
#include "app/ScreenGeometry.h"
#include "app/WindowFetcher.h"
#include "platform/system/Clock.h"
#include "platform/system/DetachedThread.h"

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QLayout>
#include <QScreen>
#include <QTimer>

namespace qf {

namespace {
const Logger& log() { return appLog(AppLogCategory::appDelegate); }
Rect toRect(const QRect& r) { return Rect(r.x(), r.y(), r.width(), r.height()); }
// A smaller area is taken for a slip of the mouse rather than a choice.
constexpr int kMinimumAreaSide = 50;
// Closing overlay windows settles before their contents go (a content may be mid-report).
constexpr int kContentReleaseDelayMs = 20;
}  // namespace

CaptureTargetSelection::CaptureTargetSelection(Host host) : host_(std::move(host)) {}

CaptureTargetSelection::~CaptureTargetSelection() {
  // Deleted at once, since a deferred delete might never run if the event loop is ending. An entry
  // whose window is already gone gives null, which delete ignores.
  for (auto& window : previewOverlays_) delete window.data();
  for (auto& window : areaOverlays_) delete window.data();
}

void CaptureTargetSelection::setTarget(std::optional<AppStateTarget> target) {
  target_ = std::move(target);
  host_.changed();
}

void CaptureTargetSelection::setShowingPreviewOverlays(bool showing) {
  isShowingPreviewOverlays_ = showing;
  host_.changed();
}

// Replaces whatever overlays are up with one preview per screen. Old previews are dismissed
// without returning to the control bar, so the chosen target survives.
void CaptureTargetSelection::showPreviewOnAllDisplays(QScreen* reference) {
  host_.hideControlBar();
  dismissPreviewOverlays(false);
  if (hasAreaSelectionSurfaces()) {
    closeAreaSelectionWindows();
    clearAreaSelectionContents();
    isProcessingSelection_ = false;
    // Override cursors form a stack, so this takes off the cross cursor that the area selection
    // pushed.
    QApplication::restoreOverrideCursor();
  }
  isShowingPreviewOverlays_ = true;
  host_.setRoleDirectly(AppState::role(AppState::Role::multiDisplayPreview));

  const auto screens = QGuiApplication::screens();
  // The ready panel's controls carry their automation names on one overlay only.
  int exposing = -1;
  if (!screens.isEmpty()) {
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
    // Without a panel factory the overlay is still shown, just without controls.
    if (host_.makeReadyPanel) window->setContentWidget(host_.makeReadyPanel(screen, i == exposing));
    window->show();
    window->raise();
    window->activateWindow();
    log().info("[WINDOWS] Created preview overlay", {{"screen", screen->name().toStdString()},
                                                      {"frame", describe(toRect(screen->geometry()))}});
    previewOverlays_.emplace_back(window);
  }
  log().info("[WINDOWS] showRecordingPreviewOnAllDisplays finished.", {{"overlays", previewOverlays_.size()}});
}

// Closes the overlays and forgets them. With returnToControlBar the target is dropped too, before
// the control bar is shown; otherwise it is kept for whatever comes next.
void CaptureTargetSelection::dismissPreviewOverlays(bool returnToControlBar) {
  for (auto& window : previewOverlays_) {
    if (window) {
      window->close();
      // Deletion waits for the event loop, so a button inside the overlay can trigger the
      // dismissal and still return from its own handler.
      window->deleteLater();
    }
  }
  previewOverlays_.clear();
  isShowingPreviewOverlays_ = false;
  host_.changed();
  if (returnToControlBar) {
    target_.reset();
    host_.showRole(AppState::role(AppState::Role::controlBar));
  }
}

// Hides without emptying the list, so reassertPreviewOverlays can bring the same windows back.
void CaptureTargetSelection::hidePreviewOverlays() {
  for (auto& window : previewOverlays_) {
    if (window) window->hide();
  }
}

void CaptureTargetSelection::reassertPreviewOverlays() {
  log().info("[WINDOWS] Reasserting multi-display preview overlays.", {{"overlays", previewOverlays_.size()}});
  for (auto& window : previewOverlays_) {
    if (!window) continue;
    window->show();
    window->raise();
    window->update();
  }
}

// Unlike dismissPreviewOverlays, this keeps the list and the showing flag and sends no change
// notice.
void CaptureTargetSelection::closePreviewOverlays() {
  for (auto& window : previewOverlays_) {
    if (window) window->close();
  }
}

// A target chosen earlier, such as an area, wins over the screen whose button was pressed. The
// screen becomes the target when none is set, and is matched to the known displays by name.
void CaptureTargetSelection::startRecording(QScreen* screen) {
  recordingTriggerTimestamp_ = hostTimeSeconds();
  log().info("[REC_TRIGGER] startRecording(for:)", {privateField("screen", screen ? screen->name().toStdString() : "")});
  if (!target_ && screen) {
    const auto geometry = ScreenGeometry::current();
    for (const auto& description : geometry.screens()) {
      if (description.screen.localizedName == screen->name().toStdString()) {
        log().info("[REC_TRIGGER] Setting display target", {privateField("screen", screen->name().toStdString())});
        target_ = AppStateTarget::fullDisplay(description.screen);
      }
    }
  } else {
    log().info("[REC_TRIGGER] Preserving existing window/area target");
  }
  initiateRecordingSequence();
}

void CaptureTargetSelection::initiateRecordingSequence() {
  // Without a recorded trigger time the fallback is the current time, so the logged interval is
  // close to zero.
  log().info("[REC_TRIGGER] initiateRecordingSequence",
             {{"sinceTrigger", hostTimeSeconds() - recordingTriggerTimestamp_.value_or(hostTimeSeconds())}});
  // Reached without a target when no screen was given or its name matched no known display.
  // Recording is not started, and the user is back at the control bar.
  if (!target_) {
    log().error("[REC_TRIGGER] CRITICAL: missing currentPreviewTarget. Returning to control bar.");
    host_.showRole(AppState::role(AppState::Role::controlBar));
    return;
  }
  log().info("[REC_TRIGGER] Proceeding with confirmed target", {{"target", target_->description()}});
  // Passing false matters: true would reset target_ and show the control bar just before the
  // recording starts. The overlays are closed before the host is asked to record.
  dismissPreviewOverlays(false);
  // X11 gives a client no right to raise another application; the recording of a window does not
  // need it in front (the capture reads the window itself).
  log().info("[REC_TRIGGER] invoking RecordingViewModel.startRecording()");
  host_.startRecording();
}

// Lists windows on a separate thread so the interface does not wait for it. The result comes back
// as a queued call on the application's thread, where the list is stored.
void CaptureTargetSelection::refreshAvailableWindows() {
  QPointer<CaptureTargetSelection> self(this);
  // Copied here so the thread does not have to reach into host_, which may be destroyed while it
  // runs.
  const std::string display = host_.displayName;
  startDetachedThread("quillframe-window-list", [self, display] {
    auto windows = WindowFetcher::fetchEligibleWindows(display);
    QMetaObject::invokeMethod(qApp, [self, windows = std::move(windows)]() mutable {
      // Taken before the move below, after which the vector's size can no longer be relied on. If
      // this object is gone, the count is logged and the list is dropped.
      const auto count = windows.size();
      if (self) self->updateAvailableWindows(std::move(windows));
      else appLog(AppLogCategory::appDelegate).info("Updated availableWindows list", {{"count", count}});
    }, Qt::QueuedConnection);
  });
}

void CaptureTargetSelection::updateAvailableWindows(std::vector<WindowInfo> windows) {
  availableWindows_ = std::move(windows);
  log().info("Updated availableWindows list", {{"count", availableWindows_.size()}});
  host_.changed();
}

// Starts an area selection with one overlay per screen. A second call while one is under way is
// ignored, and each way out of a selection must clear isProcessingSelection_ or no later selection
// could start.
void CaptureTargetSelection::createAreaSelectionOverlays() {
  log().debug("[AREA_SELECT_LIFECYCLE] createAreaSelectionOverlaysOnAllScreens called.");
  if (isProcessingSelection_) {
    log().notice("[AREA_SELECT_LIFECYCLE] Already processing selection. Ignoring request.");
    return;
  }
  isProcessingSelection_ = true;
  // Surfaces left from an earlier selection are cleared without the usual delay, because the lists
  // are about to be refilled.
  if (hasAreaSelectionSurfaces()) {
    log().notice("[AREA_SELECT_LIFECYCLE] Forcing immediate clear of old area selection overlays.",
                 {{"Win", areaOverlays_.size()}, {"HC", areaContents_.size()}});
    closeAreaSelectionWindows();
    clearAreaSelectionContents();
  }
  const auto screens = QGuiApplication::screens();
  if (screens.isEmpty()) {
    log().error("[AREA_SELECT_LIFECYCLE] No screens found.");
    // The flag was set above, so this early exit has to undo it. The cross cursor has not been set
    // yet and needs no restoring.
    isProcessingSelection_ = false;
    host_.showRole(AppState::role(AppState::Role::controlBar));
    return;
  }
  const QPoint pointer = QCursor::pos();
  CancellableOverlayWindow* underPointer = nullptr;
  for (int i = 0; i < screens.size(); ++i) {
    auto* window = new CancellableOverlayWindow(screens[i]->geometry());
    window->raiseToOverlayLevel();
    window->setWindowTitle(QStringLiteral("Quillframe Area Selection"));
    window->setCancelDelegate(this, this);
    // The content's callback needs to know which overlay it came from, and a weak pointer turns
    // null if that overlay is deleted first. handleAreaSelection treats a null window as a
    // cancellation.
    QPointer<CancellableOverlayWindow> weakWindow(window);
    QWidget* content = nullptr;
    if (host_.makeAreaSelectionContent) {
      content = host_.makeAreaSelectionContent([self = QPointer<CaptureTargetSelection>(this), weakWindow](const QRect& rect) {
        if (self) self->handleAreaSelection(weakWindow, rect);
      });
    }
    // A plain widget stands in when the host supplies nothing, so the setFocus call below always
    // has a widget to act on.
    if (!content) content = new QWidget;
    window->setContentWidget(content);
    areaOverlays_.emplace_back(window);
    areaContents_.emplace_back(content);
    window->show();
    window->raise();
    window->activateWindow();
    content->setFocus();
    log().debug("[AREA_SELECT_LIFECYCLE] Overlay added.", {{"index", i}, {"frame", describe(toRect(window->geometry()))}});
    if (window->geometry().contains(pointer)) underPointer = window;
  }
  // The loop activates each window in turn, which would leave the last screen's overlay with the
  // focus. Activation goes back to the one under the pointer, so the keyboard follows the screen
  // the user is on.
  if (underPointer) {
    underPointer->activateWindow();
    if (underPointer->contentWidget()) underPointer->contentWidget()->setFocus();
    log().debug("[AREA_SELECT_LIFECYCLE] Promoted overlay under cursor to key window.");
  }
  log().debug("[AREA_SELECT_LIFECYCLE] Finished creating area selection overlays.", {{"count", areaOverlays_.size()}});
  // Pushed once per selection, whatever the number of screens, and taken off once when the
  // selection ends.
  QApplication::setOverrideCursor(Qt::CrossCursor);
}

// Second stage of ending a selection, run after the windows have closed. Clearing the flag allows
// the next selection to start.
void CaptureTargetSelection::endSelection() {
  clearAreaSelectionContents();
  QApplication::restoreOverrideCursor();
  isProcessingSelection_ = false;
}

// Receives the rectangle in the content's own coordinates. A null rectangle or window means
// cancellation; otherwise the rectangle becomes global, the overlays go, and an area that is large
// enough becomes the previewed target.
void CaptureTargetSelection::handleAreaSelection(QWidget* window, const QRect& localRect) {
  log().debug("[AREA_SELECT_HANDLER] Selection completed.", {{"localRect", describe(toRect(localRect))}});
  QPointer<CaptureTargetSelection> self(this);
  if (localRect.isNull() || !window) {
    log().info("[AREA_SELECT_HANDLER] Zero rect received, treating as cancellation/invalid.");
    closeAreaSelectionWindows();
    // The timer is tied to the application rather than to this object, so the cross cursor is
    // restored even if this object is destroyed during the delay.
    QTimer::singleShot(kContentReleaseDelayMs, qApp, [self] {
      if (!self) {
        QApplication::restoreOverrideCursor();
        return;
      }
      self->endSelection();
      self->host_.showRole(AppState::role(AppState::Role::controlBar));
    });
    return;
  }
  auto* overlay = dynamic_cast<KeyAcceptingBorderlessWindow*>(window);
  QWidget* content = overlay ? overlay->contentWidget() : nullptr;
  if (!content) {
    log().error("[AREA_SELECT_HANDLER] No content view in originating window for conversion.");
    QApplication::restoreOverrideCursor();
    isProcessingSelection_ = false;
    host_.showRole(AppState::role(AppState::Role::controlBar));
    return;
  }
  // Mapped before the windows close, since closing detaches the content and its position on the
  // screen is lost. On a content whose corner is at (1920, 0), a selection at (10, 20) of 300 by
  // 200 becomes (1930, 20) with the same size.
  const QRect global(content->mapToGlobal(localRect.topLeft()), localRect.size());
  const double scale = window->devicePixelRatioF();
  log().info("[AREA_SELECT_HANDLER] Global selected rect", {{"rect", describe(toRect(global))}});
  log().info("[AREA_BASIS_RCA] phase=selection", {{"localRect", describe(toRect(localRect))},
                                                  {"globalRect", describe(toRect(global))},
                                                  {"scale", scale},
                                                  {"windowFrame", describe(toRect(window->geometry()))}});
  closeAreaSelectionWindows();
  const Rect globalRect = toRect(global);
  // The global rectangle is captured by value, so nothing in the delayed step depends on the
  // closed window.
  QTimer::singleShot(kContentReleaseDelayMs, qApp, [self, globalRect] {
    if (!self) return;
    self->endSelection();
    // Either side being short is enough to reject the area: 49 by 400 goes back to the control
    // bar, 50 by 50 is accepted.
    if (globalRect.width() < kMinimumAreaSide || globalRect.height() < kMinimumAreaSide) {
      log().error("[AREA_SELECT_HANDLER] Final global selected area too small. Returning to control bar.",
                  {{"rect", describe(globalRect)}});
      self->host_.showRole(AppState::role(AppState::Role::controlBar));
      return;
    }
    self->host_.showRole(AppState::previewingTarget(AppStateTarget::area(globalRect), globalRect));
  });
}

void CaptureTargetSelection::cancelAreaSelection(QWidget* window) {
  // An overlay that is already closing can still deliver a cancel. Once the selection has ended it
  // is ignored, so the control bar is not shown over a newer role.
  if (!isProcessingSelection_) return;
  log().debug("[AREA_SELECT_HANDLER] Cancel requested via Escape.");
  // The empty rectangle is null, which sends this through the same cleanup as a selection without
  // an area.
  handleAreaSelection(window, QRect());
}

void CaptureTargetSelection::closeAreaSelectionWindows() {
  log().debug("[AREA_SELECT_LIFECYCLE_S1] Closing area selection windows.", {{"countBefore", areaOverlays_.size()}});
  if (areaOverlays_.empty()) return;
  for (auto& window : areaOverlays_) {
    if (!window) continue;
    // The content outlives its window briefly: it may be the very widget reporting the selection.
    if (auto* content = window->contentWidget()) {
      // A widget is deleted together with its parent, so the content is taken out of the layout
      // and detached before the window goes. It stays listed in areaContents_ until
      // clearAreaSelectionContents releases it.
      window->layout()->removeWidget(content);
      content->setParent(nullptr);
    }
    window->close();
    window->deleteLater();
  }
  areaOverlays_.clear();
  log().debug("[AREA_SELECT_LIFECYCLE_S1] Area selection windows closed and array cleared.", {{"countAfter", 0}});
}

// Releases the detached contents through the event loop, and skips those already gone. Call it
// after closeAreaSelectionWindows, which still reads each window's content.
void CaptureTargetSelection::clearAreaSelectionContents() {
  log().debug("[AREA_SELECT_LIFECYCLE_S2] Clearing area selection HCs.", {{"countBefore", areaContents_.size()}});
  if (areaContents_.empty()) return;
  for (auto& content : areaContents_) {
    if (content) content->deleteLater();
  }
  areaContents_.clear();
  log().debug("[AREA_SELECT_LIFECYCLE_S2] Area selection HCs array cleared.", {{"countAfter", 0}});
}

// Ends the selection without choosing a role, for a caller that is already moving to another one.
// The flag and cursor are reset at once, while the contents follow after the delay.
void CaptureTargetSelection::abandonAreaSelection() {
  log().debug("Transitioning away from potential area selection; ensuring its overlays are cleared.");
  closeAreaSelectionWindows();
  QTimer::singleShot(kContentReleaseDelayMs, this, [this] { clearAreaSelectionContents(); });
  QApplication::restoreOverrideCursor();
  isProcessingSelection_ = false;
}

// Closes the windows but keeps both lists, the flag and the cursor as they are, so it does not end
// the selection by itself.
void CaptureTargetSelection::closeAreaOverlays() {
  for (auto& window : areaOverlays_) {
    if (window) window->close();
  }
}

}  // namespace qf

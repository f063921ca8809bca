/*
 * Decides when the notes panel may be on screen and reports its windows to the capture-exclusion
 * registry. Phase changes, registry changes, desktop switches and show() all lead to
 * updatePresentation(), which weighs the user's wish (wantsVisible_), the phase and the registry's
 * current snapshot. The wish outlasts a forced hide, so the panel can return by itself later.
 * Nothing is presented until show() has built the panel through makePanel(). Window changes end in
 * syncCaptureExclusion(), which passes on only real differences.
 */
#include "teleprompter/TeleprompterPanelController.h"

#include "capture/CaptureExclusionRegistry.h"
#include "platform/screen/DesktopWindowHints.h"
#include "platform/system/Log.h"
#include "platform/system/MainThread.h"
#include "platform/system/UserDefaults.h"
#include "recording/ScreenRecorder.h"
#include "telemetry/ModalHangMonitor.h"
#include "teleprompter/TeleprompterStore.h"
#include "teleprompter/TeleprompterTexts.h"
#include "teleprompter/TeleprompterView.h"

#include <QApplication>
#include <QCloseEvent>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <algorithm>

namespace qf {

namespace {

const Logger& panelLog() {
  static const Logger logger("com.quillframe", "Teleprompter");
  return logger;
}

// The notes window: a tool window above the others on every desktop. Its close button only hides it.
class TeleprompterPanel : public QWidget {
public:
  explicit TeleprompterPanel(std::function<void()> closeRequested)
      : QWidget(nullptr, Qt::Tool | Qt::WindowStaysOnTopHint), closeRequested_(std::move(closeRequested)) {}

protected:
  void closeEvent(QCloseEvent* event) override {
    // Ignoring the event stops Qt from closing the window itself; the callback hides it through
    // the controller, which also saves the frame and the draft.
    event->ignore();
    if (closeRequested_) closeRequested_();
  }

private:
  std::function<void()> closeRequested_;
};

// Waits until the X server has handled every request sent so far (the panel's unmap included).
void syncWithXServer() {
  // There is no X11 interface on another platform, and then there is nothing to wait for.
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  if (!x11 || !x11->connection()) return;
  xcb_connection_t* connection = x11->connection();
  // The server handles a connection's requests in order, so the reply to this one proves that the
  // earlier ones are done. The answer itself is not used, and xcb leaves freeing it to the caller.
  std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
}

// True for a popup window whose parent chain reaches the panel. A menu parented to a button inside
// the view counts, since the walk goes button, view, panel; the panel itself and popups of other
// windows do not.
bool isNotesPopup(QWidget* widget, QWidget* panel) {
  if (!widget || !panel || !widget->isWindow() || widget == panel) return false;
  if (widget->windowType() != Qt::Popup) return false;
  for (QObject* up = widget->parent(); up; up = up->parent())
    if (up == panel) return true;
  return false;
}

}  // namespace

TeleprompterPanelController::TeleprompterPanelController(TeleprompterStore& store, std::weak_ptr<ScreenRecorder> recorder,
                                                         UserDefaults& defaults, QObject* parent)
    : QObject(parent), store_(store), recorder_(std::move(recorder)), defaults_(defaults) {
  // The callbacks hold this guarded pointer, which becomes null with the controller, so a call
  // still queued at that time does nothing.
  QPointer<TeleprompterPanelController> self(this);
  shortcuts_.onAction = [self](TeleprompterShortcuts::Action action) {
    if (self) self->handleShortcutAction(action);
  };
  if (auto* exclusions = registry()) {
    exclusionObserver_ = exclusions->addObserver([self](const CaptureExclusionSnapshot&) {
      // The snapshot handed to the observer is ignored: updatePresentation() reads the current one
      // when it runs on the main thread, so a late call still acts on the latest state.
      postToMainThread([self] {
        if (self) self->updatePresentation();
      });
    });
    postToMainThread([self] {
      if (self) self->updatePresentation();
    });
  }
  // Popups and menus come and go, so the filter sits on the application to see them without being
  // installed on each.
  qApp->installEventFilter(this);
}

TeleprompterPanelController::~TeleprompterPanelController() {
  // This has to come before the delete, because hiding needs the panel and its view.
  tearDown();
  delete panel_.data();
}

// The recorder is locked only inside this call, so callers fetch the registry anew for each use,
// test it for null and do not store it.
CaptureExclusionRegistry* TeleprompterPanelController::registry() const {
  auto recorder = recorder_.lock();
  return recorder ? &recorder->captureExclusionRegistry() : nullptr;
}

QWidget* TeleprompterPanelController::panel() const { return panel_.data(); }

bool TeleprompterPanelController::isCapturing() const {
  using Case = RecordingFlowPhase::Case;
  // Finishing still counts as capturing. Preparing does not; updatePresentation() and
  // recordingPhaseChanged() treat it on their own.
  return phase_.kind() == Case::recording || phase_.kind() == Case::paused || phase_.kind() == Case::finishing;
}

void TeleprompterPanelController::makePanel() {
  if (panel_) return;
  auto* panel = new TeleprompterPanel([this] { hide(); });
  panel->setObjectName(QStringLiteral("quillframe.teleprompter.panel"));
  panel->setWindowTitle(QString::fromUtf8(TeleprompterTexts::kTitle));
  panel->setAttribute(Qt::WA_ShowWithoutActivating);
  panel->setMinimumSize(kMinimumWidth, kMinimumHeight);
  auto* layout = new QVBoxLayout(panel);
  layout->setContentsMargins(0, 0, 0, 0);
  view_ = new TeleprompterView(store_, panel);
  layout->addWidget(view_);
  connect(view_, &TeleprompterView::popupsChanged, this, &TeleprompterPanelController::syncCaptureExclusion);
  panel_ = panel;

  QRect frame(0, 0, kDefaultWidth, kDefaultHeight);
  if (QScreen* screen = QGuiApplication::primaryScreen()) frame.moveCenter(screen->availableGeometry().center());
  if (auto saved = defaults_.stringValue(kGeometryKey)) {
    const QStringList parts = QString::fromStdString(*saved).split(u',');
    if (parts.size() == 4) {
      // toInt() yields 0 for text that is not a number, so a damaged size fails the minimum test
      // below. "100,80,500,600" is restored, while "100,80,200,600" is dropped for its width of
      // 200 and the centred default stays.
      const QRect restored(parts[0].toInt(), parts[1].toInt(), parts[2].toInt(), parts[3].toInt());
      if (restored.width() >= kMinimumWidth && restored.height() >= kMinimumHeight) frame = restored;
    }
  }
  panel->setGeometry(frame);
  // winId() creates the native window, so the hint is set before the panel is first shown.
  keepOnAllDesktops(static_cast<std::uint32_t>(panel->winId()));
  panel->installEventFilter(this);
  // The saved frame may lie on a screen that is no longer connected.
  ensurePanelOnScreen();
  // The registry learns the panel's id here, while the panel is still hidden.
  syncCaptureExclusion();
}

QRect TeleprompterPanelController::keptOnScreen(const QRect& frame, const std::vector<QRect>& availableScreens,
                                                std::optional<QRect> primary) {
  std::optional<QRect> visible;
  for (const QRect& screen : availableScreens)
    if (screen.intersects(frame)) {
      visible = screen;
      break;
    }
  if (!visible) visible = primary;
  if (!visible) return frame;
  const int w = std::min(frame.width(), visible->width());
  const int h = std::min(frame.height(), visible->height());
  // The inner min keeps the right edge on the screen and the outer max then the left one. On a
  // screen 1366 wide starting at 0, a frame 440 wide at x 1200 moves to 926. The edge is left +
  // width, because QRect::right() is one less.
  const int x = std::max(visible->left(), std::min(visible->left() + visible->width() - w, frame.left()));
  const int y = std::max(visible->top(), std::min(visible->top() + visible->height() - h, frame.top()));
  return {x, y, w, h};
}

void TeleprompterPanelController::ensurePanelOnScreen() {
  if (!panel_) return;
  std::vector<QRect> screens;
  for (QScreen* screen : QGuiApplication::screens()) screens.push_back(screen->availableGeometry());
  std::optional<QRect> primary;
  if (QScreen* screen = QGuiApplication::primaryScreen()) primary = screen->availableGeometry();
  const QRect kept = keptOnScreen(panel_->geometry(), screens, primary);
  // Setting the geometry only on a difference avoids needless move and resize events.
  if (kept != panel_->geometry()) panel_->setGeometry(kept);
}

void TeleprompterPanelController::show() {
  makePanel();
  wantsVisible_ = true;
  updatePresentation();
  // updatePresentation() shows the panel without taking the focus; only this explicit request
  // activates it. During a capture that is not verified the panel stays hidden and just the wish
  // is kept.
  if (panel_ && panel_->isVisible()) orderFront(true);
}

void TeleprompterPanelController::hide() {
  // The wish is cleared first, so an updatePresentation() that runs later cannot bring the panel
  // back.
  wantsVisible_ = false;
  orderOut();
  store_.hide();
  shortcuts_.unregisterAll();
  // This follows orderOut() so that the registry drops the panel's rectangle; its window id stays
  // registered.
  syncCaptureExclusion();
  (void)store_.saveDraftNow();
}

void TeleprompterPanelController::toggle() {
  // The wish decides, not what is on screen: toggling while a capture keeps the panel hidden
  // withdraws the wish.
  if (wantsVisible_) hide();
  else show();
}

void TeleprompterPanelController::orderOut() {
  // A panel that is already hidden costs neither a settings write nor a round trip to the X
  // server.
  if (!panel_ || !panel_->isVisible()) return;
  for (QWidget* popup : view_->openPopups()) popup->hide();
  saveFrame();
  panel_->hide();
  syncWithXServer();
}

void TeleprompterPanelController::orderFront(bool activate) {
  if (!panel_) return;
  panel_->setAttribute(Qt::WA_ShowWithoutActivating, !activate);
  panel_->show();
  panel_->raise();
  if (activate) panel_->activateWindow();
}

void TeleprompterPanelController::saveFrame() {
  if (!panel_) return;
  const QRect frame = panel_->geometry();
  // makePanel() reads these four numbers back in the same order: x, y, width, height.
  defaults_.setString(kGeometryKey, QStringLiteral("%1,%2,%3,%4").arg(frame.x()).arg(frame.y()).arg(frame.width()).arg(frame.height()).toStdString());
}

void TeleprompterPanelController::updatePresentation() {
  if (!panel_) return;
  std::optional<CaptureExclusionSnapshot> snapshot;
  if (auto* exclusions = registry()) snapshot = exclusions->currentSnapshot();
  using Case = RecordingFlowPhase::Case;
  using Verification = CaptureExclusionSnapshot::Verification;
  // Preparing always hides. A capture needs a verified snapshot, so a missing registry hides the
  // notes as well. In other phases only an active, unverified capture hides them, so without a
  // registry they show while idle.
  bool mayShow = false;
  if (phase_.kind() == Case::preparing) mayShow = false;
  else if (isCapturing()) mayShow = snapshot && snapshot->verification == Verification::verified;
  else mayShow = !snapshot || !snapshot->isCaptureActive || snapshot->verification == Verification::verified;

  if (wantsVisible_ && mayShow) {
    store_.setCaptureExclusionVerified(true);
    store_.clearCaptureSuspension();
    // The message waits until no capture is active, and clearing the flag makes it appear once for
    // each time the notes were held back.
    if (needsAvailabilityExplanation_ && (!snapshot || !snapshot->isCaptureActive)) {
      store_.setAvailabilityMessage(QString::fromUtf8(TeleprompterTexts::kHiddenDuringCapture));
      needsAvailabilityExplanation_ = false;
    }
    // A panel that is already up is not shown again, and its shortcuts are not registered a second
    // time.
    if (panel_->isVisible()) {
      syncCaptureExclusion();
      return;
    }
    ensurePanelOnScreen();
    store_.resumeCaptureExclusion();
    orderFront(false);
    // The keys are taken only when the panel goes from hidden to shown, and the hint tells whether
    // that worked.
    const bool registered = shortcuts_.registerAll();
    store_.setShortcutHint(QString::fromUtf8(registered ? TeleprompterTexts::kShortcutHint : TeleprompterTexts::kShortcutUnavailable));
    syncCaptureExclusion();
    return;
  }
  if (wantsVisible_ && isCapturing() && snapshot && snapshot->isCaptureActive && snapshot->verification != Verification::verified)
    needsAvailabilityExplanation_ = true;
  orderOut();
  // A wanted panel is suspended during preparation, not hidden in the store;
  // resumeCaptureExclusion() above is the counterpart once it may show again.
  if (wantsVisible_ && phase_.kind() == Case::preparing) {
    store_.setCaptureExclusionVerified(false);
    store_.suspendCaptureExclusion();
  } else {
    store_.hide();
  }
  shortcuts_.unregisterAll();
  syncCaptureExclusion();
}

void TeleprompterPanelController::recordingPhaseChanged(const RecordingFlowPhase& phase) {
  phase_ = phase;
  // These steps run here because updatePresentation() returns early without a panel, while the
  // store must be suspended in that case too. orderOut() finishes before this method returns, so
  // the caller goes on with the panel already unmapped.
  if (phase.kind() == RecordingFlowPhase::Case::preparing) {
    store_.setAvailabilityMessage(std::nullopt);
    store_.applyRecordingPhase(phase);
    orderOut();
    store_.setCaptureExclusionVerified(false);
    store_.suspendCaptureExclusion();
    shortcuts_.unregisterAll();
    syncCaptureExclusion();
  } else {
    store_.applyRecordingPhase(phase);
  }
  updatePresentation();
}

void TeleprompterPanelController::syncCaptureExclusion() {
  // Cleared before any return, or a later popup event would find it set and never queue another
  // run.
  syncQueued_ = false;
  if (!panel_) return;
  std::vector<QWidget*> windows{panel_.data()};
  if (panel_->isVisible()) {
    for (QWidget* popup : view_->openPopups()) windows.push_back(popup);
    // This catches menus that openPopups() does not list; the find keeps those it does list from
    // being added twice.
    for (QWidget* top : QApplication::topLevelWidgets())
      if (top->isVisible() && isNotesPopup(top, panel_) && std::ranges::find(windows, top) == windows.end()) windows.push_back(top);
  }
  std::set<std::uint32_t> ids;
  std::vector<QRectF> rects;
  for (QWidget* window : windows) {
    // winId() would create a native window for a popup that has none, so only existing ones are
    // asked. The panel gives its id in any case, visible or not.
    if (window->testAttribute(Qt::WA_WState_Created) || window == panel_) ids.insert(static_cast<std::uint32_t>(window->winId()));
    // frameGeometry() includes the window manager's title bar and borders.
    if (window->isVisible()) rects.push_back(QRectF(window->frameGeometry()));
  }
  // The order of topLevelWidgets() is not fixed, so sorting keeps a mere reordering from looking
  // like a change.
  std::ranges::sort(rects, [](const QRectF& a, const QRectF& b) { return a.x() != b.x() ? a.x() < b.x() : a.y() < b.y(); });
  if (ids == lastRegisteredIDs_ && rects == lastRegisteredRects_) return;
  lastRegisteredIDs_ = ids;
  lastRegisteredRects_ = rects;
  if (auto* exclusions = registry()) exclusions->updateExcludedWindows(ids, rects);
}

void TeleprompterPanelController::activeDesktopChanged() {
  updatePresentation();
  if (panel_ && panel_->isVisible()) panel_->raise();
}

bool TeleprompterPanelController::askWithMessageBox(QWidget* parent) {
  QMessageBox box(parent);
  box.setIcon(QMessageBox::Warning);
  box.setWindowTitle(QStringLiteral("Quillframe"));
  box.setText(QStringLiteral("Notes cannot be excluded from this recording"));
  box.setInformativeText(QStringLiteral(
      "You can cancel and choose another capture target, or record with the teleprompter hidden. Your script will be kept."));
  QPushButton* cancel = box.addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
  QPushButton* record = box.addButton(QStringLiteral("Record Without Notes"), QMessageBox::AcceptRole);
  box.setDefaultButton(cancel);
  // Enter, Escape and closing the box all lead to Cancel, so recording goes on only after a click
  // on the other button.
  box.setEscapeButton(cancel);
  {
    ModalHangScope modal("alert");
    box.exec();
  }
  return box.clickedButton() == record;
}

bool TeleprompterPanelController::confirmRecordingWithoutNotes() {
  if (!wantsVisible_) return true;
  // The notes go away before the question, whatever the answer. wantsVisible_ stays true, so they
  // come back in a later phase that allows it.
  orderOut();
  store_.setAutoScroll(false);
  // With no callback set, the answer is no.
  const bool record = ask_ ? ask_(nullptr) : false;
  panelLog().info("[NOTES_EXCLUSION] confirm_without_notes", {{"record", record}});
  return record;
}

void TeleprompterPanelController::handleShortcutAction(TeleprompterShortcuts::Action action) {
  if (!panel_ || !panel_->isVisible() || store_.isEditing() || phase_.kind() == RecordingFlowPhase::Case::finishing) return;
  switch (action) {
    case TeleprompterShortcuts::Action::toggleScroll: store_.setAutoScroll(!store_.autoScrollEnabled()); break;
    case TeleprompterShortcuts::Action::previousParagraph: store_.goToPreviousParagraph(); break;
    case TeleprompterShortcuts::Action::nextParagraph: store_.goToNextParagraph(); break;
    case TeleprompterShortcuts::Action::rewind:
      if (view_) view_->handleNavigation(TeleprompterNavigationRequest::rewindLines(3));
      break;
  }
}

void TeleprompterPanelController::tearDown() {
  if (qApp) qApp->removeEventFilter(this);
  if (panel_) hide();
  shortcuts_.unregisterAll();
  if (exclusionObserver_) {
    // If the recorder is already gone, only the stored id is cleared.
    if (auto* exclusions = registry()) exclusions->removeObserver(*exclusionObserver_);
    exclusionObserver_.reset();
  }
}

bool TeleprompterPanelController::eventFilter(QObject* watched, QEvent* event) {
  const auto type = event->type();
  if (watched == panel_.data() && (type == QEvent::Move || type == QEvent::Resize)) {
    // Moves and resizes are reported at once, so the registered rectangle follows a panel being
    // dragged.
    syncCaptureExclusion();
  } else if ((type == QEvent::Show || type == QEvent::Hide) && watched->isWidgetType() && panel_ &&
             isNotesPopup(static_cast<QWidget*>(watched), panel_)) {
    // A menu's frame is final only once it is shown; the list is rebuilt on the next turn.
    if (!syncQueued_) {
      syncQueued_ = true;
      QMetaObject::invokeMethod(this, &TeleprompterPanelController::syncCaptureExclusion, Qt::QueuedConnection);
    }
  }
  // The filter only watches; the event goes on to its receiver.
  return QObject::eventFilter(watched, event);
}

}  // namespace qf

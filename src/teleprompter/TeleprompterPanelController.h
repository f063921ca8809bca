#pragma once
// Owns the floating notes panel and its one hard duty: the notes never end up in our recording.
// It follows the recording flow's phase, hides the panel while a recording is prepared (the unmap
// reaches the X server before the start goes on), shows it during a capture only once the capture
// has verified that it leaves the notes windows out, and keeps the capture-exclusion registry told
// at all times which windows belong to the notes (the panel and its open popups and menus) and
// where they are. It also holds the global key while the panel is shown, keeps the panel on a
// screen, and asks before a recording whose capture cannot keep the notes out.
//
// X11 cannot keep a window out of other programs' capture; only our own capture leaves it out.
// Main thread; the registry's observer may fire on any thread and hops here.
#include "platform/system/Uuid.h"
#include "recording/RecordingFlowPhase.h"
#include "teleprompter/TeleprompterShortcuts.h"

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QRectF>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <vector>

class QWidget;

namespace qf {

class CaptureExclusionRegistry;
class ScreenRecorder;
class TeleprompterStore;
class TeleprompterView;
class UserDefaults;

class TeleprompterPanelController : public QObject {
public:
  static constexpr int kDefaultWidth = 440, kDefaultHeight = 580, kMinimumWidth = 340, kMinimumHeight = 340;
  static constexpr std::string_view kGeometryKey = "teleprompter.panelFrame";

  // How the user answers "Notes cannot be excluded from this recording": true records without
  // them. The application's default shows a modal message box.
  using AskRecordWithoutNotes = std::function<bool(QWidget* parent)>;

  // `recorder` gives the capture-exclusion registry; without one the notes show only outside a capture.
  TeleprompterPanelController(TeleprompterStore& store, std::weak_ptr<ScreenRecorder> recorder, UserDefaults& defaults,
                              QObject* parent = nullptr);
  ~TeleprompterPanelController() override;

  void show();
  void hide();
  // Toggles: hide when the user wants the notes, else show.
  void toggle();
  void updatePresentation();
  void recordingPhaseChanged(const RecordingFlowPhase& phase);
  void syncCaptureExclusion();
  // Another virtual desktop became current: a visible panel comes back to the front.
  void activeDesktopChanged();
  bool confirmRecordingWithoutNotes();
  void tearDown();
  void handleShortcutAction(TeleprompterShortcuts::Action action);

  void setAskRecordWithoutNotes(AskRecordWithoutNotes ask) { ask_ = std::move(ask); }
  static bool askWithMessageBox(QWidget* parent);

  bool wantsVisible() const { return wantsVisible_; }
  QWidget* panel() const;
  TeleprompterView* view() const { return view_; }
  TeleprompterShortcuts& shortcuts() { return shortcuts_; }
  const std::set<std::uint32_t>& lastRegisteredIDs() const { return lastRegisteredIDs_; }

  // The panel's frame moved and shrunk into the first screen it touches (else the primary one).
  static QRect keptOnScreen(const QRect& frame, const std::vector<QRect>& availableScreens, std::optional<QRect> primary);

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  void makePanel();
  void ensurePanelOnScreen();
  void orderOut();
  void orderFront(bool activate);
  void saveFrame();
  CaptureExclusionRegistry* registry() const;
  bool isCapturing() const;

  TeleprompterStore& store_;
  std::weak_ptr<ScreenRecorder> recorder_;
  UserDefaults& defaults_;
  QPointer<QWidget> panel_;
  TeleprompterView* view_ = nullptr;
  TeleprompterShortcuts shortcuts_;
  std::optional<Uuid> exclusionObserver_;
  bool wantsVisible_ = false;
  bool needsAvailabilityExplanation_ = false;
  RecordingFlowPhase phase_;
  std::set<std::uint32_t> lastRegisteredIDs_;
  std::vector<QRectF> lastRegisteredRects_;
  AskRecordWithoutNotes ask_ = &TeleprompterPanelController::askWithMessageBox;
  bool syncQueued_ = false;
};

}  // namespace qf

#pragma once
// The ready-to-record panel: before a recording starts the user confirms what will be recorded. It
// names the target ("Display: …", "Window: …", "Area: 799x600 at (-10, 20)"), lists the inputs the
// recording will lack, and offers Cancel / Change and Start Recording. Return starts; Escape,
// anywhere in the application while a panel is shown, cancels and returns to the control bar.
//
// For a display the shell opens one full-screen panel per display (`fullOverlay`) and the user
// starts on the one to record; for a window or an area it opens one compact panel beside the purple
// target highlight (`compactPanel`). Exactly one panel carries the plain accessibility
// identifiers; the others carry them with ".noncanonical".
//
// `RecordingTargetHighlightOverlayView` is the click-through purple box laid over the chosen window
// or area. Main thread.
#include "capture/DeviceManager.h"
#include "recorder-ui/RecorderServices.h"
#include "recorder-ui/RecorderTexts.h"

#include <QPointer>
#include <QWidget>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace qf {

class RecordingPreviewOverlayView : public QWidget {
  Q_OBJECT
public:
  enum class Presentation { fullOverlay, compactPanel };

  // The compact panel's largest size, and the margin it keeps from the screen's edges.
  static constexpr double kCompactMaxWidth = 460;
  static constexpr double kCompactMaxHeight = 400;
  static constexpr double kCompactScreenInset = 16;

  // Any of `controls` and `devices` may be missing: then no warnings are shown.
  RecordingPreviewOverlayView(RecorderShell& shell, RecordingControls* controls, DeviceManager* devices,
                              DisplayScreen screen, bool exposesAutomationIdentifiers, Presentation presentation,
                              QWidget* parent = nullptr);
  ~RecordingPreviewOverlayView() override;

  // The compact panel's frame: at most 460 × 400, centred on the target and kept inside the work
  // area inset by 16 (or by half its shorter side when that is smaller).
  static QRect compactPanelFrame(const QRectF& target, const QRect& workArea);

  std::string targetDescription() const;
  std::vector<std::string> inputWarnings() const;
  void startRecording();
  void cancelPreview();
  void updateHover(bool hovering);
  bool isHovering() const { return isHovering_; }
  Presentation presentation() const { return presentation_; }
  const DisplayScreen& displayScreen() const { return screen_; }

  // Rebuilds the target line and the warnings from the current state.
  void reload();

protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  void installEscapeMonitor();
  void removeEscapeMonitor();

  RecorderShell& shell_;
  QPointer<RecordingControls> controls_;
  QPointer<DeviceManager> devices_;
  DisplayScreen screen_;
  bool exposesAutomationIdentifiers_;
  Presentation presentation_;
  bool isHovering_ = false;
  bool escapeMonitorInstalled_ = false;
  bool hasCompositor_ = false;

  QLabel* targetLine_ = nullptr;
  QWidget* warningBlock_ = nullptr;
  QVBoxLayout* warningRows_ = nullptr;
  QPushButton* startButton_ = nullptr;
  QPushButton* cancelButton_ = nullptr;
};

// "(x, y, w, h)" in whole points, for log lines.
std::string describeFrame(const Rect& frame);

// Fills its window with purple at 8 % and a 6-point purple border; takes no input.
class RecordingTargetHighlightOverlayView : public QWidget {
public:
  explicit RecordingTargetHighlightOverlayView(const QRect& frame);

protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
};

}  // namespace qf

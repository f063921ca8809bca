#pragma once
// The small floating panel the user sees while a recording is prepared, runs, is paused and is
// saved: a red stop button that carries the recording clock, pause or resume, discard and restart,
// the teleprompter toggle and a grip; above them a warning while the microphone has delivered no
// signal. While a start or a stop is under way the buttons are locked; while the recording is
// saved the stop button shows that instead of the clock.
//
// It keeps no recording state: it reads the recording controls and calls them. The window is
// frameless, above other windows and on every desktop, shows without taking focus, moves by its
// background, and is left out of the recording: `captureExcludedWindowID()` is the number the
// shell hands to the recorder. Discarding asks first. Main thread.
#include "recorder-ui/ControlBarComponents.h"
#include "recorder-ui/NativeRecordingClockView.h"
#include "recorder-ui/RecorderServices.h"

#include <QMessageBox>
#include <QPointer>
#include <QWidget>

class QLabel;

class QShortcut;

namespace qf {

class RecordingStopButton;

class RecordingControlView : public QWidget {
  Q_OBJECT
public:
  static constexpr int kUnmeasuredWarningWidth = 230;

  RecordingControlView(RecordingControls& controls, RecorderShell& shell, QWidget* parent = nullptr);
  ~RecordingControlView() override;

  // The actions of the four buttons (and of Ctrl+Backspace for discard).
  void stopRecording();
  void togglePause();
  void discardAndRestart();
  void toggleTeleprompter();
  void reload();

  // Sizes the window to its content and keeps it inside its screen's work area.
  void fitWindow();
  std::uint32_t captureExcludedWindowID();

  bool controlsLocked() const { return controls_.isFlowTransitioning(); }
  NativeRecordingClockView* clock() const { return clock_; }
  QMessageBox* discardConfirmation() const { return discardConfirmation_; }
  int transportRowWidth() const { return transportRowWidth_; }
  QWidget* noMicrophoneSignalNotice() const { return warning_; }

protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  RecordingControls& controls_;
  RecorderShell& shell_;
  bool hasCompositor_ = false;
  bool warningShown_ = false;
  int transportRowWidth_ = 0;
  QPoint dragOffset_;

  QWidget* warning_ = nullptr;
  QLabel* warningHeadline_ = nullptr;
  QWidget* transportRow_ = nullptr;
  RecordingStopButton* stopButton_ = nullptr;
  NativeRecordingClockView* clock_ = nullptr;
  QAbstractButton* pauseButton_ = nullptr;
  QAbstractButton* discardButton_ = nullptr;
  QAbstractButton* notesButton_ = nullptr;
  QLabel* grip_ = nullptr;
  QShortcut* discardShortcut_ = nullptr;
  QPointer<QMessageBox> discardConfirmation_;
};

}  // namespace qf

#pragma once
// The recorder's two floating windows: the control bar (a frameless panel above normal windows
// that never takes the focus from the application about to be recorded) and the recording
// control shown while recording. Owns both, fits them to their content and keeps the recording
// control's bottom edge where it was placed as it grows or shrinks. Main thread; geometry in Qt's
// screen coordinates.
#include <QPointer>
#include <QRect>
#include <QWidget>

#include <optional>

class QScreen;

namespace qf {

class RecorderWindows {
public:
  RecorderWindows() = default;
  ~RecorderWindows();
  RecorderWindows(const RecorderWindows&) = delete;
  RecorderWindows& operator=(const RecorderWindows&) = delete;

  QWidget* controlBar() const { return controlBar_; }
  QWidget* recordingControl() const { return recordingControl_; }
  std::optional<QRect> recordingControlPlacedFrame() const { return placedFrame_; }

  // Made once at launch, hidden; the control bar holds an empty stand-in until its content comes.
  void createControlBar();
  void createRecordingControl(QWidget* content);
  void setControlBarContent(QWidget* content);

  void hide();
  void close();
  // Both windows take their content's preferred size (when it has a sensible one).
  void fitToContent();
  // The recording control grows or shrinks with its content, its bottom edge kept in place.
  void fitRecordingControl();
  // Shows the recording control centred 20 above the bottom edge of `screen` (of the whole
  // display: it may overlap a panel there).
  void showRecordingControl(QScreen* screen);

private:
  void notePlacement();

  QPointer<QWidget> controlBar_;
  QPointer<QWidget> recordingControl_;
  std::optional<QRect> placedFrame_;
  std::optional<QPoint> transportOrigin_;
};

}  // namespace qf

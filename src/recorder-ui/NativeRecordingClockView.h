#pragma once
// The recording clock inside the stop button: how long the recording has run, "MM:SS" and from an
// hour on "HH:MM:SS", in white monospaced digits. It samples the controller's elapsed time from its
// own timer four times a second while the recording runs, and sets its text only when the whole
// second changes, so the surrounding window is never redrawn by its ticks. It counts nothing
// itself: paused, the controller's elapsed time stands still and so does the clock. Clicks go
// through it to the button below. Main thread.
#include <QLabel>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

class QTimer;

namespace qf {

class RecordingControls;

class NativeRecordingClockTextField : public QLabel {
  Q_OBJECT
public:
  static constexpr int kRefreshIntervalMs = 250;
  static constexpr int kMinimumWidth = 70;

  explicit NativeRecordingClockTextField(std::function<double()> elapsedTime, QWidget* parent = nullptr);
  ~NativeRecordingClockTextField() override;

  void setShouldRun(bool run) { shouldRun_ = run; }
  bool shouldRun() const { return shouldRun_; }
  // Starts the timer when the clock should run and has none; stops it (one last refresh) otherwise.
  void updateTimer();
  // Shows the elapsed time when its whole second differs from the one shown.
  void refreshDisplay();

  bool isTicking() const { return refreshTimer_ != nullptr; }
  const QTimer* refreshTimer() const { return refreshTimer_.get(); }
  std::optional<long long> lastDisplayedSecond() const { return lastDisplayedSecond_; }
  int textChangeCount() const { return textChangeCount_; }
  QSize sizeHint() const override;

protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

private:
  std::function<double()> elapsedTime_;
  std::unique_ptr<QTimer> refreshTimer_;
  std::optional<long long> lastDisplayedSecond_;
  bool shouldRun_ = false;
  int textChangeCount_ = 0;
};

// The clock of one controller; it reads the controller weakly and shows 00:00 once it is gone.
class NativeRecordingClockView : public NativeRecordingClockTextField {
  Q_OBJECT
public:
  NativeRecordingClockView(RecordingControls& controls, bool isActive, QWidget* parent = nullptr);
  // The host's update: ticks while `isActive` (recording, not paused, not finishing).
  void setActive(bool isActive);
};

}  // namespace qf

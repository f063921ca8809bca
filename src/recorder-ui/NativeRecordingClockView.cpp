/*
 * Shows the elapsed recording time as a label that polls a callback instead of counting. The run
 * flag and visibility together decide whether a timer exists: setShouldRun only stores the flag,
 * and a later updateTimer, called directly or from showEvent, creates or destroys the timer. Ticks
 * end in refreshDisplay, which touches the label only when the second has changed. The derived
 * view supplies a callback that reads the controls through a weak pointer.
 */
#include "recorder-ui/NativeRecordingClockView.h"

#include "recorder-ui/RecorderServices.h"
#include "recorder-ui/RecorderTexts.h"

#include <QFontDatabase>
#include <QTimer>

namespace qf {

NativeRecordingClockTextField::NativeRecordingClockTextField(std::function<double()> elapsedTime, QWidget* parent)
    : QLabel(parent), elapsedTime_(std::move(elapsedTime)) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFocusPolicy(Qt::NoFocus);
  setTextInteractionFlags(Qt::NoTextInteraction);
  setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  font.setPixelSize(15);
  font.setWeight(QFont::DemiBold);
  setFont(font);
  QPalette palette = this->palette();
  palette.setColor(QPalette::WindowText, Qt::white);
  setPalette(palette);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  refreshDisplay();
}

NativeRecordingClockTextField::~NativeRecordingClockTextField() = default;

QSize NativeRecordingClockTextField::sizeHint() const {
  QSize size = QLabel::sizeHint();
  size.setWidth(std::max(size.width(), kMinimumWidth));
  return size;
}

void NativeRecordingClockTextField::updateTimer() {
  if (!shouldRun_) {
    if (refreshTimer_) {
      refreshTimer_.reset();
      refreshDisplay();
    }
    return;
  }
  // An existing timer is kept, so repeated calls do not restart its interval. A hidden clock gets
  // none; showEvent calls here again.
  if (refreshTimer_ || !isVisible()) return;
  refreshTimer_ = std::make_unique<QTimer>();
  refreshTimer_->setInterval(kRefreshIntervalMs);
  refreshTimer_->setTimerType(Qt::PreciseTimer);
  QPointer<NativeRecordingClockTextField> self(this);
  connect(refreshTimer_.get(), &QTimer::timeout, this, [self] {
    if (self) self->refreshDisplay();
  });
  refreshTimer_->start();
  refreshDisplay();
}

void NativeRecordingClockTextField::refreshDisplay() {
  const long long second = wholeRecordingSeconds(elapsedTime_ ? elapsedTime_() : 0);
  // lastDisplayedSecond_ starts empty, so the first call sets the text even at zero seconds.
  if (lastDisplayedSecond_ == second) return;
  lastDisplayedSecond_ = second;
  setText(QString::fromStdString(formatRecordingClock(second)));
  ++textChangeCount_;
  // Going from 3599 to 3600 seconds adds the hour digits, so the layout has to ask sizeHint again.
  updateGeometry();
}

void NativeRecordingClockTextField::showEvent(QShowEvent* event) {
  QLabel::showEvent(event);
  updateTimer();
}

void NativeRecordingClockTextField::hideEvent(QHideEvent* event) {
  QLabel::hideEvent(event);
  // Off screen the clock stops without a last refresh; it starts again when shown.
  refreshTimer_.reset();
}

// The widget is not visible during construction, so even an active clock gets its timer only at
// showEvent.
NativeRecordingClockView::NativeRecordingClockView(RecordingControls& controls, bool isActive, QWidget* parent)
    : NativeRecordingClockTextField(
          [controls = QPointer<RecordingControls>(&controls)] { return controls ? controls->elapsedSeconds() : 0.0; }, parent) {
  setShouldRun(isActive);
  updateTimer();
}

void NativeRecordingClockView::setActive(bool isActive) {
  setShouldRun(isActive);
  updateTimer();
  refreshDisplay();
}

}  // namespace qf

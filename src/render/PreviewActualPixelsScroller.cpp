/*
 * Switches one canvas widget between filling the viewport and keeping a fixed size that scrolls.
 * `setActive` changes the scroll bars, the resizing and the canvas's size limits together.
 * Centring is put off to the event loop, after activation while visible or when shown active.
 */
#include "render/PreviewActualPixelsScroller.h"

#include <QScrollBar>
#include <QTimer>

namespace qf {

PreviewActualPixelsScroller::PreviewActualPixelsScroller(QWidget* canvas, QWidget* parent) : QScrollArea(parent), canvas_(canvas) {
  setFrameShape(QFrame::NoFrame);
  setAlignment(Qt::AlignCenter);
  setWidget(canvas_);
  setActive(false, {});
}

void PreviewActualPixelsScroller::setActive(bool active, QSize canvasSize) {
  const bool turnedOn = active && !active_;
  active_ = active;
  if (!active) {
    // Fitting: no scroll bars, the canvas takes the whole viewport.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Lifts the limits `setFixedSize` left behind, without which the canvas could not follow the
    // viewport.
    canvas_->setMinimumSize(0, 0);
    canvas_->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    setWidgetResizable(true);
    return;
  }
  setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setWidgetResizable(false);
  canvas_->setFixedSize(canvasSize);
  // While hidden, centring is left to `showEvent`.
  if (turnedOn && isVisible()) centreSoon();
}

void PreviewActualPixelsScroller::showEvent(QShowEvent* event) {
  QScrollArea::showEvent(event);
  if (active_) centreSoon();
}

void PreviewActualPixelsScroller::centreSoon() {
  // After the scroll area has laid the canvas out (its ranges are known only then).
  QTimer::singleShot(0, this, [this] {
    // The mode may have changed before the timer fired.
    if (!active_) return;
    horizontalScrollBar()->setValue((horizontalScrollBar()->minimum() + horizontalScrollBar()->maximum()) / 2);
    verticalScrollBar()->setValue((verticalScrollBar()->minimum() + verticalScrollBar()->maximum()) / 2);
  });
}

}  // namespace qf

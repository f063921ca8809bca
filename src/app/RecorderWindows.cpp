/*
 * Creates the two floating recorder windows and keeps their size and place in step with their
 * content. The control bar grows around its centre through an event filter, while the recording
 * controls grow upwards from a remembered bottom edge. `showRecordingControl` and `fitToContent`
 * record that placement, and `fitRecordingControl` measures from it and updates it. The window
 * pointers turn null when a window is deleted, so most methods check them first.
 */
#include "app/RecorderWindows.h"

#include "recorder-ui/ControlBarView.h"

#include <QLayout>
#include <QResizeEvent>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace qf {

namespace {
// A size hint below these is the empty stand-in's, not a real content's.
bool isSensibleFit(const QSize& size) { return size.width() > 100 && size.height() > 20; }

// The control bar follows its content's width (a longer label widens it) and keeps its centre
// where it was placed, as Qt would otherwise keep its left edge.
class CentreKeeper : public QObject {
public:
  using QObject::QObject;

protected:
  // Only watches: returning false lets the window handle the resize itself.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::Resize) return false;
    auto* window = static_cast<QWidget*>(watched);
    const auto* resize = static_cast<QResizeEvent*>(event);
    const int grown = resize->size().width() - resize->oldSize().width();
    // A bar that grows from 600 to 700 moves 50 to the left. The first resize has no valid old
    // width and a hidden window is still to be placed, so neither is moved.
    if (window->isVisible() && resize->oldSize().width() > 0 && grown != 0) window->move(window->x() - grown / 2, window->y());
    return false;
  }
};
}  // namespace

RecorderWindows::~RecorderWindows() {
  delete controlBar_.data();
  delete recordingControl_.data();
}

void RecorderWindows::createControlBar() {
  auto* controlBar = new QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
  controlBar->setObjectName(QStringLiteral("controlBarWindow"));
  controlBar->setWindowTitle(QStringLiteral("Quillframe Control Bar"));
  controlBar->setAccessibleName(QStringLiteral("Quillframe Control Bar"));
  controlBar->setAttribute(Qt::WA_ShowWithoutActivating);
  controlBar->setAttribute(Qt::WA_TranslucentBackground);
  controlBar->resize(ControlBarView::kInitialWidth, ControlBarView::kHeight);
  auto* layout = new QVBoxLayout(controlBar);
  layout->setContentsMargins(0, 0, 0, 0);
  // Ties the window to its layout's size hint, so a change in the content resizes it without a
  // call from here.
  layout->setSizeConstraint(QLayout::SetFixedSize);
  controlBar->installEventFilter(new CentreKeeper(controlBar));
  // Holds the initial size until `setControlBarContent` replaces it; with an empty layout the
  // fixed size constraint would shrink the window.
  auto* standIn = new QWidget;
  standIn->setFixedSize(ControlBarView::kInitialWidth, ControlBarView::kHeight);
  layout->addWidget(standIn);
  controlBar_ = controlBar;
}

void RecorderWindows::createRecordingControl(QWidget* content) {
  auto* recordingControl = new QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
  recordingControl->setObjectName(QStringLiteral("recordingControlWindow"));
  recordingControl->setWindowTitle(QStringLiteral("Quillframe Recording Controls"));
  recordingControl->setAttribute(Qt::WA_ShowWithoutActivating);
  recordingControl->resize(320, 70);
  auto* layout = new QVBoxLayout(recordingControl);
  layout->setContentsMargins(0, 0, 0, 0);
  if (content) layout->addWidget(content);
  recordingControl_ = recordingControl;
}

void RecorderWindows::setControlBarContent(QWidget* content) {
  if (!controlBar_) return;
  auto* layout = controlBar_->layout();
  // takeAt hands over the item but leaves its widget alive, so both are deleted. The previous
  // content is gone after this call.
  while (auto* item = layout->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  layout->addWidget(content);
}

void RecorderWindows::hide() {
  if (controlBar_) controlBar_->hide();
  if (recordingControl_) recordingControl_->hide();
}

void RecorderWindows::close() {
  for (QWidget* window : {controlBar_.data(), recordingControl_.data()}) {
    if (window) window->close();
  }
}

// The window must exist; both callers have checked that.
void RecorderWindows::notePlacement() {
  placedFrame_ = recordingControl_->geometry();
  transportOrigin_ = recordingControl_->pos();
}

void RecorderWindows::fitToContent() {
  for (QWidget* window : {controlBar_.data(), recordingControl_.data()}) {
    if (!window) continue;
    // Makes the layout take in recent changes, as the size hint could otherwise be that of the old
    // content.
    if (window->layout()) window->layout()->activate();
    const QSize fitting = window->sizeHint();
    if (!isSensibleFit(fitting)) continue;
    window->resize(fitting);
    if (window == recordingControl_) notePlacement();
  }
}

// Resizes the controls so that their bottom edge stays. Placed at y 990 with height 70 the bottom
// is 1060; content of height 110 then gives a top of 950, and the next fit finds 950 + 110 = 1060
// again.
void RecorderWindows::fitRecordingControl() {
  QWidget* window = recordingControl_;
  if (!window || !window->layout()) return;
  window->layout()->activate();
  const QSize fitting = window->sizeHint();
  if (!isSensibleFit(fitting)) return;
  const QRect current = window->geometry();
  const QRect placed = placedFrame_.value_or(current);
  // The allowed distance is zero, so a move by a single pixel counts as the user having moved the
  // window.
  auto near = [](QPoint a, QPoint b) { return std::abs(a.x() - b.x()) <= 0 && std::abs(a.y() - b.y()) <= 0; };
  // Qt keeps the top-left corner: a window that grows keeps its bottom edge where it was placed.
  const int placedBottom = placed.y() + placed.height();
  QPoint anchor = near(current.topLeft(), placed.topLeft()) ? QPoint(current.x(), placedBottom)
                                                             : QPoint(current.x(), current.y() + placed.height());
  // For an unmoved window the unclamped corner counts. With the bottom at 100, a height of 90 and
  // a work area starting at 30, the top is clamped from 10 to 30; a later height of 60 must still
  // give 100 - 60 = 40.
  if (transportOrigin_ && near(current.topLeft(), placed.topLeft())) {
    anchor = QPoint(transportOrigin_->x(), transportOrigin_->y() + placed.height());
  }
  // The top-left corner the new size has at the anchor, before any clamping, so that the next fit
  // finds the same bottom edge again.
  transportOrigin_ = QPoint(anchor.x(), anchor.y() - fitting.height());
  int y = anchor.y() - fitting.height();
  if (QScreen* screen = window->screen()) {
    y = std::max(y, screen->availableGeometry().y());
    // QRect::bottom is the last row inside, hence the one added. This limit comes second, so a
    // window too tall for both keeps its bottom on the screen.
    y = std::min(y, screen->geometry().bottom() + 1 - fitting.height());
  }
  window->setGeometry(anchor.x(), y, fitting.width(), fitting.height());
  placedFrame_ = window->geometry();
}

void RecorderWindows::showRecordingControl(QScreen* screen) {
  if (!recordingControl_) return;
  QWidget* window = recordingControl_;
  if (screen) {
    const QRect frame = screen->geometry();
    // Centred, 20 above the bottom: at 320 by 70 on a 1920 by 1080 screen this is 800, 990.
    // Without a screen the window stays where it is.
    window->move(frame.x() + (frame.width() - window->width()) / 2, frame.y() + frame.height() - 20 - window->height());
  }
  // Must follow the move, or the next fit would take the new place for a drag by the user.
  notePlacement();
  window->show();
  window->raise();
}

}  // namespace qf

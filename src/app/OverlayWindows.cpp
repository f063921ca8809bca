/*
 * Sets up the frameless overlay windows: the base class hosts one replaceable content widget
 * filling the window, and the subclass intercepts Escape and mouse events before passing the rest
 * on to it.
 */
#include "app/OverlayWindows.h"

#include <QKeyEvent>
#include <QVBoxLayout>

namespace qf {

KeyAcceptingBorderlessWindow::KeyAcceptingBorderlessWindow(const QRect& contentRect)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
  setAttribute(Qt::WA_TranslucentBackground);
  // Closing only hides the window, so it can be shown again and its owner decides when to delete
  // it.
  setAttribute(Qt::WA_DeleteOnClose, false);
  setMouseTracking(true);
  setGeometry(contentRect);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
}

// Qt hides a visible widget when its window flags change, so call this before showing the window,
// or show it again afterwards.
void KeyAcceptingBorderlessWindow::raiseToOverlayLevel() {
  // Outside the window manager's stacking, so nothing (not even a full-screen window) covers it.
  setWindowFlag(Qt::X11BypassWindowManagerHint, true);
}

void KeyAcceptingBorderlessWindow::setContentWidget(QWidget* content) {
  if (content_) {
    layout()->removeWidget(content_);
    content_->deleteLater();
  }
  content_ = content;
  if (content) layout()->addWidget(content);
}

void CancellableOverlayWindow::setCancelDelegate(AreaSelectionCancelDelegate* delegate, QObject* owner) {
  cancelDelegate_ = delegate;
  cancelDelegateOwner_ = owner;
}

void CancellableOverlayWindow::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    // Swallowed even without a delegate: Escape never reaches anything behind the overlay.
    if (cancelDelegate_ && cancelDelegateOwner_) cancelDelegate_->cancelAreaSelection(this);
    event->accept();
    return;
  }
  KeyAcceptingBorderlessWindow::keyPressEvent(event);
}

bool CancellableOverlayWindow::event(QEvent* event) {
  switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseMove:
    case QEvent::Enter:
      setCursor(Qt::CrossCursor);
      break;
    default:
      break;
  }
  // The event still goes on to the base class, so setting the cursor does not consume the press or
  // move.
  return KeyAcceptingBorderlessWindow::event(event);
}

}  // namespace qf

#pragma once
// The frameless windows of the selection surfaces: a borderless panel above everything that can
// take the keyboard, and its area-selection variant that reports Escape to a delegate and keeps a
// crosshair pointer while the user drags. Main thread.
#include <QPointer>
#include <QWidget>

namespace qf {

class AreaSelectionCancelDelegate {
public:
  virtual ~AreaSelectionCancelDelegate() = default;
  virtual void cancelAreaSelection(QWidget* window) = 0;
};

class KeyAcceptingBorderlessWindow : public QWidget {
  Q_OBJECT
public:
  // Frameless, transparent, above normal windows on every desktop and left out of the window
  // manager's task list and cycle; the surface sets the rest.
  explicit KeyAcceptingBorderlessWindow(const QRect& contentRect);
  // The highlight level of the preview and area overlays: above panels and full-screen windows.
  void raiseToOverlayLevel();
  // Makes `content` fill the window.
  void setContentWidget(QWidget* content);
  QWidget* contentWidget() const { return content_; }

private:
  QPointer<QWidget> content_;
};

class CancellableOverlayWindow : public KeyAcceptingBorderlessWindow {
  Q_OBJECT
public:
  using KeyAcceptingBorderlessWindow::KeyAcceptingBorderlessWindow;
  // Held weakly through `owner`: when it is gone Escape does nothing.
  void setCancelDelegate(AreaSelectionCancelDelegate* delegate, QObject* owner);

protected:
  void keyPressEvent(QKeyEvent* event) override;
  bool event(QEvent* event) override;

private:
  AreaSelectionCancelDelegate* cancelDelegate_ = nullptr;
  QPointer<QObject> cancelDelegateOwner_;
};

}  // namespace qf

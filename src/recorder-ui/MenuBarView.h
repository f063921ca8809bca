#pragma once
// The tray item: an icon in the desktop's system tray whose click drops down a small window with
// six buttons (teleprompter, record display, record window, record area, camera preview, quit).
// It decides nothing; every button forwards to the shell. Its window shows the buttons only while
// the essential permissions are granted; until then it is empty and the permission guard is where
// the user goes. Where the desktop has no tray (a bare X server, some desktops) the item is not
// shown, the control bar stays the way in, and the log says so. Main thread.
#include "recorder-ui/RecorderServices.h"

#include <QFrame>
#include <QPointer>
#include <QSystemTrayIcon>

#include <memory>

namespace qf {

class MenuBarView : public QFrame {
  Q_OBJECT
public:
  explicit MenuBarView(RecorderShell& shell, QWidget* parent = nullptr);

  void showTeleprompter();
  void recordMainDisplay();
  void recordWindow();
  void recordArea();
  void toggleCameraPreview();
  void quitApp();
  // Rebuilds the buttons (none while the essential permissions are missing).
  void reload();

private:
  RecorderShell& shell_;
};

class MenuBarItem : public QObject {
  Q_OBJECT
public:
  explicit MenuBarItem(RecorderShell& shell, QObject* parent = nullptr);
  ~MenuBarItem() override;

  // False where the desktop offers no system tray.
  bool isShown() const { return tray_ != nullptr && tray_->isVisible(); }
  // Drops the item's window down at `position` (global), or hides it when it is shown.
  void toggleWindow(const QPoint& position);
  MenuBarView* window() const { return window_; }

private:
  RecorderShell& shell_;
  std::unique_ptr<QSystemTrayIcon> tray_;
  QPointer<MenuBarView> window_;
};

}  // namespace qf

#pragma once
// The File and Help menus: speaker notes, open, recent projects, save, save as, close, reveal and
// quit; "Report an Issue…" in Help. Every item forwards to the delegate, and the enabled states and
// the recent list follow the delegate's published state as it changes. The same menus serve the
// editor window's menu bar, the control bar and the tray icon.
#include <QObject>
#include <QMenu>
#include <QPointer>

class QAction;
class QMenuBar;

namespace qf {

class AppDelegate;

class QuillframeFileCommands : public QObject {
  Q_OBJECT
public:
  explicit QuillframeFileCommands(AppDelegate& delegate);
  ~QuillframeFileCommands() override;

  QMenu* fileMenu() const { return fileMenu_; }
  QMenu* openRecentMenu() const { return openRecentMenu_; }
  QMenu* helpMenu() const { return helpMenu_; }
  // Adds both menus to `bar`.
  void install(QMenuBar* bar);
  // Re-reads the delegate: enabled states and the "Open Recent" items.
  void refresh();

private:
  void rebuildRecentMenu();

  AppDelegate& delegate_;
  QPointer<QMenu> fileMenu_;
  QPointer<QMenu> openRecentMenu_;
  QPointer<QMenu> helpMenu_;
  QAction* saveAction_ = nullptr;
  QAction* saveAsAction_ = nullptr;
  QAction* closeAction_ = nullptr;
  QAction* revealAction_ = nullptr;
};

}  // namespace qf

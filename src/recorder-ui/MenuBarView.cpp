/*
 * Drives a tray icon and the popup it opens, with both holding a reference to the same shell,
 * which must outlive them. A tray activation picks a position and goes to toggleWindow, which
 * closes a visible popup or creates, refills, places and shows one. The popup rebuilds its buttons
 * from a local table on creation, on each shell change and before each showing. A click closes the
 * popup first and then calls the shell through a member function pointer.
 */
#include "recorder-ui/MenuBarView.h"

#include "platform/system/Log.h"
#include "recorder-ui/ControlBarComponents.h"
#include "recorder-ui/RecorderIcons.h"
#include "platform/system/AppLog.h"

#include <QCursor>
#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>

namespace qf {

MenuBarView::MenuBarView(RecorderShell& shell, QWidget* parent) : QFrame(parent, Qt::Popup | Qt::FramelessWindowHint), shell_(shell) {
  setWindowTitle("Quillframe");
  setFrameShape(QFrame::StyledPanel);
  // Passing this installs the layout on the frame, which the static_cast in reload relies on, so
  // it has to exist before the first reload.
  new QVBoxLayout(this);
  setAccessibilityTexts(this, "quillframe.menu-bar.window", "Quillframe");
  connect(&shell_, &RecorderShell::changed, this, &MenuBarView::reload);
  reload();
}

void MenuBarView::reload() {
  auto* layout = static_cast<QVBoxLayout*>(this->layout());
  // takeAt hands over the layout item but not the widget it refers to, so both are deleted.
  // Without the widget's delete, old buttons would remain as children after every rebuild.
  while (QLayoutItem* item = layout->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  if (!shell_.allEssentialPermissionsGranted()) {
    adjustSize();
    return;
  }
  struct Entry {
    const char* title;
    const char* icon;
    void (MenuBarView::*action)();
    bool dividerAfter;
  } entries[] = {
      {"Teleprompter and Speaker Notes", "notes", &MenuBarView::showTeleprompter, false},
      {"Record display", "display", &MenuBarView::recordMainDisplay, false},
      {"Record window", "window", &MenuBarView::recordWindow, false},
      {"Record area", "area-select", &MenuBarView::recordArea, true},
      {"Toggle Camera Preview", "camera", &MenuBarView::toggleCameraPreview, true},
      {"Quit app", "power", &MenuBarView::quitApp, false},
  };
  for (const Entry& entry : entries) {
    auto* button = new QPushButton(QIcon(recorderIcon(entry.icon, primaryColor(this), QSize(16, 16), devicePixelRatioF())), entry.title);
    // The title doubles as the object name, so a button can be found with findChild; changing a
    // title changes that key too.
    button->setObjectName(entry.title);
    if (entry.action == &MenuBarView::toggleCameraPreview) button->setToolTip("Show or hide the floating camera preview window");
    // The action still runs on a live object after close(), because WA_DeleteOnClose defers the
    // deletion to the event loop.
    connect(button, &QPushButton::clicked, this, [this, action = entry.action] {
      close();
      (this->*action)();
    });
    layout->addWidget(button);
    if (entry.dividerAfter) layout->addWidget(new PopoverMenuDivider);
  }
  adjustSize();
}

void MenuBarView::showTeleprompter() { shell_.showTeleprompterPanel(); }

void MenuBarView::recordMainDisplay() {
  // The main screen is the one holding the key window.
  QScreen* screen = nullptr;
  // focusWindow is null when none of the application's windows has focus, and the primary screen
  // is used then.
  if (QWindow* focus = QGuiApplication::focusWindow()) screen = focus->screen();
  if (!screen) screen = QGuiApplication::primaryScreen();
  const auto display = screen ? shell_.displayScreen(screen) : std::nullopt;
  if (!display) {
    appDelegateLog().error("Cannot record display: No main screen found.");
    return;
  }
  shell_.showTargetHighlight(display->frame, AppStateTarget::fullDisplay(*display));
}

void MenuBarView::recordWindow() { shell_.showControlBar(); }

void MenuBarView::recordArea() { shell_.showAreaSelectionOverlay(); }

void MenuBarView::toggleCameraPreview() {
  // Before the preview controller exists the button does nothing.
  if (shell_.cameraPreviewVisible()) shell_.toggleCameraPreview();
}

void MenuBarView::quitApp() { shell_.quit(); }

MenuBarItem::MenuBarItem(RecorderShell& shell, QObject* parent) : QObject(parent), shell_(shell) {
  if (!QSystemTrayIcon::isSystemTrayAvailable()) {
    appDelegateLog().notice("[MENU_BAR] No system tray on this desktop: the control bar stays the way into the recorder.");
    return;
  }
  tray_ = std::make_unique<QSystemTrayIcon>(QIcon(recorderIcon("tray", Qt::white, QSize(22, 22), 2.0)));
  tray_->setToolTip("QuillframeRecorder");
  connect(tray_.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
    // Plain and context clicks both toggle the window; double and middle clicks are ignored.
    if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::Context) {
      // A tray may report no usable geometry, in which case the cursor position stands in for the
      // icon's corner.
      const QRect geometry = tray_->geometry();
      toggleWindow(geometry.isValid() ? geometry.bottomLeft() : QCursor::pos());
    }
  });
  tray_->show();
}

MenuBarItem::~MenuBarItem() {
  // The window has no parent, so it is released here; the QPointer is already null if closing it
  // led to its deletion.
  if (window_) window_->deleteLater();
}

void MenuBarItem::toggleWindow(const QPoint& position) {
  if (window_ && window_->isVisible()) {
    window_->close();
    return;
  }
  if (!window_) {
    window_ = new MenuBarView(shell_);
    window_->setAttribute(Qt::WA_DeleteOnClose);
  }
  // Refilling comes before sizeHint is read, so the frame is sized for the current buttons.
  window_->reload();
  QRect frame(position, window_->sizeHint());
  if (QScreen* screen = QGuiApplication::screenAt(position)) {
    const QRect available = screen->availableGeometry();
    // Flips the window upward when it would run off the bottom: at y 1000 with height 200 its
    // bottom is 1199, so with 1039 available it moves to span 801 to 1000.
    if (frame.bottom() > available.bottom()) frame.moveBottom(position.y());
    if (frame.right() > available.right()) frame.moveRight(available.right());
  }
  window_->setGeometry(frame);
  window_->show();
}

}  // namespace qf

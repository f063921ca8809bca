/*
 * Shows one reusable editor window and puts a fresh editor into it for each presentation.
 * createWindow must run before present, which fills the window, sizes and centres it when a screen
 * is given, shows it and queues activate on the event loop. If activate does not leave the window
 * active, it schedules one delayed retry. Both steps ask the host whether the editor role is still
 * current, so a late callback does not raise a window that is no longer wanted.
 */
#include "app/EditorWindowHost.h"

#include "app/AppLog.h"
#include "app/ScreenGeometry.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <cmath>

namespace qf {

namespace {
const Logger& log() { return appLog(AppLogCategory::appDelegate); }
const char* yesNo(bool value) { return value ? "YES" : "NO"; }
Rect toRect(const QRect& r) { return Rect(r.x(), r.y(), r.width(), r.height()); }
}  // namespace

EditorWindowHost::EditorWindowHost(Host host) : host_(std::move(host)) {}

// The editor goes before the window that holds its widget.
EditorWindowHost::~EditorWindowHost() {
  editor_.reset();
  delete window_.data();
}

// The window has no parent, so this object deletes it in the destructor. closeWatcher sees its
// events, including the close event that close() causes.
void EditorWindowHost::createWindow(QObject* closeWatcher) {
  auto* window = new QMainWindow;
  window->setObjectName(QStringLiteral("videoEditorWindow"));
  window->setWindowTitle(QStringLiteral("Quillframe Editor"));
  window->resize(2250, 1200);
  window->installEventFilter(closeWatcher);
  window_ = window;
}

void EditorWindowHost::present(const std::filesystem::path& video, const std::string& title, QScreen* screen) {
  hostEditor(video);
  if (!screen) {
    window_->resize(1280, 720);
  } else {
    const QRect v = screen->availableGeometry();
    // Nine tenths of the available area, capped at 1600 by 1200. An area of 1920 by 1040 at the
    // origin gives 1600 by 936, placed at 160, 52.
    const double width = std::min(0.9 * v.width(), 1600.0);
    const double height = std::min(0.9 * v.height(), 1200.0);
    window_->resize(static_cast<int>(std::lround(width)), static_cast<int>(std::lround(height)));
    window_->move(static_cast<int>(std::lround(v.x() + (v.width() - width) / 2)),
                  static_cast<int>(std::lround(v.y() + (v.height() - height) / 2)));
    log().info("Sized editor", {{"size", std::to_string(width) + "x" + std::to_string(height)},
                                {"visibleFrame", describe(toRect(v))}});
  }
  window_->show();
  // Queued, so it runs after present has returned to the event loop. The role can change in
  // between, which is why activate checks it first.
  QMetaObject::invokeMethod(this, [self = QPointer<EditorWindowHost>(this)] { if (self) self->activate(); },
                            Qt::QueuedConnection);
  window_->setWindowTitle(QString::fromStdString(title));
}

void EditorWindowHost::hostEditor(const std::filesystem::path& video) {
  // A new editor for every showing: it starts from the video and project that are current now.
  editor_.reset();
  QWidget* content = nullptr;
  if (host_.makeEditor) {
    // takeWidget hands the widget over for the window to hold, while editor_ keeps the editor
    // object itself alive.
    editor_ = host_.makeEditor(video);
    if (editor_) content = editor_->takeWidget();
  }
  if (!content) content = new QWidget;
  window_->setCentralWidget(content);
}

void EditorWindowHost::hide() {
  if (window_ && window_->isVisible()) window_->hide();
}

// Keeps the window for the next present and puts an empty widget in the editor's place.
void EditorWindowHost::closeEditor() {
  hide();
  editor_.reset();
  if (window_) window_->setCentralWidget(new QWidget);
}

void EditorWindowHost::close() {
  if (window_) window_->close();
}

void EditorWindowHost::activate() {
  if (!host_.editorRoleIsCurrent()) {
    log().info("[EDITOR_FIX] Skipped stale activation because the editor is no longer current.");
    return;
  }
  if (!window_) return;
  log().info("[EDITOR_FIX] Activating on next runloop cycle.", {{"isKey", window_->isActiveWindow()},
                                                                {"isVisible", window_->isVisible()}});
  window_->showNormal();
  window_->raise();
  window_->activateWindow();
  log().info("[EDITOR_FIX] Activation commands sent.", {{"isKey", window_->isActiveWindow()},
                                                        {"isVisible", window_->isVisible()}});
  logWindowState("after-deferred-activate");
  if (QGuiApplication::applicationState() == Qt::ApplicationActive && window_->isActiveWindow()) return;
  // Taken now so the retry can tell whether the host's count moved during the 120 ms. With this as
  // the timer's context, the retry is dropped if the object is destroyed first.
  const int count = host_.activationCount();
  QTimer::singleShot(120, this, [this, count] { retryActivation(count); });
}

void EditorWindowHost::retryActivation(int count) {
  if (!window_) return;
  const bool current = host_.editorRoleIsCurrent();
  const bool visible = window_->isVisible();
  const bool active = QGuiApplication::applicationState() == Qt::ApplicationActive;
  const bool key = window_->isActiveWindow();
  const bool same = host_.activationCount() == count;
  QWidget* keyWindow = QApplication::activeWindow();
  // Focus is not taken from another active window of the application. A changed count blocks the
  // retry unless the application is active: with 3 captured and 4 now, an inactive application is
  // left alone.
  if (current && visible && !(active && key) && (!keyWindow || keyWindow == window_) && (same || active)) {
    window_->raise();
    window_->activateWindow();
    log().info("[EDITOR_FIX] Re-asserted activation.", {{"isKey", window_->isActiveWindow()}, {"isActive", active}});
  } else {
    log().info("[EDITOR_FIX] Skipped stale activation retry.");
  }
}

void EditorWindowHost::logWindowState(const std::string& context) const {
  if (!window_) {
    log().info("[EDITOR_DIAG] videoEditorWindow is NIL", {{"ctx", context}});
    return;
  }
  // windowHandle is null until the native window exists, so it is tested first.
  const bool exposed = window_->windowHandle() && window_->windowHandle()->isExposed();
  log().info("[EDITOR_DIAG]", {{"ctx", context},
                               {"appActive", yesNo(QGuiApplication::applicationState() == Qt::ApplicationActive)},
                               {"mini", yesNo(window_->isMinimized())},
                               {"vis", yesNo(window_->isVisible())},
                               {"key", yesNo(window_->isActiveWindow())},
                               {"occVisible", yesNo(exposed)},
                               {"frame", describe(toRect(window_->geometry()))}});
}

}  // namespace qf

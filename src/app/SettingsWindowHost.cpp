/*
 * Keeps at most one settings window, reused while it is open and given new content at each
 * showing; once `closed()` drops it, the next showing builds another.
 */
#include "app/SettingsWindowHost.h"

#include <QLayout>
#include <QVBoxLayout>

namespace qf {

void SettingsWindowHost::show(const std::function<QWidget*()>& makeContent) {
  if (!window_) {
    auto* window = new QWidget(nullptr, Qt::Window);
    window->setObjectName(QStringLiteral("settingsWindow"));
    window->setWindowTitle(QStringLiteral("Quillframe Settings"));
    window->resize(500, 400);
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    window->installEventFilter(closeWatcher_);
    window_ = window;
  }
  auto* layout = window_->layout();
  // Deleting a layout item does not delete its widget, so both are deleted, and the old view is
  // gone before the new one is made.
  while (auto* item = layout->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  if (makeContent) {
    if (QWidget* content = makeContent()) layout->addWidget(content);
  }
  window_->show();
  window_->raise();
  window_->activateWindow();
}

void SettingsWindowHost::closed() {
  if (!window_) return;
  // Deferred, because this may run while the window is still handling its close event.
  window_->deleteLater();
  window_ = nullptr;
}

void SettingsWindowHost::close() {
  if (window_) window_->close();
}

}  // namespace qf

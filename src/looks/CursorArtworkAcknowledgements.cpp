/*
 * Builds and shows the window with the cursor artwork notices. showWindow either raises the
 * visible window or has makeWindow read the notices and construct a new one, which then replaces
 * the one held by sharedWindow. A closed window stays in that holder, hidden, until the next
 * successful showWindow, so currentWindow can return a window that is not on screen.
 */
#include "looks/CursorArtworkAcknowledgements.h"

#include "looks/CursorPackArtwork.h"

#include <QDesktopServices>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace qf {
namespace {

// The window showWindow keeps for the process; replaced, never shared, once the user closed it.
std::unique_ptr<CursorArtworkAcknowledgementsViewController>& sharedWindow() {
  // The holder is never deleted, so no widget is destroyed during static teardown, after the
  // application object has gone.
  static auto* window = new std::unique_ptr<CursorArtworkAcknowledgementsViewController>();
  return *window;
}

}  // namespace

CursorArtworkAcknowledgementsViewController::CursorArtworkAcknowledgementsViewController(QString noticeText,
                                                                                         std::optional<QUrl> sourceURL,
                                                                                         OpenAction openSource, QWidget* parent)
    : QWidget(parent), noticeText_(std::move(noticeText)), sourceURL_(std::move(sourceURL)), openSource_(std::move(openSource)) {
  // Reads the members initialised above, so it has to run last.
  loadView();
}

void CursorArtworkAcknowledgementsViewController::loadView() {
  auto* stack = new QVBoxLayout(this);
  stack->setSpacing(10);
  stack->setContentsMargins(12, 12, 12, 12);

  textView_ = new QPlainTextEdit(this);
  textView_->setReadOnly(true);
  textView_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  textView_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  textView_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  // Lines wrap at the widget's width, so nothing is left to scroll to sideways.
  textView_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  textView_->setFont(QFontDatabase::systemFont(QFontDatabase::GeneralFont));
  textView_->document()->setDocumentMargin(16);
  textView_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  textView_->setPlainText(noticeText_);
  stack->addWidget(textView_, 1);

  // Without a source URL the button is not made and sourceButton stays null.
  if (sourceURL_) {
    sourceButton_ = new QPushButton(QString::fromUtf8(openSourceTitle), this);
    connect(sourceButton_, &QPushButton::clicked, this, [this] {
      // Calling an empty std::function would throw, so a click without an action does nothing.
      if (openSource_) openSource_(*sourceURL_);
    });
    stack->addWidget(sourceButton_, 0, Qt::AlignLeft);
  }
}

// Missing notice text means no window, while a missing notices folder only costs the button.
std::unique_ptr<CursorArtworkAcknowledgementsViewController> CursorArtworkAcknowledgementsViewController::makeWindow(
    const std::optional<std::filesystem::path>& resourceFolder, OpenAction openSource) {
  auto text = CursorPackArtwork::noticeText(resourceFolder);
  if (!text) return nullptr;
  std::optional<QUrl> source;
  if (auto folder = CursorPackArtwork::noticesDirectory(resourceFolder))
    source = QUrl::fromLocalFile(QString::fromStdString(folder->string()));
  auto window = std::make_unique<CursorArtworkAcknowledgementsViewController>(QString::fromStdString(*text), source,
                                                                              std::move(openSource));
  // Titled, closable and resizable, but never minimised; closing only hides it.
  window->setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  // The unique_ptr owns the window; if Qt also deleted it on close, it would be destroyed twice.
  window->setAttribute(Qt::WA_DeleteOnClose, false);
  window->setWindowTitle(QString::fromUtf8(title));
  window->setMinimumSize(minimumContentSize);
  window->resize(contentSize);
  return window;
}

CursorArtworkAcknowledgementsViewController* CursorArtworkAcknowledgementsViewController::currentWindow() {
  return sharedWindow().get();
}

void CursorArtworkAcknowledgementsViewController::showWindow() {
  auto& window = sharedWindow();
  if (window && window->isVisible()) {
    window->raise();
    window->activateWindow();
    return;
  }
  auto made = makeWindow(CursorPackArtwork::resourceFolder(), [](const QUrl& url) { QDesktopServices::openUrl(url); });
  // Tested before the holder is touched, so a failed attempt leaves the old hidden window in
  // place.
  if (!made) return;
  // Destroys the previous window, so pointers taken from currentWindow earlier are no longer
  // valid.
  window = std::move(made);
  window->show();
  // Centred by its frame, which is known once the window is shown.
  if (QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen()) {
    // The frame includes the title bar, and move places the frame's corner. A 700x590 frame on a
    // free area of 1920x1080 at the origin goes to (610, 245).
    QRect frame = window->frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    window->move(frame.topLeft());
  }
  window->raise();
  window->activateWindow();
}

}  // namespace qf

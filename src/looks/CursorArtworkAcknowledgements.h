#pragma once
// The window that shows the cursor packs' credits and licence notices, opened from the cursor
// panel. It is a plain read-only text view with a button that opens the notices folder; one such
// window exists per process. Main thread only.
#include <QUrl>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

class QPlainTextEdit;
class QPushButton;

namespace qf {

class CursorArtworkAcknowledgementsViewController : public QWidget {
public:
  using OpenAction = std::function<void(const QUrl&)>;

  static constexpr const char* title = "Artwork credits and licenses";
  static constexpr const char* openSourceTitle = "Open source materials";
  static constexpr QSize contentSize{700, 560};
  static constexpr QSize minimumContentSize{480, 320};

  // The view shows `noticeText`; with a source URL it also offers a button that hands it to `openSource`.
  CursorArtworkAcknowledgementsViewController(QString noticeText, std::optional<QUrl> sourceURL, OpenAction openSource,
                                              QWidget* parent = nullptr);

  const QString& noticeText() const { return noticeText_; }
  const std::optional<QUrl>& sourceURL() const { return sourceURL_; }
  QPlainTextEdit* textView() const { return textView_; }
  QPushButton* sourceButton() const { return sourceButton_; }

  // A window of its own over the notices of `resourceFolder`; none when there is no notice text.
  // Closing the window hides it without destroying it.
  static std::unique_ptr<CursorArtworkAcknowledgementsViewController> makeWindow(
      const std::optional<std::filesystem::path>& resourceFolder, OpenAction openSource);

  // Brings the process's credits window to the front, making a new one from the application's
  // resources (opening the folder with the desktop's handler) when there is none or the user closed
  // it. Does nothing when there is no notice text.
  static void showWindow();
  // The window `showWindow` keeps, visible or not; none before the first one was made.
  static CursorArtworkAcknowledgementsViewController* currentWindow();

private:
  void loadView();

  QString noticeText_;
  std::optional<QUrl> sourceURL_;
  OpenAction openSource_;
  QPlainTextEdit* textView_ = nullptr;
  QPushButton* sourceButton_ = nullptr;
};

}  // namespace qf

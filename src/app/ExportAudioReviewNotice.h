#pragma once
// The editor's notice about the last export's audio: while the review asks for attention, a
// warning row with the exported file's name, the verdict's sentence and "Listen to Export" /
// "Dismiss"; a message about reading, saving or opening the review stays under it, and shows on
// its own once the notice is gone.
#include "editor/ExportAudioReview.h"

#include <QWidget>

#include <functional>
#include <optional>
#include <string>

class QFrame;
class QLabel;
class QPushButton;

namespace qf {

class ExportAudioReviewNotice final : public QWidget {
public:
  struct Actions {
    std::function<void()> listen;
    std::function<void()> dismiss;
  };
  ExportAudioReviewNotice(Actions actions, QWidget* parent = nullptr);

  // Shows what the editor holds now; cheap when nothing changed.
  void showReview(const std::optional<ExportAudioReview>& review, const std::optional<std::string>& error);

  // The exported file's name as the notice shows it: the URL's last path component, decoded.
  static QString exportedFileName(const std::string& exportURL);

private:
  static void setText(QLabel* label, const QString& text);
  Actions actions_;
  QFrame* notice_ = nullptr;
  QLabel* fileName_ = nullptr;
  QLabel* health_ = nullptr;
  QLabel* noticeError_ = nullptr;
  QLabel* aloneError_ = nullptr;
};

}  // namespace qf

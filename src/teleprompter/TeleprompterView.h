#pragma once
// The whole content of the notes panel: a header with the title, the status line and the
// Rehearse/Edit button; the sentence that says what stays out of recordings; notices (the editing
// status message, an unreadable draft, why the notes were hidden); the script with its hint over an
// empty script; and at the bottom the editing bar or the reading footer with their popups.
//
// It renders from the store and writes back into it: on every change it pushes the store into the
// text host (the host skips what did not change), turns the host's callbacks into store operations,
// and answers the panel's navigation requests. Main thread.
#include "teleprompter/TeleprompterScript.h"

#include <QWidget>

#include <vector>

class QLabel;
class QPushButton;
class QStackedWidget;

namespace qf {

class TeleprompterAppearancePopover;
class TeleprompterEditingBar;
class TeleprompterMorePopover;
class TeleprompterReadingFooter;
class TeleprompterStore;
class TeleprompterTextHost;

class TeleprompterView : public QWidget {
  Q_OBJECT
public:
  explicit TeleprompterView(TeleprompterStore& store, QWidget* parent = nullptr);
  ~TeleprompterView() override;

  TeleprompterTextHost& textHost() const { return *host_; }
  TeleprompterReadingFooter& readingFooter() const { return *footer_; }
  TeleprompterEditingBar& editingBar() const { return *editingBar_; }
  QString statusText() const;
  // The popups open now (they belong to the notes and stay out of recordings too).
  std::vector<QWidget*> openPopups() const;
  void toggleAppearance();
  void toggleMore();
  void handleNavigation(const TeleprompterNavigationRequest& request);
  void showFind();

signals:
  // A popup opened or closed.
  void popupsChanged();

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  void synchronize();
  void refreshChrome();
  void anchorChanged();
  void showPopup(QWidget* popup, QWidget* button);

  TeleprompterStore& store_;
  double guideFraction_ = 0.3;
  QWidget* header_ = nullptr;
  QLabel* title_ = nullptr;
  QLabel* statusDot_ = nullptr;
  QLabel* status_ = nullptr;
  QPushButton* modeButton_ = nullptr;
  QLabel* exclusionNotice_ = nullptr;
  QLabel* statusMessage_ = nullptr;
  QLabel* unreadableNotice_ = nullptr;
  QWidget* availabilityBanner_ = nullptr;
  QLabel* availabilityText_ = nullptr;
  TeleprompterTextHost* host_ = nullptr;
  QWidget* emptyHint_ = nullptr;
  QLabel* emptyHintFirst_ = nullptr;
  QLabel* emptyHintSecond_ = nullptr;
  QStackedWidget* bottom_ = nullptr;
  TeleprompterEditingBar* editingBar_ = nullptr;
  TeleprompterReadingFooter* footer_ = nullptr;
  TeleprompterAppearancePopover* appearance_ = nullptr;
  TeleprompterMorePopover* more_ = nullptr;
};

}  // namespace qf

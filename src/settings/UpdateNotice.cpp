/*
 * Builds the update window in two forms, an offer with three answers and a message with a single
 * OK button. Both factories run the private constructor for the window and its two labels, then
 * append their own button row and return the window without showing it. An answer travels from a
 * button through answer() to the caller's callback. closeEvent() takes the same route with
 * "dismiss", so answer() hands the callback out only once.
 */
#include "settings/UpdateNotice.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace qf {

// The return after the switch covers a value outside the enum, which then reads as "dismiss".
std::string_view UpdateNotice::toString(Choice choice) {
  switch (choice) {
    case Choice::install: return "install";
    case Choice::skip: return "skip";
    case Choice::dismiss: return "dismiss";
  }
  return "dismiss";
}

std::string UpdateNotice::offerHeadline(const UpdateOffer& offer) { return "Quillframe " + offer.version + " is available"; }

std::string UpdateNotice::offerDetail(const UpdateOffer& offer, const std::string& currentVersion) {
  return "You have version " + currentVersion + ". Version " + offer.version + " (" + offer.build +
         ") can be downloaded from the Quillframe website.";
}

std::string UpdateNotice::upToDateHeadline() { return "Quillframe is up to date"; }

std::string UpdateNotice::upToDateDetail(const std::string& currentVersion) {
  return "Version " + currentVersion + " is the newest version available.";
}

std::string UpdateNotice::failureHeadline() { return "Couldn't check for updates"; }

std::string UpdateNotice::failureDetail() {
  return "The update information could not be loaded or could not be verified. Try again later.";
}

std::string UpdateNotice::packagedDetail() {
  return "Updates for this copy of Quillframe come from your system's software updates.";
}

// With no parent and the Dialog flag this is a top-level window of its own. No parent will delete
// it, so WA_DeleteOnClose has to, and a caller must not use the pointer after the close.
UpdateNotice::UpdateNotice(const std::string& headline, const std::string& detail)
    : QWidget(nullptr, Qt::Dialog) {
  setAttribute(Qt::WA_DeleteOnClose);
  setObjectName(QStringLiteral("update.notice"));
  setWindowTitle(QStringLiteral("Software Update"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(20, 18, 20, 16);
  column->setSpacing(8);
  auto* title = new QLabel(QString::fromStdString(headline));
  title->setObjectName(QStringLiteral("update.notice.headline"));
  QFont font = title->font();
  font.setWeight(QFont::DemiBold);
  // The headline scales with the user's font instead of having a fixed size: 10 points become
  // 11.5.
  font.setPointSizeF(font.pointSizeF() * 1.15);
  title->setFont(font);
  column->addWidget(title);
  auto* text = new QLabel(QString::fromStdString(detail));
  text->setObjectName(QStringLiteral("update.notice.detail"));
  text->setWordWrap(true);
  text->setMinimumWidth(380);
  column->addWidget(text);
  // Extra space above the button row, which the factories add after this.
  column->addSpacing(8);
}

UpdateNotice* UpdateNotice::offer(const UpdateOffer& offer, const std::string& currentVersion,
                                  std::function<void(Choice)> answered) {
  auto* notice = new UpdateNotice(offerHeadline(offer), offerDetail(offer, currentVersion));
  // Set before the buttons are connected; message() leaves it empty, so closing a message reports
  // nothing.
  notice->answered_ = std::move(answered);
  auto* buttons = new QHBoxLayout;
  auto* skip = new QPushButton(QStringLiteral("Skip This Version"));
  skip->setObjectName(QStringLiteral("update.notice.skip"));
  auto* later = new QPushButton(QStringLiteral("Remind Me Later"));
  later->setObjectName(QStringLiteral("update.notice.later"));
  auto* open = new QPushButton(QStringLiteral("Open Download Page"));
  open->setObjectName(QStringLiteral("update.notice.install"));
  open->setDefault(true);
  buttons->addWidget(skip);
  buttons->addStretch();
  buttons->addWidget(later);
  buttons->addWidget(open);
  // The cast relies on the constructor having installed a QVBoxLayout; change both together.
  // Adding the row also makes the notice the parent of the buttons.
  static_cast<QVBoxLayout*>(notice->layout())->addLayout(buttons);
  // The answer must come before close(): closing sends "dismiss" through closeEvent(), and
  // whichever answer comes first wins.
  connect(skip, &QPushButton::clicked, notice, [notice] {
    notice->answer(Choice::skip);
    notice->close();
  });
  connect(later, &QPushButton::clicked, notice, [notice] {
    notice->answer(Choice::dismiss);
    notice->close();
  });
  // This only reports "install"; opening the page is left to the callback.
  connect(open, &QPushButton::clicked, notice, [notice] {
    notice->answer(Choice::install);
    notice->close();
  });
  return notice;
}

UpdateNotice* UpdateNotice::message(const std::string& headline, const std::string& detail) {
  auto* notice = new UpdateNotice(headline, detail);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  auto* ok = new QPushButton(QStringLiteral("OK"));
  ok->setObjectName(QStringLiteral("update.notice.ok"));
  ok->setDefault(true);
  buttons->addWidget(ok);
  static_cast<QVBoxLayout*>(notice->layout())->addLayout(buttons);
  connect(ok, &QPushButton::clicked, notice, &QWidget::close);
  return notice;
}

// Moves the callback out before calling it, so a second call finds nothing to run. A click on Skip
// reports "skip", and the "dismiss" from the close that follows is dropped. The explicit nullptr
// is needed because a moved-from std::function is not guaranteed to be empty.
void UpdateNotice::answer(Choice choice) {
  if (auto answered = std::move(answered_)) {
    answered_ = nullptr;
    answered(choice);
  }
}

void UpdateNotice::closeEvent(QCloseEvent* event) {
  answer(Choice::dismiss);
  QWidget::closeEvent(event);
}

}  // namespace qf

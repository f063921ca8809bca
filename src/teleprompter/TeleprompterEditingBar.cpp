/*
 * Lays out a fixed row of editing controls with an error line under it, and shows the store's save
 * state and word count. Emphasis and appearance clicks go to the two callbacks given at
 * construction, which must not be empty, while the recovery button acts on the store directly.
 * refresh() reads the store and sets what is visible; the constructor calls it once and connects
 * no signal to it, so later changes show only after another call.
 */
#include "teleprompter/TeleprompterEditingBar.h"

#include "teleprompter/TeleprompterStore.h"
#include "teleprompter/TeleprompterTexts.h"

#include <QBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>

namespace qf {

TeleprompterEditingBar::TeleprompterEditingBar(TeleprompterStore& store,
                                               std::function<void(std::optional<TeleprompterEmphasisStyle>)> applyEmphasis,
                                               std::function<void()> toggleAppearance, QWidget* parent)
    : QWidget(parent), store_(store) {
  setObjectName(QStringLiteral("teleprompter.editingBar"));
  // The bar's row is 44 pixels high; a save error takes a wrapped line of its own below it, so it
  // is never cut off in a narrow panel.
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(12, 0, 12, 0);
  column->setSpacing(0);
  auto* rowHolder = new QWidget(this);
  rowHolder->setFixedHeight(44);
  auto* row = new QHBoxLayout(rowHolder);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(10);
  column->addWidget(rowHolder);

  emphasis_ = new QToolButton(this);
  emphasis_->setText(QStringLiteral("Emphasis"));
  emphasis_->setToolTip(QStringLiteral("Bold a phrase or mark a stage note"));
  emphasis_->setPopupMode(QToolButton::InstantPopup);
  emphasis_->setAutoRaise(true);
  auto* menu = new QMenu(emphasis_);
  auto* bold = menu->addAction(QStringLiteral("Bold"));
  bold->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_B));
  auto* stageNote = menu->addAction(QStringLiteral("Stage note"));
  stageNote->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_B));
  menu->addSeparator();
  auto* remove = menu->addAction(QStringLiteral("Remove emphasis"));
  // The shortcuts work while the notes window has the focus, not only while the menu is open.
  for (QAction* action : {bold, stageNote}) {
    action->setShortcutContext(Qt::WindowShortcut);
    // Qt finds a shortcut's window through the widgets that hold the action, so the bar needs it
    // as well as the menu.
    addAction(action);
  }
  connect(bold, &QAction::triggered, this, [applyEmphasis] { applyEmphasis(TeleprompterEmphasisStyle::bold); });
  connect(stageNote, &QAction::triggered, this, [applyEmphasis] { applyEmphasis(TeleprompterEmphasisStyle::stageNote); });
  // An empty style stands for removal, so one callback serves all three menu entries.
  connect(remove, &QAction::triggered, this, [applyEmphasis] { applyEmphasis(std::nullopt); });
  emphasis_->setMenu(menu);
  row->addWidget(emphasis_);

  recovery_ = new QPushButton(this);
  recovery_->setObjectName(QStringLiteral("teleprompter.recovery"));
  connect(recovery_, &QPushButton::clicked, this, [this] {
    // The load error is read at the click, not remembered from the last refresh, and it decides
    // the action: an unreadable draft is preserved, any other failure just saves again.
    if (store_.loadError()) (void)store_.preserveUnreadableDraft();
    else (void)store_.saveDraftNow();
  });
  row->addWidget(recovery_);
  error_ = new QLabel(this);
  error_->setWordWrap(true);
  // The space below the message belongs to the label, so it goes away with the label when there is
  // no error.
  error_->setContentsMargins(0, 0, 0, 8);
  error_->setObjectName(QStringLiteral("teleprompter.saveError"));
  error_->setStyleSheet(QStringLiteral("color: rgb(200, 110, 0);"));
  QFont small = error_->font();
  // Two points smaller but at least 7: 11 becomes 9 and 8 becomes 7. A font sized in pixels
  // reports -1 and also gets 7.
  small.setPointSizeF(std::max(small.pointSizeF() - 2, 7.0));
  error_->setFont(small);
  column->addWidget(error_);
  row->addStretch();
  wordCount_ = new QLabel(this);
  wordCount_->setObjectName(QStringLiteral("teleprompter.wordCount"));
  row->addWidget(wordCount_);
  appearance_ = new QToolButton(this);
  appearance_->setText(QStringLiteral("Aa"));
  appearance_->setAutoRaise(true);
  appearance_->setToolTip(QStringLiteral("Text appearance and background opacity"));
  appearance_->setAccessibleName(QStringLiteral("Text appearance"));
  connect(appearance_, &QToolButton::clicked, this, [toggleAppearance] { toggleAppearance(); });
  row->addWidget(appearance_);
  refresh();
}

QWidget* TeleprompterEditingBar::appearanceButton() const { return appearance_; }

void TeleprompterEditingBar::refresh() {
  const bool failed = store_.saveStatus() == TeleprompterSaveStatus::failed;
  recovery_->setVisible(failed);
  recovery_->setText(store_.loadError() ? QStringLiteral("Save new draft") : QStringLiteral("Retry"));
  recovery_->setToolTip(store_.loadError()
                            ? QStringLiteral("Keep the unreadable original in a backup, then save this script as a new draft")
                            : QString());
  // A failed status without a stored error still shows the button, only without a message; the
  // error is dereferenced below only when it is present.
  const bool showError = failed && store_.lastSaveError();
  error_->setVisible(showError);
  if (showError) {
    error_->setText(QString::fromStdString(store_.lastSaveError()->description()));
  }
  const auto words = TeleprompterTexts::wordCountLabel(store_.text());
  // When there is no count to show, the label is hidden and keeps its old text.
  wordCount_->setVisible(words.has_value());
  if (words) wordCount_->setText(*words);
}

}  // namespace qf

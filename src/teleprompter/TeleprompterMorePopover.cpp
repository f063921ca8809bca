/*
 * Fills a popup with reading controls and builds its rows from scratch on every refresh(). The
 * constructor sets up the frame and layout once, then refresh() empties the layout and adds rows
 * from the store's current cues and shortcut hint, so a row is never updated in place. Clicks go
 * to the store or to the two callbacks handed in by the owner. Every button closes the popup
 * except the one that removes a cue, which queues another refresh().
 */
#include "teleprompter/TeleprompterMorePopover.h"

#include "teleprompter/TeleprompterStore.h"
#include "teleprompter/TeleprompterTexts.h"

#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace qf {

TeleprompterMorePopover::TeleprompterMorePopover(TeleprompterStore& store, std::function<void()> onRewind,
                                                 std::function<void()> onFind, QWidget* parent)
    : QFrame(parent, Qt::Popup), store_(store), onRewind_(std::move(onRewind)), onFind_(std::move(onFind)) {
  setObjectName(QStringLiteral("teleprompter.morePopover"));
  setFrameShape(QFrame::StyledPanel);
  setFixedWidth(260);
  content_ = new QVBoxLayout(this);
  content_->setContentsMargins(14, 14, 14, 14);
  content_->setSpacing(6);
  refresh();
}

void TeleprompterMorePopover::refresh() {
  // takeAt(0) moves the remaining items down by one and returns null once the layout is empty,
  // which ends the loop.
  while (QLayoutItem* item = content_->takeAt(0)) {
    if (item->widget()) {
      // Gone from the popup at once; deleted once the event that asked for the refresh is over.
      item->widget()->hide();
      item->widget()->deleteLater();
    }
    // A layout item does not own its widget, so the item can be freed now while the widget waits
    // for deleteLater().
    delete item;
  }
  auto addButton = [this](const QString& text, QKeySequence shortcut, std::function<void()> action) {
    auto* button = new QPushButton(text, this);
    if (!shortcut.isEmpty()) button->setShortcut(shortcut);
    connect(button, &QPushButton::clicked, this, std::move(action));
    content_->addWidget(button);
    return button;
  };
  auto caption = [this](const QString& text) {
    auto* label = new QLabel(text, this);
    label->setWordWrap(true);
    content_->addWidget(label);
    return label;
  };
  auto* title = new QLabel(QStringLiteral("Reading tools"), this);
  QFont headline = title->font();
  headline.setBold(true);
  title->setFont(headline);
  content_->addWidget(title);
  addButton(QStringLiteral("Back three lines"), QKeySequence(Qt::CTRL | Qt::Key_BracketLeft), [this] {
    if (onRewind_) onRewind_();
    close();
  });
  addButton(QStringLiteral("Start over"), QKeySequence(Qt::CTRL | Qt::Key_Up), [this] {
    store_.startOver();
    close();
  });
  addButton(QStringLiteral("Find…"), QKeySequence(Qt::CTRL | Qt::Key_F), [this] {
    close();
    // The popup must be gone before find runs, so the call waits for the next turn of the event
    // loop.
    QTimer::singleShot(0, this, [find = onFind_] {
      if (find) find();
    });
  });
  if (store_.cues().empty()) {
    caption(QStringLiteral("No cues yet"));
  } else {
    caption(QStringLiteral("Cues"));
    auto* list = new QWidget;
    auto* rows = new QVBoxLayout(list);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(6);
    for (const auto& cue : store_.cues()) {
      auto* row = new QHBoxLayout;
      auto* jump = new QPushButton(TeleprompterTexts::cueTitle(cue), list);
      jump->setFlat(true);
      auto* remove = new QToolButton(list);
      remove->setText(QStringLiteral("✕"));
      remove->setAutoRaise(true);
      remove->setAccessibleName(TeleprompterTexts::cueRemoveLabel(cue));
      // The handlers keep a copy of the id, because the cue reference is good only during this
      // loop and a removal changes the list.
      const Uuid id = cue.id;
      connect(jump, &QPushButton::clicked, this, [this, id] {
        store_.jumpToCue(id);
        close();
      });
      connect(remove, &QToolButton::clicked, this, [this, id] {
        store_.removeCue(id);
        // The click comes from a button that the rebuild throws away, so the rebuild starts after
        // this handler has returned.
        QTimer::singleShot(0, this, &TeleprompterMorePopover::refresh);
      });
      row->addWidget(jump, 1);
      row->addWidget(remove);
      rows->addLayout(row);
    }
    auto* scroll = new QScrollArea(this);
    scroll->setWidget(list);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // A long cue list scrolls inside this height instead of stretching the popup.
    scroll->setMaximumHeight(150);
    content_->addWidget(scroll);
  }
  addButton(QStringLiteral("Bookmark this paragraph"), QKeySequence(Qt::CTRL | Qt::Key_D), [this] {
    // Text and anchor are read at the click, so the cue marks the position at that moment and not
    // the one when the popup was built.
    store_.addCue(TeleprompterTexts::cueLabel(store_.text(), store_.readingAnchor()));
    close();
  });
  caption(QString::fromUtf8(TeleprompterTexts::kSpaceNote));
  if (store_.shortcutHint()) caption(*store_.shortcutHint())->setObjectName(QStringLiteral("teleprompter.shortcutHint"));
  adjustSize();
}

}  // namespace qf

/*
 * Builds the reading controls once, then refills them from a value snapshot and re-lays them as
 * the width changes. The constructor creates three fixed-width groups and the auto-scroll button,
 * and wires each button to a callback in `actions_`. `show` copies the snapshot into `values_`,
 * which the speed buttons read to work out their next step, so a new speed appears only when the
 * owner calls `show` again. `resizeEvent` picks one or two rows and lets `arrange` rebuild the
 * layout around the same widgets.
 */
#include "teleprompter/TeleprompterReadingFooter.h"

#include "teleprompter/TeleprompterTexts.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>

namespace qf {

namespace {

QToolButton* iconButton(const QString& text, const QString& name, QWidget* parent) {
  auto* button = new QToolButton(parent);
  button->setText(text);
  button->setToolTip(name);
  button->setAccessibleName(name);
  button->setAutoRaise(true);
  button->setFixedSize(28, 28);
  return button;
}

}  // namespace

TeleprompterReadingFooter::TeleprompterReadingFooter(Actions actions, QWidget* parent)
    : QWidget(parent), actions_(std::move(actions)) {
  setObjectName(QStringLiteral("teleprompter.readingFooter"));
  QFont small = font();
  // One point below the inherited size but at least 8: 10 becomes 9, 8.5 becomes 8. A font sized
  // in pixels reports -1 here and also ends at 8.
  small.setPointSizeF(std::max(small.pointSizeF() - 1, 8.0));
  setFont(small);

  navigation_ = new QWidget(this);
  auto* nav = new QHBoxLayout(navigation_);
  nav->setContentsMargins(0, 0, 0, 0);
  nav->setSpacing(4);
  previous_ = iconButton(QStringLiteral("▲"), QStringLiteral("Previous paragraph"), navigation_);
  next_ = iconButton(QStringLiteral("▼"), QStringLiteral("Next paragraph"), navigation_);
  rewind_ = iconButton(QStringLiteral("↶"), QStringLiteral("Back three lines"), navigation_);
  // Shortcuts are set after the text because `setText` on a Qt button replaces the shortcut with
  // the text's mnemonic, or clears it. A key press goes through `clicked`, so a disabled button
  // ignores its key too.
  previous_->setShortcut(QKeySequence(Qt::ALT | Qt::Key_Up));
  next_->setShortcut(QKeySequence(Qt::ALT | Qt::Key_Down));
  rewind_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_BracketLeft));
  for (auto* button : {previous_, next_, rewind_}) nav->addWidget(button);
  nav->addStretch();
  // Three 28-pixel buttons and two 4-pixel gaps: 84 + 8 = 92.
  navigation_->setFixedWidth(92);

  // "Start over" and the speed stepper share this slot, and `show` makes one or the other visible.
  // The fixed width keeps the neighbours still when they swap; the stepper needs 26 + 34 + 26 plus
  // two 2-pixel gaps, 90 of the 96.
  speedSlot_ = new QWidget(this);
  auto* speed = new QHBoxLayout(speedSlot_);
  speed->setContentsMargins(0, 0, 0, 0);
  speed->setSpacing(2);
  startOver_ = new QPushButton(QStringLiteral("Start over"), speedSlot_);
  startOver_->setToolTip(QStringLiteral("Return to the beginning of the notes"));
  slower_ = iconButton(QStringLiteral("−"), QStringLiteral("Decrease scroll speed"), speedSlot_);
  slower_->setFixedSize(26, 28);
  readout_ = new QLabel(speedSlot_);
  readout_->setObjectName(QStringLiteral("teleprompter.speedReadout"));
  readout_->setAlignment(Qt::AlignCenter);
  readout_->setMinimumWidth(34);
  faster_ = iconButton(QStringLiteral("+"), QStringLiteral("Increase scroll speed"), speedSlot_);
  faster_->setFixedSize(26, 28);
  for (QWidget* w : std::initializer_list<QWidget*>{startOver_, slower_, readout_, faster_}) speed->addWidget(w);
  speed->addStretch();
  speedSlot_->setFixedWidth(96);

  autoScroll_ = new QPushButton(this);
  autoScroll_->setObjectName(QStringLiteral("teleprompter.autoScroll"));
  // The visible caption changes with the state, so the accessible name stays fixed and `show` puts
  // On or Off in the description.
  autoScroll_->setAccessibleName(QStringLiteral("Auto-scroll"));
  autoScroll_->setCheckable(true);
  autoScroll_->setMinimumWidth(124);

  tools_ = new QWidget(this);
  auto* tools = new QHBoxLayout(tools_);
  tools->setContentsMargins(0, 0, 0, 0);
  tools->setSpacing(4);
  appearance_ = iconButton(QStringLiteral("Aa"), QStringLiteral("Text appearance"), tools_);
  more_ = iconButton(QStringLiteral("⋯"), QStringLiteral("More"), tools_);
  // Replaces the tooltip from `iconButton`; the accessible name stays "More".
  more_->setToolTip(QStringLiteral("Cues, Find, and reading guide"));
  tools->addWidget(appearance_);
  tools->addWidget(more_);
  tools_->setFixedWidth(60);

  // Wraps a copy of the action so that an empty one does nothing; calling an empty `std::function`
  // would throw.
  auto call = [](const std::function<void()>& f) {
    return [f] {
      if (f) f();
    };
  };
  connect(previous_, &QToolButton::clicked, this, call(actions_.previous));
  connect(next_, &QToolButton::clicked, this, call(actions_.next));
  connect(rewind_, &QToolButton::clicked, this, call(actions_.rewind));
  connect(startOver_, &QPushButton::clicked, this, call(actions_.startOver));
  connect(appearance_, &QToolButton::clicked, this, call(actions_.showAppearance));
  connect(more_, &QToolButton::clicked, this, call(actions_.showMore));
  // The step starts from the speed last shown, not from a count kept here: two clicks without a
  // `show` between them send the same value.
  connect(slower_, &QToolButton::clicked, this, [this] {
    if (actions_.setSpeed) actions_.setSpeed(TeleprompterTexts::speedStepDown(values_.speed));
  });
  connect(faster_, &QToolButton::clicked, this, [this] {
    if (actions_.setSpeed) actions_.setSpeed(TeleprompterTexts::speedStepUp(values_.speed));
  });
  // `clicked` fires for the user but not for `setChecked`, so `show` can set the switch without
  // calling the action back. The button has already flipped itself when this runs; the next `show`
  // sets it to the owner's value.
  connect(autoScroll_, &QPushButton::clicked, this, [this](bool on) {
    if (actions_.setAutoScroll) actions_.setAutoScroll(on);
  });
  arrange(true);
  show(values_);
}

QWidget* TeleprompterReadingFooter::appearanceButton() const { return appearance_; }
QWidget* TeleprompterReadingFooter::moreButton() const { return more_; }

// Hides `QWidget::show()` for callers using this type, so a call without arguments does not
// compile.
void TeleprompterReadingFooter::show(const Values& values) {
  values_ = values;
  previous_->setEnabled(values.canGoPrevious);
  next_->setEnabled(values.canGoNext);
  rewind_->setEnabled(values.canRewind);
  startOver_->setVisible(values.offersStartOver);
  for (QWidget* w : std::initializer_list<QWidget*>{slower_, readout_, faster_}) w->setVisible(!values.offersStartOver);
  // The ends of the range switch their button off: at 0.5 only faster works, at 2.0 only slower.
  slower_->setEnabled(values.speed > 0.5);
  faster_->setEnabled(values.speed < 2.0);
  readout_->setText(TeleprompterTexts::speedReadout(values.speed));
  QPalette palette = readout_->palette();
  palette.setColor(QPalette::WindowText, values.isAutoScrollOn ? QColor(palette.color(QPalette::Text))
                                                               : QColor(palette.color(QPalette::PlaceholderText)));
  readout_->setPalette(palette);
  autoScroll_->setChecked(values.isAutoScrollOn);
  autoScroll_->setText(values.isAutoScrollOn ? QStringLiteral("❚❚ Auto-scroll On") : QStringLiteral("▶ Auto-scroll Off"));
  autoScroll_->setToolTip(values.isAutoScrollOn ? QStringLiteral("Stop scrolling. Scrolling by hand also turns this off.")
                                                : QStringLiteral("Scroll the notes at the chosen speed"));
  autoScroll_->setAccessibleDescription(values.isAutoScrollOn ? QStringLiteral("On") : QStringLiteral("Off"));
  autoScroll_->setStyleSheet(values.isAutoScrollOn ? QStringLiteral("QPushButton { background: rgb(115, 89, 209); color: white; }")
                                                   : QString());
  // Disabling the parent disables every control at once. Qt remembers which children were disabled
  // on their own, so those stay off when the footer is enabled again.
  setEnabled(!values.isFinishing);
}

void TeleprompterReadingFooter::arrange(bool oneRow) {
  oneRow_ = oneRow;
  // A widget holds one layout and refuses a second, so the old one must go first. Deleting it
  // leaves the grouped widgets alive, since the footer owns them; on the first call it is null,
  // which `delete` accepts.
  delete layout();
  if (oneRow) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 0, 10, 0);
    row->setSpacing(8);
    row->addWidget(navigation_);
    row->addWidget(speedSlot_);
    row->addStretch();
    row->addWidget(autoScroll_);
    row->addWidget(tools_);
    setFixedHeight(44);
  } else {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(10, 4, 10, 4);
    column->setSpacing(6);
    auto* first = new QHBoxLayout;
    first->setSpacing(8);
    first->addWidget(navigation_);
    first->addStretch();
    first->addWidget(autoScroll_);
    auto* second = new QHBoxLayout;
    second->setSpacing(8);
    second->addWidget(speedSlot_);
    second->addStretch();
    second->addWidget(tools_);
    column->addLayout(first);
    column->addLayout(second);
    setFixedHeight(76);
  }
}

void TeleprompterReadingFooter::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  const bool oneRow = TeleprompterTexts::footerUsesOneRow(width());
  // `arrange` sets the height, which can bring another resize event. `oneRow_` is updated before
  // that and the width is unchanged, so the nested call finds nothing to do.
  if (oneRow != oneRow_) arrange(oneRow);
}

}  // namespace qf

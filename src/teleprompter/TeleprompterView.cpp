/*
 * Builds the notes panel's widgets once and then keeps them in step with the store. Data runs in a
 * loop: the store's changed signal leads to synchronize, which pushes text, mode, appearance,
 * position and scrolling into the text host and then refreshes the surrounding labels and buttons,
 * while host callbacks and footer actions write back to the store. Comparisons on both sides stop
 * a value that is already shared from going round again. The guide's height is the exception, as
 * it lives in the view and not in the store. The two popups are created on first use and kept
 * until the view is destroyed.
 */
#include "teleprompter/TeleprompterView.h"

#include "teleprompter/TeleprompterAppearancePopover.h"
#include "teleprompter/TeleprompterEditingBar.h"
#include "teleprompter/TeleprompterMorePopover.h"
#include "teleprompter/TeleprompterReadingFooter.h"
#include "teleprompter/TeleprompterStore.h"
#include "teleprompter/TeleprompterTextHost.h"
#include "teleprompter/TeleprompterTexts.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace qf {

namespace {

QLabel* secondaryLabel(const QString& text, double pointDelta, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  QFont font = label->font();
  // The size is relative to the default label font and never drops below 7 points: 9 with a delta
  // of -1 gives 8, while 7.5 gives 7.
  font.setPointSizeF(std::max(font.pointSizeF() + pointDelta, 7.0));
  label->setFont(font);
  QPalette palette = label->palette();
  // The placeholder colour is copied when the label is made. Being set on the label itself, it
  // stays when refreshChrome later changes the view's own text colour.
  palette.setColor(QPalette::WindowText, palette.color(QPalette::PlaceholderText));
  label->setPalette(palette);
  return label;
}

QFrame* divider(QWidget* parent) {
  auto* line = new QFrame(parent);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  return line;
}

}  // namespace

TeleprompterView::TeleprompterView(TeleprompterStore& store, QWidget* parent) : QWidget(parent), store_(store) {
  setObjectName(QStringLiteral("teleprompter.view"));
  setMinimumSize(340, 320);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  header_ = new QWidget(this);
  header_->setFixedHeight(38);
  auto* headerRow = new QHBoxLayout(header_);
  headerRow->setContentsMargins(14, 0, 14, 0);
  headerRow->setSpacing(9);
  title_ = new QLabel(QString::fromUtf8(TeleprompterTexts::kTitle), header_);
  QFont titleFont = title_->font();
  titleFont.setBold(true);
  title_->setFont(titleFont);
  title_->setToolTip(QStringLiteral("Your script and the Notes panel are excluded from Quillframe recordings."));
  headerRow->addWidget(title_);
  statusDot_ = new QLabel(QStringLiteral("●"), header_);
  statusDot_->setStyleSheet(QStringLiteral("color: palette(highlight);"));
  headerRow->addWidget(statusDot_);
  status_ = secondaryLabel({}, -1, header_);
  status_->setObjectName(QStringLiteral("teleprompter.status"));
  status_->setMinimumWidth(0);
  // Ignoring the width hint lets a long status be clipped instead of widening the panel or pushing
  // the mode button out. refreshChrome puts the full text in the tooltip.
  status_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  headerRow->addWidget(status_, 1);
  modeButton_ = new QPushButton(header_);
  modeButton_->setObjectName(QStringLiteral("teleprompter.mode"));
  connect(modeButton_, &QPushButton::clicked, this, [this] { store_.setEditing(!store_.isEditing()); });
  headerRow->addWidget(modeButton_);
  column->addWidget(header_);

  exclusionNotice_ = secondaryLabel(QString::fromUtf8(TeleprompterTexts::kExclusionNotice), -1, this);
  exclusionNotice_->setObjectName(QStringLiteral("teleprompter.captureExclusionNotice"));
  exclusionNotice_->setWordWrap(true);
  exclusionNotice_->setContentsMargins(14, 0, 14, 8);
  column->addWidget(exclusionNotice_);

  statusMessage_ = secondaryLabel({}, 0, this);
  statusMessage_->setObjectName(QStringLiteral("teleprompter.recordingStatus"));
  statusMessage_->setWordWrap(true);
  statusMessage_->setContentsMargins(12, 12, 12, 12);
  column->addWidget(statusMessage_);
  unreadableNotice_ = secondaryLabel(QString::fromUtf8(TeleprompterTexts::kUnreadableDraftNotice), 0, this);
  unreadableNotice_->setObjectName(QStringLiteral("teleprompter.unreadableDraft"));
  unreadableNotice_->setWordWrap(true);
  unreadableNotice_->setContentsMargins(12, 12, 12, 12);
  column->addWidget(unreadableNotice_);

  availabilityBanner_ = new QWidget(this);
  availabilityBanner_->setObjectName(QStringLiteral("teleprompter.availability"));
  auto* bannerRow = new QHBoxLayout(availabilityBanner_);
  bannerRow->setContentsMargins(12, 12, 12, 12);
  bannerRow->setSpacing(8);
  availabilityText_ = new QLabel(availabilityBanner_);
  availabilityText_->setWordWrap(true);
  auto* infoIcon = new QLabel(availabilityBanner_);
  infoIcon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(16, 16));
  bannerRow->addWidget(infoIcon, 0, Qt::AlignTop);
  bannerRow->addWidget(availabilityText_, 1);
  auto* dismiss = new QToolButton(availabilityBanner_);
  dismiss->setText(QStringLiteral("✕"));
  dismiss->setAutoRaise(true);
  dismiss->setAccessibleName(QStringLiteral("Dismiss notes availability message"));
  // Only the store is changed here; the banner's visibility is derived from the message in
  // refreshChrome.
  connect(dismiss, &QToolButton::clicked, this, [this] { store_.setAvailabilityMessage(std::nullopt); });
  bannerRow->addWidget(dismiss, 0, Qt::AlignTop);
  column->addWidget(availabilityBanner_);

  column->addWidget(divider(this));
  host_ = new TeleprompterTextHost(this);
  column->addWidget(host_, 1);
  // The hint lies over the host without being in any layout, so its geometry is set by hand in
  // refreshChrome and eventFilter. Clicks pass through it to the editor below.
  emptyHint_ = new QWidget(host_);
  emptyHint_->setAttribute(Qt::WA_TransparentForMouseEvents);
  auto* hintColumn = new QVBoxLayout(emptyHint_);
  hintColumn->setContentsMargins(38, 28, 12, 0);
  hintColumn->setSpacing(5);
  emptyHintFirst_ = secondaryLabel({}, 3, emptyHint_);
  emptyHintSecond_ = secondaryLabel({}, 0, emptyHint_);
  emptyHintFirst_->setWordWrap(true);
  emptyHintSecond_->setWordWrap(true);
  hintColumn->addWidget(emptyHintFirst_);
  hintColumn->addWidget(emptyHintSecond_);
  hintColumn->addStretch();
  host_->installEventFilter(this);
  column->addWidget(divider(this));

  bottom_ = new QStackedWidget(this);
  editingBar_ = new TeleprompterEditingBar(
      store_, [this](std::optional<TeleprompterEmphasisStyle> style) { host_->applyEmphasis(style); },
      [this] { toggleAppearance(); }, bottom_);
  TeleprompterReadingFooter::Actions actions;
  actions.setAutoScroll = [this](bool on) { store_.setAutoScroll(on); };
  // The limits are applied here because the stepping functions have none: a step up from 2.0 asks
  // for 2.1 and is stored as 2.0.
  actions.setSpeed = [this](double speed) { store_.setSpeed(std::clamp(speed, 0.5, 2.0)); };
  actions.previous = [this] { store_.goToPreviousParagraph(); };
  actions.next = [this] { store_.goToNextParagraph(); };
  // Rewinding goes to the host and not to the store, because it counts laid-out lines, which
  // depend on font and width.
  actions.rewind = [this] { host_->rewind(3); };
  actions.startOver = [this] { store_.startOver(); };
  actions.showAppearance = [this] { toggleAppearance(); };
  actions.showMore = [this] { toggleMore(); };
  footer_ = new TeleprompterReadingFooter(std::move(actions), bottom_);
  bottom_->addWidget(editingBar_);
  bottom_->addWidget(footer_);
  column->addWidget(bottom_);

  // The host's reports become store operations.
  host_->onTextChanged = [this](const QString& text) {
    // Text that synchronize has just pushed may be reported back; the comparison keeps that echo
    // from becoming a new edit in the store.
    if (text != store_.text()) store_.setText(text);
  };
  host_->onUserIntervened = [this] {
    // Writing only while auto-scroll is on keeps repeated wheel or key interventions from setting
    // the store again and again.
    if (store_.autoScrollEnabled()) store_.setAutoScroll(false);
  };
  host_->onAnchorChanged = [this](std::int64_t offset) {
    if (offset != store_.readingAnchor()) store_.setReadingAnchor(offset);
  };
  host_->onEmphasisChanged = [this](std::vector<TeleprompterEmphasis> spans) { store_.setEmphasis(std::move(spans)); };
  host_->onGuideMoved = [this](double fraction) {
    // The store has no field for the guide, so no changed signal would follow; synchronize is
    // called directly to pass the new fraction back to the host. A new view starts again at 0.3.
    guideFraction_ = fraction;
    synchronize();
  };
  host_->onToggleAutoScroll = [this] { store_.setAutoScroll(!store_.autoScrollEnabled()); };
  host_->onPreviousParagraph = [this] { store_.goToPreviousParagraph(); };
  host_->onNextParagraph = [this] { store_.goToNextParagraph(); };
  host_->onRewind = [this] { host_->rewind(3); };
  host_->onFind = [this] { host_->showFind(); };
  host_->onReachedEnd = [this] { store_.reachedEnd(); };

  connect(&store_, &TeleprompterStore::changed, this, &TeleprompterView::synchronize);
  connect(&store_, &TeleprompterStore::readingAnchorChanged, this, &TeleprompterView::anchorChanged);
  // Connecting does not replay earlier changes, so the first state is pulled by hand. This has to
  // come last, since it touches the host, both bottom bars and the labels built above.
  synchronize();
}

// Both popups are created without a parent, so destroying the view's children does not reach them.
// One that was never opened is still null, and deleting null does nothing.
TeleprompterView::~TeleprompterView() {
  // The popups are top-level windows of their own.
  delete appearance_;
  delete more_;
}

QString TeleprompterView::statusText() const { return TeleprompterTexts::statusText(store_); }

void TeleprompterView::synchronize() {
  const bool editing = store_.isEditing();
  // The text goes first because the reading anchor is an offset into it; applied to the old text,
  // it would point at a different passage.
  host_->setText(store_.text(), store_.readingAnchor());
  host_->setEditing(editing);
  TeleprompterTextHost::Appearance appearance;
  // Editing uses a fixed size of 16, so the reader's chosen size affects reading alone. The other
  // settings apply in both modes.
  appearance.fontSize = editing ? 16 : store_.fontSize();
  appearance.lineSpacing = store_.lineSpacing();
  appearance.narrowColumn = store_.narrowColumn();
  appearance.guideEnabled = store_.guideEnabled();
  appearance.guideFraction = guideFraction_;
  appearance.darkAppearance = store_.darkAppearance();
  appearance.transparentBackground = store_.translucentBackground();
  host_->applyAppearance(appearance, store_.readingAnchor());
  // The jump is left out while editing, so a store change does not move the text under the typist.
  // It is not animated, because this is a full refresh and not a step the reader asked for.
  if (!editing && host_->readingAnchorUTF16() != store_.readingAnchor()) host_->jumpToAnchor(store_.readingAnchor(), false);
  // Enabled and running are separate: auto-scroll can be switched on while the take is still being
  // prepared, which the status line words as "Starts with recording".
  host_->setAutoScroll(store_.autoScrollEnabled(), store_.isAutoScrollRunning(), store_.speed());
  host_->setEmphasis(store_.emphasis());
  refreshChrome();
}

void TeleprompterView::anchorChanged() {
  // Unlike the jump in synchronize, this one is animated. An anchor the host already holds starts
  // no jump, so positions that came from the host's own scrolling do not disturb it.
  if (!store_.isEditing() && store_.readingAnchor() != host_->readingAnchorUTF16()) host_->jumpToAnchor(store_.readingAnchor(), true);
}

void TeleprompterView::refreshChrome() {
  const bool editing = store_.isEditing();
  const TeleprompterPhase phase = store_.phase();
  status_->setText(statusText());
  status_->setToolTip(status_->text());
  statusDot_->setVisible(!editing && store_.isAutoScrollRunning());
  modeButton_->setText(editing ? QStringLiteral("Rehearse") : QStringLiteral("Edit"));
  const bool outsideTake = phase == TeleprompterPhase::editing || phase == TeleprompterPhase::rehearsing;
  // Leaving the editor needs a script to read; going back to it is possible only outside a take.
  // While recording, the button is therefore disabled and its tooltip says editing comes after the
  // take.
  modeButton_->setEnabled(editing ? store_.hasScript() : outsideTake);
  modeButton_->setToolTip(editing ? QStringLiteral("Read the script without recording")
                                  : (outsideTake ? QStringLiteral("Edit the script") : QStringLiteral("Editing is available after the take")));
  // While reading, statusText already shows this message in the header. While editing, the header
  // shows the save state, so the message needs its own label.
  statusMessage_->setVisible(editing && store_.statusMessage().has_value());
  statusMessage_->setText(store_.statusMessage().value_or(QString()));
  unreadableNotice_->setVisible(store_.loadError().has_value());
  availabilityBanner_->setVisible(store_.availabilityMessage().has_value());
  availabilityText_->setText(store_.availabilityMessage().value_or(QString()));
  const auto [first, second] = TeleprompterTexts::emptyHint(phase);
  emptyHintFirst_->setText(first);
  emptyHintSecond_->setText(second);
  emptyHint_->setVisible(!store_.hasScript());
  emptyHint_->setGeometry(host_->rect());
  // The cast gives both branches one common type, as the bar and the footer are otherwise
  // unrelated pointer types.
  bottom_->setCurrentWidget(editing ? static_cast<QWidget*>(editingBar_) : footer_);
  editingBar_->refresh();
  const auto paragraph = TeleprompterScript::paragraphIndex(store_.readingAnchor(), store_.text());
  // With three paragraphs, index 0 has no previous one and index 2 has no next one, as 2 + 1 < 3
  // is false. Adding to the index, instead of subtracting from the size, also holds for an empty
  // list.
  footer_->show({store_.autoScrollEnabled(), store_.speed(), paragraph > 0,
                 paragraph + 1 < TeleprompterScript::paragraphStarts(store_.text()).size(), store_.canRewind(),
                 store_.offersStartOver(), phase == TeleprompterPhase::finishing});
  const bool dark = store_.darkAppearance();
  QPalette palette = this->palette();
  if (dark) {
    palette.setColor(QPalette::Window, QColor(40, 40, 44));
    palette.setColor(QPalette::WindowText, Qt::white);
  } else {
    // A default palette carries no colours of its own, so setting it drops the dark override and
    // the view inherits its colours again.
    palette = QPalette();
  }
  setPalette(palette);
  // Without this, a plain child widget would not paint the Window colour chosen above.
  setAutoFillBackground(true);
}

void TeleprompterView::showPopup(QWidget* popup, QWidget* button) {
  // The size must be settled first, since the position is computed from it. With the button's top
  // right corner at (500, 700) and a popup of 200 by 300, the popup goes to (300, 396): right
  // edges aligned, with a gap of 4 pixels above the button.
  popup->adjustSize();
  const QPoint corner = button->mapToGlobal(QPoint(button->width(), 0));
  popup->move(corner.x() - popup->width(), corner.y() - popup->height() - 4);
  popup->show();
  // The event filter also emits this on Show, so one opening can signal more than once. Listeners
  // should read openPopups() and not count signals.
  emit popupsChanged();
}

void TeleprompterView::toggleAppearance() {
  if (appearance_ && appearance_->isVisible()) {
    appearance_->close();
    return;
  }
  if (!appearance_) {
    appearance_ = new TeleprompterAppearancePopover(store_);
    appearance_->installEventFilter(this);
  }
  // A kept popup may have missed store changes while closed. Refreshing before showPopup also lets
  // its size be measured from current contents.
  appearance_->refresh();
  // The button must belong to the bar now on display, because the other one is hidden in the
  // stack.
  showPopup(appearance_, store_.isEditing() ? editingBar_->appearanceButton() : footer_->appearanceButton());
}

void TeleprompterView::toggleMore() {
  if (more_ && more_->isVisible()) {
    more_->close();
    return;
  }
  if (!more_) {
    // The popup gets callbacks for rewinding and finding, as these need the host, while the rest
    // goes through the store it is given.
    more_ = new TeleprompterMorePopover(store_, [this] { host_->rewind(3); }, [this] { showFind(); });
    more_->installEventFilter(this);
  }
  more_->refresh();
  showPopup(more_, footer_->moreButton());
}

std::vector<QWidget*> TeleprompterView::openPopups() const {
  std::vector<QWidget*> open;
  for (QWidget* popup : std::initializer_list<QWidget*>{appearance_, more_})
    if (popup && popup->isVisible()) open.push_back(popup);
  return open;
}

void TeleprompterView::showFind() { host_->showFind(); }

// Line counts go straight to the host, which knows the layout. Paragraph steps change the store,
// and the text follows through the store's signals.
void TeleprompterView::handleNavigation(const TeleprompterNavigationRequest& request) {
  switch (request.kind) {
    case TeleprompterNavigationRequest::Kind::rewindLines: host_->rewind(request.count); break;
    case TeleprompterNavigationRequest::Kind::previousParagraph: store_.goToPreviousParagraph(); break;
    case TeleprompterNavigationRequest::Kind::nextParagraph: store_.goToNextParagraph(); break;
  }
}

bool TeleprompterView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == host_ && event->type() == QEvent::Resize) emptyHint_->setGeometry(host_->rect());
  // Watching the popups themselves catches a close that did not come through the toggle methods. A
  // popup not yet created is null and matches no watched object. Events are observed here and then
  // passed on to the base class.
  if ((watched == appearance_ || watched == more_) && (event->type() == QEvent::Hide || event->type() == QEvent::Show))
    emit popupsChanged();
  return QWidget::eventFilter(watched, event);
}

}  // namespace qf

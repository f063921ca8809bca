/*
 * Builds the popup's controls and keeps them in step with the store in both directions. A user's
 * change goes through a lambda to one store setter; the store's changed signal leads back to
 * refresh(), which reloads the controls from the store. While refresh() runs, refreshing_ mutes
 * those lambdas, so loading a value is not mistaken for an edit. The store is held by reference
 * and must outlive the popup.
 */
#include "teleprompter/TeleprompterAppearancePopover.h"

#include "teleprompter/TeleprompterStore.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QSlider>
#include <QVBoxLayout>

#include <cmath>

namespace qf {

TeleprompterAppearancePopover::TeleprompterAppearancePopover(TeleprompterStore& store, QWidget* parent)
    : QFrame(parent, Qt::Popup), store_(store) {
  setObjectName(QStringLiteral("teleprompter.appearancePopover"));
  setFrameShape(QFrame::StyledPanel);
  setFixedWidth(270);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(14, 14, 14, 14);
  column->setSpacing(12);
  auto* title = new QLabel(QStringLiteral("Text appearance"), this);
  QFont headline = title->font();
  headline.setBold(true);
  title->setFont(headline);
  column->addWidget(title);

  auto* sizeRow = new QHBoxLayout;
  fontSize_ = new QSlider(Qt::Horizontal, this);
  // The range lifts the slider from 0 to 18 and emits valueChanged; the store does not see it
  // because the signal is connected further down.
  fontSize_->setRange(18, 44);
  fontSize_->setAccessibleName(QStringLiteral("Font size"));
  fontSizeValue_ = new QLabel(this);
  fontSizeValue_->setMinimumWidth(48);
  fontSizeValue_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  sizeRow->addWidget(fontSize_, 1);
  sizeRow->addWidget(fontSizeValue_);
  column->addLayout(sizeRow);

  auto* columnRow = new QHBoxLayout;
  columnRow->addWidget(new QLabel(QStringLiteral("Column"), this));
  column_ = new QComboBox(this);
  // The order matters: index 1 means narrow both in the handler below and in refresh().
  column_->addItems({QStringLiteral("Full"), QStringLiteral("Narrow")});
  column_->setAccessibleName(QStringLiteral("Column"));
  columnRow->addWidget(column_, 1);
  column->addLayout(columnRow);

  guide_ = new QCheckBox(QStringLiteral("Reading guide"), this);
  dark_ = new QCheckBox(QStringLiteral("Dark contrast"), this);
  translucent_ = new QCheckBox(QStringLiteral("Translucent background"), this);
  for (QWidget* w : std::initializer_list<QWidget*>{guide_, dark_, translucent_}) column->addWidget(w);

  // The header and the slider share one parent widget so that refresh() can hide both with a
  // single call.
  opacityGroup_ = new QWidget(this);
  auto* opacityColumn = new QVBoxLayout(opacityGroup_);
  opacityColumn->setContentsMargins(0, 0, 0, 0);
  opacityColumn->setSpacing(4);
  auto* opacityHeader = new QHBoxLayout;
  opacityHeader->addWidget(new QLabel(QStringLiteral("Background opacity"), opacityGroup_));
  opacityHeader->addStretch();
  opacityValue_ = new QLabel(opacityGroup_);
  opacityHeader->addWidget(opacityValue_);
  opacity_ = new QSlider(Qt::Horizontal, opacityGroup_);
  opacity_->setRange(5, 19);  // steps of 0.05 from 0.25 to 0.95
  opacity_->setAccessibleName(QStringLiteral("Background opacity"));
  opacityColumn->addLayout(opacityHeader);
  opacityColumn->addWidget(opacity_);
  column->addWidget(opacityGroup_);

  auto* note = new QLabel(QStringLiteral("Your place stays anchored while the layout changes."), this);
  note->setWordWrap(true);
  column->addWidget(note);

  connect(fontSize_, &QSlider::valueChanged, this, [this](int value) {
    if (!refreshing_) store_.setFontSize(value);
  });
  connect(column_, &QComboBox::currentIndexChanged, this, [this](int index) {
    if (!refreshing_) store_.setNarrowColumn(index == 1);
  });
  connect(guide_, &QCheckBox::toggled, this, [this](bool on) {
    if (!refreshing_) store_.setGuideEnabled(on);
  });
  connect(dark_, &QCheckBox::toggled, this, [this](bool on) {
    if (!refreshing_) store_.setDarkAppearance(on);
  });
  connect(translucent_, &QCheckBox::toggled, this, [this](bool on) {
    if (!refreshing_) store_.setTranslucentBackground(on);
  });
  connect(opacity_, &QSlider::valueChanged, this, [this](int value) {
    // Turns the slider's whole steps back into a fraction: 14 gives 0.70.
    if (!refreshing_) store_.setBackgroundOpacity(value * 0.05);
  });
  connect(&store_, &TeleprompterStore::changed, this, &TeleprompterAppearancePopover::refresh);
  refresh();
}

void TeleprompterAppearancePopover::refresh() {
  // Setting a control to a new value emits its change signal. Unmuted, a stored opacity of 0.72
  // would put the slider on 14 and come back to the store as 0.70.
  refreshing_ = true;
  fontSize_->setValue(static_cast<int>(store_.fontSize()));
  fontSizeValue_->setText(QStringLiteral("%1 pt").arg(static_cast<long long>(store_.fontSize())));
  column_->setCurrentIndex(store_.narrowColumn() ? 1 : 0);
  guide_->setChecked(store_.guideEnabled());
  dark_->setChecked(store_.darkAppearance());
  translucent_->setChecked(store_.translucentBackground());
  opacityGroup_->setVisible(store_.translucentBackground());
  // The small addition offsets binary rounding before the cut: 0.29 * 100 is 28.999999999999996
  // and would otherwise show as 28%.
  const long long percent = static_cast<long long>(store_.backgroundOpacity() * 100 + 1e-9);
  opacityValue_->setText(QStringLiteral("%1%").arg(percent));
  // Rounded to the nearest step: 0.74 is 14.8 steps and puts the slider on 15, while the label
  // still says 74%.
  opacity_->setValue(static_cast<int>(std::lround(store_.backgroundOpacity() / 0.05)));
  opacity_->setAccessibleDescription(QStringLiteral("%1 percent").arg(percent));
  refreshing_ = false;
  // Showing or hiding the opacity group changes the height the popup needs; the width stays fixed.
  adjustSize();
}

}  // namespace qf

/*
 * Builds the small widgets the settings pages have in common. They are returned without a parent,
 * so the caller must put them in a layout, which then takes them over.
 */
#include "settings/SettingsTabLayout.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QStyle>
#include <QVBoxLayout>

namespace qf::settings_layout {

QLabel* heading(const QString& text) {
  auto* label = new QLabel(text);
  QFont font = label->font();
  font.setWeight(QFont::DemiBold);
  // Scaled from the label's own font, so headings follow the application's size: 10 points become
  // 11.
  font.setPointSizeF(font.pointSizeF() * 1.1);
  label->setFont(font);
  return label;
}

QLabel* caption(const QString& text) {
  auto* label = new QLabel(text);
  QFont font = label->font();
  font.setPointSizeF(font.pointSizeF() * 0.9);
  label->setFont(font);
  // A palette role and not a fixed colour, so the dimmed text follows the theme.
  label->setForegroundRole(QPalette::PlaceholderText);
  label->setWordWrap(true);
  return label;
}

QWidget* describedCheckBox(const QString& identifier, const QString& title, const QString& description,
                           QCheckBox** box) {
  auto* holder = new QWidget;
  auto* row = new QHBoxLayout(holder);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
  auto* check = new QCheckBox(title);
  check->setObjectName(identifier);
  check->setAccessibleName(title);
  // The description is a separate label on screen, so the box carries it too for screen readers.
  check->setAccessibleDescription(description);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  // Only the box and its title take the click, as with any check box.
  texts->addWidget(check, 0, Qt::AlignLeft);
  auto* detail = caption(description);
  // Lined up under the title, past the box's indicator.
  const int indent = check->style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, check) +
                     check->style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, check);
  // With a 16-pixel indicator and 6 pixels of label spacing, the description starts at 22. Asking
  // the style keeps the two aligned under other themes.
  detail->setContentsMargins(indent, 0, 0, 0);
  texts->addWidget(detail);
  row->addLayout(texts, 1);
  *box = check;
  return holder;
}

}  // namespace qf::settings_layout

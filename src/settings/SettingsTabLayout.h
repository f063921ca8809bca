#pragma once
// Pieces the settings pages share: a section heading, a secondary caption line and a check box
// whose label is a title over a description.
#include <QString>

class QCheckBox;
class QLabel;
class QLayout;
class QWidget;

namespace qf::settings_layout {

QLabel* heading(const QString& text);
QLabel* caption(const QString& text);
// The box with its object name, laid out with its two-line label; the returned widget holds both.
QWidget* describedCheckBox(const QString& identifier, const QString& title, const QString& description,
                           QCheckBox** box);

}  // namespace qf::settings_layout

/*
 * Builds the general settings page and keeps its controls in step with the shared preferences
 * object. User input goes straight into the preferences, and their changed signal leads back to
 * refresh(), which copies the stored values into the controls. The support buttons bypass this
 * loop and call the services object directly. Both objects are held or connected by reference, so
 * the preferences must outlive the tab.
 */
#include "settings/GeneralSettingsTab.h"

#include "settings/SettingsServices.h"
#include "settings/SettingsTabLayout.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace qf {

using namespace settings_layout;

GeneralSettingsTab::GeneralSettingsTab(SettingsPreferences& preferences, SettingsServices& services, QWidget* parent)
    : QWidget(parent), preferences_(preferences) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(20);

  // The last argument receives the created check box, which the connections and refresh() below
  // rely on, so both boxes must be built before either runs.
  column->addWidget(describedCheckBox(QStringLiteral("settings.general.cameraOnLaunchToggle"),
                                      QStringLiteral("Start camera preview at launch"),
                                      QStringLiteral("Automatically opens last used camera when app launches."),
                                      &cameraOnLaunch_));

  auto* editor = new QVBoxLayout;
  editor->setSpacing(12);
  editor->addWidget(heading(QStringLiteral("Editor")));
  editor->addWidget(describedCheckBox(QStringLiteral("settings.general.timelineHoverPreviewToggle"),
                                      QStringLiteral("Preview timeline on hover"),
                                      QStringLiteral("Turn off to preview only after clicking or dragging the timeline."),
                                      &timelineHoverPreview_));
  column->addLayout(editor);

  auto* support = new QVBoxLayout;
  support->setSpacing(8);
  support->addWidget(heading(QStringLiteral("Support")));
  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(12);
  // Created without a parent: adding the nested layouts to the column makes this tab the owner of
  // both buttons.
  auto* report = new QPushButton(QStringLiteral("Report an Issue\u2026"));
  report->setObjectName(QStringLiteral("settings.general.reportIssueButton"));
  auto* save = new QPushButton(QStringLiteral("Save Diagnostics ZIP\u2026"));
  save->setObjectName(QStringLiteral("settings.general.saveDiagnosticsButton"));
  buttons->addWidget(report);
  buttons->addWidget(save);
  buttons->addStretch();
  support->addLayout(buttons);
  support->addWidget(caption(QStringLiteral("Reporting sends the diagnostics ZIP to support and returns a reference number.")));
  column->addLayout(support);

  revealAdvanced_ = new QPushButton(QStringLiteral("Reveal Advanced"));
  revealAdvanced_->setObjectName(QStringLiteral("settings.general.revealAdvancedButton"));
  auto* revealRow = new QHBoxLayout;
  revealRow->addWidget(revealAdvanced_);
  revealRow->addStretch();
  column->addLayout(revealRow);
  // Takes up the spare height, keeping the sections together at the top.
  column->addStretch();

  connect(cameraOnLaunch_, &QCheckBox::toggled, this, [this](bool on) { preferences_.setShowCameraOnLaunch(on); });
  connect(timelineHoverPreview_, &QCheckBox::toggled, this,
          [this](bool on) { preferences_.setTimelineHoverPreviewEnabled(on); });
  connect(report, &QPushButton::clicked, &services, &SettingsServices::presentIssueReport);
  connect(save, &QPushButton::clicked, &services, &SettingsServices::exportDiagnostics);
  // Only switches the mode on. Hiding the button is left to refresh(), so it follows the stored
  // value rather than the click.
  connect(revealAdvanced_, &QPushButton::clicked, this, [this] { preferences_.setDeveloperModeEnabled(true); });
  connect(&preferences_, &SettingsPreferences::changed, this, &GeneralSettingsTab::refresh);
  // Loads the initial values, since the connection above reacts only to later changes.
  refresh();
}

void GeneralSettingsTab::refresh() {
  // Without the blockers, setChecked() would emit toggled when a value differs, and the handlers
  // would write the value just read back into the preferences. They last until the function
  // returns; the boxes still redraw.
  const QSignalBlocker cameraBlocker(cameraOnLaunch_);
  const QSignalBlocker hoverBlocker(timelineHoverPreview_);
  cameraOnLaunch_->setChecked(preferences_.showCameraOnLaunch());
  timelineHoverPreview_->setChecked(preferences_.timelineHoverPreviewEnabled());
  revealAdvanced_->setVisible(!preferences_.developerModeEnabled());
}

}  // namespace qf

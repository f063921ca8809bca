/*
 * Shows two rows of chips and a check box over the recording preferences. Clicks write to the
 * preferences and do not touch the highlight themselves. The preferences' changed() signal then
 * calls refresh(), which reads the values back and sets the chips, the explanations and the box. A
 * change made elsewhere, such as restoring the defaults, reaches the page by the same path.
 */
#include "settings/RecordingSettingsTab.h"

#include "settings/ChoiceChip.h"
#include "settings/RecordingSettingsModel.h"
#include "settings/SettingsServices.h"
#include "settings/SettingsTabLayout.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace qf {

using namespace settings_layout;

namespace {

// A row of chips under its heading, with the explanation line below.
QVBoxLayout* chipSection(const QString& title, const std::vector<SettingsChoice>& choices,
                         std::string (*identifier)(const SettingsChoice&), std::vector<ChoiceChip*>& chips,
                         QLabel*& explanation) {
  // The section is returned without a parent and is adopted by the addLayout() call in the
  // constructor. chips and explanation are outputs: they fill the tab's members, while the widgets
  // themselves belong to the page once the layout is attached.
  auto* section = new QVBoxLayout;
  section->setSpacing(6);
  section->addWidget(heading(title));
  auto* row = new QHBoxLayout;
  row->setSpacing(8);
  for (const auto& choice : choices) {
    auto* chip = new ChoiceChip(QString::fromStdString(choice.label));
    chip->setObjectName(QString::fromStdString(identifier(choice)));
    // The chips go in in the order of the choices, which lets the click handlers and refresh() use
    // one index for both lists.
    chips.push_back(chip);
    row->addWidget(chip);
  }
  row->addStretch();
  section->addLayout(row);
  // Starts empty; refresh() sets the text at the end of the constructor and after each change.
  explanation = caption({});
  section->addWidget(explanation);
  return section;
}

}  // namespace

RecordingSettingsTab::RecordingSettingsTab(SettingsPreferences& preferences, QWidget* parent)
    : QWidget(parent), preferences_(preferences) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(20);
  column->addLayout(chipSection(QStringLiteral("Frame Rate"), RecordingSettingsModel::frameRateChoices(),
                                &RecordingSettingsModel::frameRateIdentifier, frameRateChips_, frameRateExplanation_));
  column->addWidget(describedCheckBox(
      QStringLiteral("settings.recording.cameraPreviewDuringRecordingToggle"),
      QStringLiteral("Show camera preview while recording"),
      QStringLiteral("Turn off to keep recording your camera without the floating preview."), &cameraPreview_));
  column->addLayout(chipSection(QStringLiteral("Cursor Detail"), RecordingSettingsModel::cursorDetailChoices(),
                                &RecordingSettingsModel::cursorDetailIdentifier, cursorDetailChips_,
                                cursorDetailExplanation_));
  column->addStretch();

  // The lambda captures the index by value and looks the choice up again on a click. With Auto, 30
  // and 60, chip 1 stores "fps30".
  for (std::size_t i = 0; i < frameRateChips_.size(); ++i) {
    connect(frameRateChips_[i], &ChoiceChip::clicked, this, [this, i] {
      preferences_.setPreferredFrameRateModeRaw(RecordingSettingsModel::frameRateChoices()[i].raw);
    });
  }
  // Stores a level a chip offers, so a click replaces a stored "Maximum" with "Standard" or
  // "Enhanced".
  for (std::size_t i = 0; i < cursorDetailChips_.size(); ++i) {
    connect(cursorDetailChips_[i], &ChoiceChip::clicked, this, [this, i] {
      preferences_.setCursorDetailLevelRawValue(RecordingSettingsModel::cursorDetailChoices()[i].raw);
    });
  }
  connect(cameraPreview_, &QCheckBox::toggled, this,
          [this](bool on) { preferences_.setShowCameraPreviewDuringRecording(on); });
  connect(&preferences_, &SettingsPreferences::changed, this, &RecordingSettingsTab::refresh);
  // Needed for the first showing: until now no chip is marked, the explanations are empty and the
  // box has not read its preference.
  refresh();
}

void RecordingSettingsTab::refresh() {
  // The raw stored text decides the highlight, so a stored "Maximum" lights no chip.
  const std::string frameRate = RecordingSettingsModel::currentFrameRate(preferences_.preferredFrameRateModeRaw());
  // Kept beside the normalised value because the two serve different ends: the normalised one
  // picks the chip and the stored one picks the explanation. With "Maximum" stored, no chip
  // matches, yet the line below describes the maximum level.
  const std::string storedCursor = preferences_.cursorDetailLevelRawValue();
  const std::string cursor = RecordingSettingsModel::currentCursorDetail(storedCursor);
  for (std::size_t i = 0; i < frameRateChips_.size(); ++i)
    frameRateChips_[i]->setCurrent(RecordingSettingsModel::frameRateChoices()[i].raw == frameRate);
  for (std::size_t i = 0; i < cursorDetailChips_.size(); ++i)
    cursorDetailChips_[i]->setCurrent(RecordingSettingsModel::cursorDetailChoices()[i].raw == cursor);
  // Passing the normalised value is enough here, as the explanation falls back to automatic just
  // as currentFrameRate() does.
  frameRateExplanation_->setText(QString::fromStdString(RecordingSettingsModel::frameRateExplanation(frameRate)));
  cursorDetailExplanation_->setText(QString::fromStdString(RecordingSettingsModel::cursorDetailExplanation(storedCursor)));
  // setChecked() emits toggled when the state changes, and that handler would write the value just
  // read back to the preferences. The blocker silences the box until the end of this function.
  const QSignalBlocker blocker(cameraPreview_);
  cameraPreview_->setChecked(preferences_.showCameraPreviewDuringRecording());
}

}  // namespace qf

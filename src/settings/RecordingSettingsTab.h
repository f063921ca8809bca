#pragma once
// The Recording page: the frame-rate chips, the camera preview while recording, the cursor-detail
// chips, each row with the line that explains the current choice. Holds no state.
#include <QWidget>

#include <vector>

class QCheckBox;
class QLabel;

namespace qf {

class ChoiceChip;
class SettingsPreferences;

class RecordingSettingsTab : public QWidget {
  Q_OBJECT
public:
  explicit RecordingSettingsTab(SettingsPreferences& preferences, QWidget* parent = nullptr);

private:
  void refresh();

  SettingsPreferences& preferences_;
  std::vector<ChoiceChip*> frameRateChips_;
  std::vector<ChoiceChip*> cursorDetailChips_;
  QLabel* frameRateExplanation_ = nullptr;
  QLabel* cursorDetailExplanation_ = nullptr;
  QCheckBox* cameraPreview_ = nullptr;
};

}  // namespace qf

#pragma once
// The General page: the camera preview at launch, the timeline's hover preview, the support
// actions (an issue report, a diagnostics ZIP) and "Reveal Advanced", which turns developer mode
// on. Holds no state: it shows the preferences and follows their changes.
#include <QWidget>

class QCheckBox;
class QPushButton;

namespace qf {

class SettingsPreferences;
class SettingsServices;

class GeneralSettingsTab : public QWidget {
  Q_OBJECT
public:
  GeneralSettingsTab(SettingsPreferences& preferences, SettingsServices& services, QWidget* parent = nullptr);

private:
  void refresh();

  SettingsPreferences& preferences_;
  QCheckBox* cameraOnLaunch_ = nullptr;
  QCheckBox* timelineHoverPreview_ = nullptr;
  QPushButton* revealAdvanced_ = nullptr;
};

}  // namespace qf

#pragma once
// The settings window's content: the tab chips, the selected page, the "DEV MODE" badge and the
// footer (version, "Restore Defaults…", "Copy Diagnostics"). The shown tab and the window's size
// are remembered in the preferences; a new content opens on the remembered tab and gives its
// window the remembered size. The hosting window belongs to the application.
#include "model/SettingsTab.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <map>
#include <string>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace qf {

class ShiftKeyState;
class SettingsPreferences;
class SettingsServices;
class TabChip;

class SettingsWindow : public QWidget {
  Q_OBJECT
public:
  SettingsWindow(SettingsPreferences& preferences, SettingsServices& services, QWidget* parent = nullptr);
  ~SettingsWindow() override;

  SettingsTab selectedTab() const { return selectedTab_; }
  void selectTab(SettingsTab tab);
  bool copiedDiagnostics() const { return copiedDiagnostics_; }
  std::string diagnosticsSummary() const;

  void restoreDefaults();
  void copyDiagnostics();

protected:
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  void attachHostingWindow();
  void showPage();
  void refresh();
  void placeBadge();

  SettingsPreferences& preferences_;
  SettingsServices& services_;
  ShiftKeyState* modifierState_ = nullptr;
  SettingsTab selectedTab_ = SettingsTab::general;
  bool copiedDiagnostics_ = false;
  bool restored_ = false;
  QPointer<QWidget> hostingWindow_;

  std::map<SettingsTab, TabChip*> chips_;
  QWidget* pageArea_ = nullptr;
  QVBoxLayout* pageLayout_ = nullptr;
  QWidget* page_ = nullptr;
  QLabel* devModeBadge_ = nullptr;
  QLabel* copiedNote_ = nullptr;
  QPushButton* restoreButton_ = nullptr;
  QPushButton* copyButton_ = nullptr;
  QTimer copiedTimer_;
};

}  // namespace qf

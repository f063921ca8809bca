#pragma once
// The Permissions page: one row per permission with its badge, its description and what fits
// its status now ("Granted", "How to Fix…" or "Grant Access"). Each showing reads every status
// afresh; rows follow the services' changes in place.
#include <QWidget>

#include <vector>

class QVBoxLayout;

namespace qf {

class SettingsServices;

class PermissionsSettingsTab : public QWidget {
  Q_OBJECT
public:
  explicit PermissionsSettingsTab(SettingsServices& services, QWidget* parent = nullptr);

private:
  void refresh();

  SettingsServices& services_;
  std::vector<QWidget*> statusHolders_;
};

}  // namespace qf

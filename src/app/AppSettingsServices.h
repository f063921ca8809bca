#pragma once
// What the settings window asks of the application: the permission coordinator's statuses and
// help, the issue report and the diagnostics export (through the shell's seams, so whichever
// part fills them is used), and the build's and system's versions.
#include "app/AppLog.h"
#include "settings/SettingsServices.h"

#include <QPointer>

#include <functional>

namespace qf {

class AppPermissionCoordinator;

class AppSettingsServices final : public SettingsServices {
public:
  struct Actions {
    std::function<void()> presentIssueReport;
    std::function<void()> exportDiagnostics;
  };
  // Without a coordinator every permission reads as not yet determined and nothing is asked.
  AppSettingsServices(AppPermissionCoordinator* coordinator, Actions actions, Bundle bundle = Bundle::main(),
                      QObject* parent = nullptr);

  PermissionStatus permissionStatus(PermissionType type) const override;
  void checkAllPermissions() override;
  void requestPermission(PermissionType type) override;
  void showPermissionHelp(const std::string& name) override;
  void presentIssueReport() override;
  void exportDiagnostics() override;
  std::optional<std::string> shortVersion() const override;
  std::optional<std::string> buildVersion() const override;
  std::string systemDescription() const override;

private:
  QPointer<AppPermissionCoordinator> coordinator_;
  Actions actions_;
  Bundle bundle_;
};

}  // namespace qf

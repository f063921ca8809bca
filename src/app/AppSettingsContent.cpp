/*
 * Builds the settings widget from two adapters, one over the settings store and one over the
 * permission coordinator and the delegate's actions. The actions look up the delegate's surfaces
 * when invoked, not when the window is built.
 */
#include "app/AppSettingsContent.h"

#include "app/AppDelegate.h"
#include "app/AppSettingsPreferences.h"
#include "app/AppSettingsServices.h"
#include "app/SettingsManager.h"
#include "settings/SettingsWindow.h"

#include <QPointer>

namespace qf {

QWidget* makeSettingsContent(AppDelegate& delegate) {
  // Once the delegate is destroyed this reads as null and both actions do nothing.
  QPointer<AppDelegate> owner(&delegate);
  AppSettingsServices::Actions actions;
  actions.presentIssueReport = [owner] {
    if (owner && owner->services().surfaces.presentIssueReport) owner->services().surfaces.presentIssueReport(*owner, IssueReportRequest{});
  };
  actions.exportDiagnostics = [owner] {
    if (owner && owner->services().surfaces.exportDiagnostics) owner->services().surfaces.exportDiagnostics(*owner);
  };
  // The content owns both adapters, so they go with it when the window is rebuilt or closed.
  auto* preferences = new AppSettingsPreferences(SettingsManager::shared());
  auto* services = new AppSettingsServices(delegate.permissionCoordinator(), std::move(actions));
  auto* content = new SettingsWindow(*preferences, *services);
  // Parenting has to wait until the window exists, and its constructor needs both adapters first.
  preferences->setParent(content);
  services->setParent(content);
  return content;
}

}  // namespace qf

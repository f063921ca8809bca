#pragma once
// The window that stands between the user and the recorder while screen recording or the pointer
// shapes (the two essential permissions) are missing: each of the four permissions with its state
// and the one action that moves it forward, the steps that make screen recording work on this
// desktop, and Quit. It owns no state: everything is read from the permission coordinator and
// every button calls it.
//
//   auto* guard = new PermissionsGuardView(coordinator, reporting, permissionRequirements());
//   QObject::connect(guard, &PermissionsGuardView::quitRequested, &delegate, &AppDelegate::requestQuit);
//   guard->show();
#include "app/AppPermissionCoordinator.h"
#include "app/AppReporting.h"
#include "app/QuillframeRecorderApp.h"

#include <QWidget>

#include <string>
#include <vector>

class QLabel;
class QVBoxLayout;

namespace qf {

class PermissionsGuardView : public QWidget {
  Q_OBJECT
public:
  PermissionsGuardView(AppPermissionCoordinator& coordinator, const AppReporting& reporting,
                       std::vector<PermissionRequirement> requirements, QWidget* parent = nullptr);

  enum class TrailingControl { grantAccess, openSettings, grantedBadge, setupActions };
  // What a row offers, from its permission's state.
  static TrailingControl trailingControlFor(PermissionRequirement::PermissionType type, PermissionStatus status,
                                            bool accessibilityPromptShown);
  // The screen-recording row's instructions for a setup step; empty unless it awaits the user.
  static std::vector<std::string> setupGuidance(const ScreenRecordingSetupStep& step);
  // "quillframe.permission.<word>" for a permission.
  static std::string identifierBase(PermissionRequirement::PermissionType type);

signals:
  void quitRequested();

protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

private:
  void refresh();
  QWidget* makeRow(const PermissionRequirement& requirement);
  QWidget* makeTrailingControl(const PermissionRequirement& requirement);
  void requestAccess(const PermissionRequirement& requirement);
  void openSettings(const PermissionRequirement& requirement);
  PermissionStatus statusOf(PermissionRequirement::PermissionType type) const;

  AppPermissionCoordinator& coordinator_;
  const AppReporting& reporting_;
  std::vector<PermissionRequirement> requirements_;
  QVBoxLayout* rows_ = nullptr;
  QLabel* status_ = nullptr;
};

}  // namespace qf

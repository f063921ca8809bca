#pragma once
// The window role the application is in (control bar, a target's preview, area selection, the
// multi-display preview, recording control, editor) and what follows from it or is counted about
// it: whether the application shows in the task bar, a control bar asked for before its window
// existed, and the activations, desktop switches and window reassertions of the running process.
// Keeps the bookkeeping only; showing the windows of a role is the delegate's part. Main thread.
#include "model/AppStateTarget.h"

#include <functional>
#include <string>

namespace qf {

struct AppReporting;

// "controlBar", "previewingTarget(<target>, <frame>)", … for log lines and reports.
std::string describeAppState(const AppState& state);
inline bool isAppRole(const AppState& state, AppState::Role role) { return state == AppState::role(role); }

class AppWindowRoles {
public:
  // `stateChanged` runs after each change of the current role.
  AppWindowRoles(const AppReporting& reporting, std::function<void()> stateChanged);

  const AppState& current() const { return current_; }
  void setCurrent(AppState state);

  bool dockIconVisible() const { return dockIconVisible_; }
  // Decides the task-bar presence for the current role; `reason` goes to the log (and, for the
  // permission flow's reasons, to the reports).
  void updateDockPolicy(const std::string& reason);

  bool pendingControlBarPresentation() const { return pendingControlBarPresentation_; }
  void setPendingControlBarPresentation(bool pending) { pendingControlBarPresentation_ = pending; }

  int activationCount() const { return activationCount_; }
  void noteActivation();
  void noteActiveSpaceChange();
  int reassertionCount() const { return reassertionCount_; }
  const std::string& lastReassertionReason() const { return lastReassertionReason_; }
  void noteReassertion(const std::string& reason, bool overlayMode, std::size_t overlayCount);

private:
  const AppReporting& reporting_;
  std::function<void()> stateChanged_;
  AppState current_ = AppState::role(AppState::Role::controlBar);
  bool dockIconVisible_ = true;
  bool pendingControlBarPresentation_ = false;
  int activationCount_ = 0;
  int activeSpaceChangeCount_ = 0;
  double lastReassertionUptimeSeconds_ = 0;
  std::string lastReassertionReason_ = "none";
  int reassertionCount_ = 0;
};

}  // namespace qf

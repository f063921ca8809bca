/*
 * Holds the current window role and derives the task-bar presence from it, while counting
 * activations, desktop switches and window reassertions for the log. Changing the role notifies
 * the owner but does not recompute the task-bar decision; updateDockPolicy has to be called for
 * that. The log lines share describeAppState, so a role reads the same wherever it is written.
 */
#include "app/AppWindowRoles.h"

#include "app/AppLog.h"
#include "app/AppReporting.h"
#include "app/ScreenGeometry.h"
#include "platform/system/Clock.h"

#include <QGuiApplication>

namespace qf {

namespace {
const Logger& log() { return appLog(AppLogCategory::appDelegate); }
const char* yesNo(bool value) { return value ? "YES" : "NO"; }
}  // namespace

// The state holds either a previewed target with its frame or a plain role. The preview is tested
// first because std::get on the role would throw while a preview is held.
std::string describeAppState(const AppState& state) {
  if (const auto* preview = std::get_if<AppState::PreviewingTarget>(&state.value)) {
    return "previewingTarget(" + preview->target.description() + ", " + describe(preview->frameToHighlight) + ")";
  }
  switch (std::get<AppState::Role>(state.value)) {
    case AppState::Role::controlBar: return "controlBar";
    case AppState::Role::areaSelectionOverlay: return "areaSelectionOverlay";
    case AppState::Role::multiDisplayPreview: return "multiDisplayPreview";
    case AppState::Role::recordingControl: return "recordingControl";
    case AppState::Role::videoEditor: return "videoEditor";
  }
  // Reached when the role's value is none of those listed. The switch has no default, so a new
  // role needs its own case to get a name.
  return "unknown";
}

AppWindowRoles::AppWindowRoles(const AppReporting& reporting, std::function<void()> stateChanged)
    : reporting_(reporting), stateChanged_(std::move(stateChanged)) {}

// Notifies even when the new state equals the old one. The callback is called without a check, so
// it must not be empty, and it already sees the new role through current().
void AppWindowRoles::setCurrent(AppState state) {
  current_ = std::move(state);
  stateChanged_();
}

// Reads the role as it is now, so call it after setCurrent. With recordingControl current,
// hideForRecording is true and the application ends up hidden; with controlBar it ends up visible.
void AppWindowRoles::updateDockPolicy(const std::string& reason) {
  const bool hideForRecording = isAppRole(current_, AppState::Role::recordingControl);
  log().info("[DOCK_POLICY]", {{"reason", reason}, {"currentState", describeAppState(current_)},
                               {"hideForRecording", yesNo(hideForRecording)}});
  const bool requestedVisible = !hideForRecording;
  // While recording the application keeps out of the task bar: its only window is the recording
  // control, itself a tool window; every other role lists the application.
  dockIconVisible_ = requestedVisible || !isAppRole(current_, AppState::Role::recordingControl);
  const bool appActive = QGuiApplication::applicationState() == Qt::ApplicationActive;
  // Logged separately from the entry above, which is written before the decision. The policy value
  // is 0 while visible and 1 while hidden.
  log().info("[DOCK_POLICY_APPLIED]", {{"reason", reason},
                                       {"requestedVisible", yesNo(requestedVisible)},
                                       {"effectiveVisible", yesNo(dockIconVisible_)},
                                       {"currentState", describeAppState(current_)},
                                       {"activationPolicy", dockIconVisible_ ? 0 : 1},
                                       {"appActive", yesNo(appActive)}});
  // Matches the start of the reason only: "permissions_granted" is reported, "after permissions"
  // is just logged. The report carries real booleans where the log has YES and NO.
  if (reason.starts_with("permissions")) {
    reporting_.sendEvent("dock_policy_applied", {{"reason", reason},
                                                 {"requested_visible", requestedVisible},
                                                 {"effective_visible", dockIconVisible_},
                                                 {"current_state", describeAppState(current_)},
                                                 {"activation_policy", dockIconVisible_ ? 0 : 1},
                                                 {"app_active", appActive}});
  }
}

void AppWindowRoles::noteActivation() {
  // Raised before logging, so the first activation is logged with count 1.
  ++activationCount_;
  log().info("[WINDOWS_RCA] applicationDidBecomeActive", {{"count", activationCount_},
                                                           {"uptime", hostTimeSeconds()},
                                                           {"currentState", describeAppState(current_)}});
}

void AppWindowRoles::noteActiveSpaceChange() {
  ++activeSpaceChangeCount_;
  log().info("[WINDOWS_RCA] activeSpaceDidChange", {{"count", activeSpaceChangeCount_}, {"uptime", hostTimeSeconds()}});
}

void AppWindowRoles::noteReassertion(const std::string& reason, bool overlayMode, std::size_t overlayCount) {
  // The time is read once and kept, so the stored value and the logged one are identical.
  lastReassertionUptimeSeconds_ = hostTimeSeconds();
  lastReassertionReason_ = reason;
  ++reassertionCount_;
  log().info("[WINDOWS_RCA] reassert", {{"count", reassertionCount_},
                                        {"reason", reason},
                                        {"uptime", lastReassertionUptimeSeconds_},
                                        {"state", describeAppState(current_)},
                                        {"overlayMode", overlayMode ? "ON" : "OFF"},
                                        {"overlayCount", overlayCount}});
}

}  // namespace qf

/*
 * Decides when an open, close or quit may go ahead while the project has unsaved changes. begin
 * admits one transition and either performs the action at once, requests an autosave flush or asks
 * the user. An accepted save leaves the transition active until complete reports its outcome,
 * which performs the action, asks again or abandons it. The transition's id ties late answers to
 * the transition they belong to.
 */
#include "app/AppProjectTransitions.h"

#include "app/AppAlerts.h"
#include "app/AppLog.h"
#include "app/AppProjectState.h"

namespace qf {

namespace {
const Logger& projectLog() { return appLog(AppLogCategory::project); }
}  // namespace

std::optional<Uuid> ProjectTransitionAdmission::begin() {
  if (activeID) return std::nullopt;
  activeID = Uuid::random();
  return activeID;
}

// A stale id, or one given when nothing is active, changes nothing and returns false.
bool ProjectTransitionAdmission::finish(const Uuid& id) {
  if (activeID != id) return false;
  activeID.reset();
  return true;
}

AppProjectTransitions::AppProjectTransitions(AppProjectState& project, AppAlerts& alerts, Host host)
    : project_(project), alerts_(alerts), host_(std::move(host)) {}

void AppProjectTransitions::finish(const Uuid& transition) {
  // The action is cleared only along with its own transition, so an old id can't wipe a newer
  // one's action.
  if (admission_.finish(transition)) pendingAction_.reset();
}

bool AppProjectTransitions::requestSave(SaveRequest request) {
  if (saveRequest_) {
    projectLog().info("[PROJECT] Ignoring overlapping save request while another save is pending.");
    return false;
  }
  // Stored before the host is told, so a complete call made from inside saveRequested finds it and
  // clears it.
  saveRequest_ = request;
  host_.saveRequested(request);
  return true;
}

bool AppProjectTransitions::begin(PendingProjectAction action) {
  const auto transition = admission_.begin();
  if (!transition) {
    projectLog().info("[PROJECT] Ignoring overlapping close/open/terminate transition.");
    return false;
  }
  pendingAction_ = action;
  if (!project_.hasUnsavedChanges()) {
    // Finished before perform, so the action can begin a transition of its own.
    finish(*transition);
    host_.perform(action);
    return true;
  }
  if (!project_.autosaveEnabled()) {
    confirmSaveChanges(*transition);
    return true;
  }
  // True means the request was accepted, not that the project has been left; complete decides that
  // later.
  if (requestSave(SaveRequest::flushAutosave)) return true;
  finish(*transition);
  return false;
}

void AppProjectTransitions::confirmSaveChanges(const Uuid& transition) {
  if (!admission_.isActive(transition) || !pendingAction_) return;
  const PendingProjectAction action = *pendingAction_;
  AppAlerts::Spec spec{"Save changes to this project?",
                       "Your changes haven’t been saved yet. Choose Save to update the original project, or Save As "
                       "to create a copy.",
                       {"Save", "Save As...", "Discard", "Cancel"},
                       "Cancel",
                       true};
  // The callback holds a weak reference, which expires with this object, so a late answer never
  // touches freed members.
  std::weak_ptr<bool> alive = alive_;
  alerts_.run(spec, [this, alive, transition, action](const std::string& button) {
    if (alive.lock()) handleSaveChangesResponse(button, transition, action);
  });
}

void AppProjectTransitions::handleSaveChangesResponse(const std::string& button, const Uuid& transition,
                                                      const PendingProjectAction& action) {
  // The transition may have ended while the alert was up, for instance through a save already
  // running; its answer is then ignored.
  if (!admission_.isActive(transition) || !pendingAction_) return;
  if (button == "Save") {
    if (!requestSave(SaveRequest::save)) abandon(transition, action);
  } else if (button == "Save As...") {
    if (!requestSave(SaveRequest::saveAs)) abandon(transition, action);
  } else if (button == "Discard") {
    finish(transition);
    project_.setHasUnsavedChanges(false);
    host_.perform(action);
  } else {
    abandon(transition, action);
  }
}

void AppProjectTransitions::complete(SaveRequest request, const ProjectSaveOutcome& outcome) {
  saveRequest_.reset();
  host_.saveRequestCleared();
  // Copied because finish resets both members before the action is performed. Both are empty for a
  // save made outside a transition.
  const auto transition = admission_.activeID;
  const auto action = pendingAction_;
  const bool inTransition = transition && action;
  switch (outcome.kind) {
    case ProjectSaveOutcome::Kind::saved:
      if (inTransition) finish(*transition);
      // Cleared before perform, so an open action does not meet the unsaved flag again.
      project_.setHasUnsavedChanges(false);
      if (inTransition) host_.perform(*action);
      break;
    case ProjectSaveOutcome::Kind::cancelled:
      project_.setHasUnsavedChanges(true);
      if (inTransition) abandon(*transition, *action);
      break;
    case ProjectSaveOutcome::Kind::failed:
      project_.setHasUnsavedChanges(true);
      if (request == SaveRequest::flushAutosave) {
        // A failed flush falls back to the save question and keeps the transition active. A failed
        // Save or Save As abandons it and shows the error.
        if (inTransition) confirmSaveChanges(*transition);
      } else {
        if (inTransition) abandon(*transition, *action);
        alerts_.run({outcome.title, outcome.message, {"OK"}, "OK", true}, [](const std::string&) {});
      }
      break;
  }
}

void AppProjectTransitions::abandon(const Uuid& transition, const PendingProjectAction& action) {
  // Only a quit has someone waiting for an answer; an abandoned open or close just ends.
  if (action.kind == PendingProjectAction::Kind::terminate) host_.refuseTermination();
  finish(transition);
}

}  // namespace qf

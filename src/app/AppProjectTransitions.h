#pragma once
// Leaving the open project (closing it, opening another, quitting), one transition at a time:
// with unsaved changes the project is first flushed (autosave) or the user is asked to save,
// save as, discard or cancel; the save itself is the editor's, requested through the host and
// reported back by `complete`. Only a transition that ends well carries out its action. Main thread.
#include "app/AppSurfaces.h"
#include "platform/system/Uuid.h"
#include "project/ProjectSaveOutcome.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace qf {

class AppAlerts;
class AppProjectState;

// One project transition at a time, named by the UUID `begin` hands out.
struct ProjectTransitionAdmission {
  std::optional<Uuid> activeID;
  std::optional<Uuid> begin();
  bool isActive(const Uuid& id) const { return activeID == id; }
  bool finish(const Uuid& id);
};

// What a transition does once the project may be left.
struct PendingProjectAction {
  enum class Kind { open, closeEditor, terminate };
  Kind kind = Kind::closeEditor;
  std::filesystem::path url;  // open
  static PendingProjectAction open(std::filesystem::path url) { return {Kind::open, std::move(url)}; }
  static PendingProjectAction closeEditor() { return {Kind::closeEditor, {}}; }
  static PendingProjectAction terminate() { return {Kind::terminate, {}}; }
};

class AppProjectTransitions {
public:
  struct Host {
    // A save request was accepted: publish it and hand it to the editor.
    std::function<void(SaveRequest)> saveRequested;
    std::function<void()> saveRequestCleared;
    // The project may be left: carry out the action.
    std::function<void(const PendingProjectAction&)> perform;
    // A quit that waited on this transition is refused.
    std::function<void()> refuseTermination;
  };

  AppProjectTransitions(AppProjectState& project, AppAlerts& alerts, Host host);

  const std::optional<SaveRequest>& saveRequest() const { return saveRequest_; }
  bool isActive() const { return admission_.activeID.has_value(); }
  // False when a save is pending already.
  bool requestSave(SaveRequest request);
  // False when another transition runs, or a needed save could not be requested.
  bool begin(PendingProjectAction action);
  // The editor's report on a requested save.
  void complete(SaveRequest request, const ProjectSaveOutcome& outcome);

private:
  void confirmSaveChanges(const Uuid& transition);
  void handleSaveChangesResponse(const std::string& button, const Uuid& transition, const PendingProjectAction& action);
  void abandon(const Uuid& transition, const PendingProjectAction& action);
  void finish(const Uuid& transition);

  AppProjectState& project_;
  AppAlerts& alerts_;
  Host host_;
  std::optional<SaveRequest> saveRequest_;
  std::optional<PendingProjectAction> pendingAction_;
  ProjectTransitionAdmission admission_;
  // Answers of alerts that outlive this object are dropped.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace qf

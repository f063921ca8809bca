// Leaving the open project (closing it, opening another, quitting): one transition at a time, the
// save question, saves handed to the editor, and the application's quit and termination.
#include "app/AppDelegate.h"

#include "app/AppLog.h"
#include "app/AppRecordingLifecycle.h"
#include "app/OverlayWindows.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QMainWindow>
#include <QTimer>

#include <unistd.h>

namespace qf {

namespace {
const Logger& projectLog() { return appLog(AppLogCategory::project); }
const Logger& log() { return appLog(AppLogCategory::appDelegate); }
}  // namespace

// Admits one save at a time. The slot stays taken until completePendingProjectAction clears it,
// and false tells the caller that its save was not started.
bool AppDelegate::requestSave(SaveRequest request) {
  if (saveRequest_) {
    projectLog().info("[PROJECT] Ignoring overlapping save request while another save is pending.");
    return false;
  }
  // Set before the signal, so that a listener already finds the request in place and an
  // overlapping call is turned away.
  saveRequest_ = request;
  announce();
  emit saveRequested(request);
  // The editor picks the request up on the next turn, as it would watching the published value.
  QMetaObject::invokeMethod(this, [self = QPointer<AppDelegate>(this), request] {
    // Checked again on the later turn, because the editor may have been replaced or the request
    // finished in the meantime.
    if (self && self->editor_ && self->saveRequest_ == request) self->editor_->carryOut(request);
  }, Qt::QueuedConnection);
  return true;
}

// Entry point for leaving a project. The admission allows one transition at a time and its ID ties
// later answers to this one. With no unsaved work the action runs at once; otherwise it waits for
// the user's answer or the editor's save. True means the request was taken up, not that the action
// has happened.
bool AppDelegate::beginProjectTransition(PendingProjectAction action) {
  const auto transition = projectTransitionAdmission_.begin();
  if (!transition) {
    projectLog().info("[PROJECT] Ignoring overlapping close/open/terminate transition.");
    return false;
  }
  pendingProjectAction_ = action;
  if (!hasUnsavedChanges_) {
    // The transition ends before the action runs, because the action may open a project or answer
    // a quit and must not find the old transition still active.
    if (projectTransitionAdmission_.finish(*transition)) pendingProjectAction_.reset();
    performPendingProjectAction(action);
    return true;
  }
  if (!autosaveEnabled_) {
    confirmSaveChanges(*transition);
    return true;
  }
  // On success the transition stays active until completePendingProjectAction receives the
  // outcome. If another save holds the slot, the transition is undone and refused.
  if (requestSave(SaveRequest::flushAutosave)) return true;
  if (projectTransitionAdmission_.finish(*transition)) pendingProjectAction_.reset();
  return false;
}

void AppDelegate::confirmSaveChanges(const Uuid& transition) {
  // Also reached after a failed autosave, so it first makes sure that the transition is still the
  // active one.
  if (!projectTransitionAdmission_.isActive(transition) || !pendingProjectAction_) return;
  // Copied, because the pending action can be cleared while the alert is open.
  const PendingProjectAction action = *pendingProjectAction_;
  AlertSpec spec{"Save changes to this project?",
                 "Your changes haven’t been saved yet. Choose Save to update the original project, or Save As to "
                 "create a copy.",
                 {"Save", "Save As...", "Discard", "Cancel"},
                 "Cancel",
                 true};
  QPointer<AppDelegate> self(this);
  runAlert(spec, [self, transition, action](const std::string& button) {
    if (self) self->handleSaveChangesResponse(button, transition, action);
  });
}

void AppDelegate::handleSaveChangesResponse(const std::string& button, const Uuid& transition, PendingProjectAction action) {
  // An answer that belongs to a finished transition is ignored.
  if (!projectTransitionAdmission_.isActive(transition) || !pendingProjectAction_) return;
  if (button == "Save") {
    // When the request is accepted, the transition stays open until the editor reports its
    // outcome; when refused, nothing would ever end it, so it is abandoned here.
    if (!requestSave(SaveRequest::save)) abandonProjectTransition(transition, action);
  } else if (button == "Save As...") {
    if (!requestSave(SaveRequest::saveAs)) abandonProjectTransition(transition, action);
  } else if (button == "Discard") {
    if (projectTransitionAdmission_.finish(transition)) pendingProjectAction_.reset();
    // Must come before the action: openProject would otherwise see unsaved changes and start a new
    // transition with the same question.
    setHasUnsavedChanges(false);
    performPendingProjectAction(action);
  } else {
    // "Cancel" and any unknown title end up here and leave the project open.
    abandonProjectTransition(transition, action);
  }
}

// The editor's report on a save. It frees the save slot and then, if a transition was waiting,
// carries out or abandons its action. A save made outside a transition only updates the unsaved
// flag and, on some failures, shows an alert.
void AppDelegate::completePendingProjectAction(SaveRequest request, const ProjectSaveOutcome& outcome) {
  // Freed first, because a failed autosave leads to the save question below, whose "Save" needs
  // the slot.
  saveRequest_.reset();
  announce();
  // Both are copied because finishing the transition clears the members, while the action is still
  // needed afterwards.
  const auto transition = projectTransitionAdmission_.activeID;
  const auto action = pendingProjectAction_;
  const bool inTransition = transition && action;
  switch (outcome.kind) {
    case ProjectSaveOutcome::Kind::saved:
      if (inTransition && projectTransitionAdmission_.finish(*transition)) pendingProjectAction_.reset();
      setHasUnsavedChanges(false);
      if (inTransition) performPendingProjectAction(*action);
      break;
    case ProjectSaveOutcome::Kind::cancelled:
      setHasUnsavedChanges(true);
      if (inTransition) abandonProjectTransition(*transition, *action);
      break;
    case ProjectSaveOutcome::Kind::failed:
      setHasUnsavedChanges(true);
      if (request == SaveRequest::flushAutosave) {
        // A failed silent save turns into the question, within the same transition, so the user
        // can still save elsewhere or discard.
        if (inTransition) confirmSaveChanges(*transition);
      } else {
        // The transition is given up before the alert, so a waiting quit gets its refusal without
        // waiting for the alert to be dismissed.
        if (inTransition) abandonProjectTransition(*transition, *action);
        presentSaveFailureAlert(outcome.title, outcome.message);
      }
      break;
  }
}

void AppDelegate::abandonProjectTransition(const Uuid& transition, const PendingProjectAction& action) {
  // A quit request stays open until it is answered, so giving up the transition has to refuse it;
  // otherwise requestQuit would ignore later attempts.
  if (action.kind == PendingProjectAction::Kind::terminate) replyToApplicationShouldTerminate(false);
  if (projectTransitionAdmission_.finish(transition)) pendingProjectAction_.reset();
}

// Callers pass a copy, not the pending member, since openProject can begin another transition and
// overwrite that member during this call.
void AppDelegate::performPendingProjectAction(const PendingProjectAction& action) {
  switch (action.kind) {
    case PendingProjectAction::Kind::open: openProject(action.url); break;
    case PendingProjectAction::Kind::terminate: replyToApplicationShouldTerminate(true); break;
    case PendingProjectAction::Kind::closeEditor: closeCurrentProject(); break;
  }
}

// The project state is cleared before the control bar is shown. The editor is hidden here as well,
// because showWindow returns early when the control bar is not ready or preview overlays are up.
void AppDelegate::closeCurrentProject() {
  clearCurrentProject();
  showWindow(AppState::role(AppState::Role::controlBar));
  // Hidden rather than closed, so the close does not come back as a close request.
  if (videoEditorWindow_ && videoEditorWindow_->isVisible()) videoEditorWindow_->hide();
  editor_.reset();
  // Setting a fresh widget makes the main window dispose of the old editor content.
  if (videoEditorWindow_) videoEditorWindow_->setCentralWidget(new QWidget);
  updateDockPolicy("closeCurrentProject");
}

void AppDelegate::presentSaveFailureAlert(const std::string& title, const std::string& message) {
  runAlert({title, message, {"OK"}, "OK", true}, [](const std::string&) {});
}

// Returns whether the close may go ahead. The editor window always answers false, since closing it
// means closing the project, which may need a save first; closeCurrentProject hides the window
// later.
bool AppDelegate::windowShouldClose(QWidget* window) {
  if (window && window == videoEditorWindow_) {
    log().info("VideoEditorWindow close action intercepted.");
    beginProjectTransition(PendingProjectAction::closeEditor());
    return false;
  }
  if (window && window == settingsWindow_) {
    log().info("SettingsWindow close action triggered.");
    settingsWindow_->deleteLater();
    // The pointer is cleared at once, so the next showSettingsWindow builds a new window instead
    // of using one that is due for deletion.
    settingsWindow_ = nullptr;
    updateDockPolicy("settingsWindowClosed");
    return true;
  }
  return true;
}

bool AppDelegate::eventFilter(QObject* watched, QEvent* event) {
  // Once termination has begun, close events pass through; otherwise the closes in
  // applicationWillTerminate would start new transitions.
  if (event->type() == QEvent::Close && !terminating_ &&
      (watched == videoEditorWindow_.data() || (settingsWindow_ && watched == settingsWindow_.data()))) {
    if (!windowShouldClose(static_cast<QWidget*>(watched))) {
      event->ignore();
      return true;
    }
  }
  return QObject::eventFilter(watched, event);
}

// Decides a quit request in three steps: speaker notes, running recording, unsaved changes. "Now"
// and "cancel" close the request here, while "later" leaves it open for
// replyToApplicationShouldTerminate.
AppDelegate::TerminateReply AppDelegate::applicationShouldTerminate() {
  terminateRequestOpen_ = true;
  terminateAnsweredLater_ = false;
  heldTerminateReply_.reset();
  TerminateReply reply = TerminateReply::now;

  if (services_.surfaces.flushSpeakerNotes && !services_.surfaces.flushSpeakerNotes(*this)) {
    std::string answer;
    runAlert({"Speaker notes could not be saved",
              "Keep Quillframe open to copy your script or retry saving before quitting.",
              {"Keep Open", "Quit Without Saving Notes"},
              "Keep Open",
              true},
             [&answer](const std::string& button) { answer = button; }, /*allowSheet=*/false);
    if (answer != "Quit Without Saving Notes") {
      toggleTeleprompterPanel();
      terminateRequestOpen_ = false;
      return TerminateReply::cancel;
    }
  }

  if (recordingController_ && recordingController_->isRecording()) {
    // A running recording is never just dropped: the user is asked, then it is stopped and
    // finalised into its package before the process ends.
    std::string answer;
    runAlert({"A recording is in progress",
              "Quitting stops the recording and saves it as a project first.",
              {"Stop and Quit", "Cancel"},
              "Cancel",
              true},
             [&answer](const std::string& button) { answer = button; }, /*allowSheet=*/false);
    if (answer != "Stop and Quit") {
      terminateRequestOpen_ = false;
      return TerminateReply::cancel;
    }
    QPointer<AppDelegate> self(this);
    // The callback may come before this function has returned; the reply is then held and
    // delivered below.
    recordingController_->finishRecordingForQuit([self] {
      if (self) self->replyToApplicationShouldTerminate(true);
    });
    reply = TerminateReply::later;
  } else if (hasUnsavedChanges_) {
    // Cancelling the save question still gives "later" here, because the transition did start; the
    // refusal has been stored as a held reply and is sent below.
    reply = beginProjectTransition(PendingProjectAction::terminate()) ? TerminateReply::later : TerminateReply::cancel;
  }

  if (reply == TerminateReply::now || reply == TerminateReply::cancel) {
    terminateRequestOpen_ = false;
    heldTerminateReply_.reset();
    return reply;
  }
  terminateAnsweredLater_ = true;
  // An answer given while the question was still running (an application-modal alert) takes
  // effect only now that the request has been answered "later".
  if (heldTerminateReply_) {
    const bool held = *heldTerminateReply_;
    heldTerminateReply_.reset();
    // Queued, so the caller gets "later" before the reply takes effect.
    QMetaObject::invokeMethod(this, [self = QPointer<AppDelegate>(this), held] {
      if (self) self->replyToApplicationShouldTerminate(held);
    }, Qt::QueuedConnection);
  }
  return reply;
}

// Accepts one answer for each request. With no request open it does nothing; before
// applicationShouldTerminate has returned "later" it only stores the answer. For example,
// "Discard" in a modal save question stores true, which is posted again and then reaches
// finishQuit.
void AppDelegate::replyToApplicationShouldTerminate(bool shouldTerminate) {
  if (!terminateRequestOpen_) return;
  if (!terminateAnsweredLater_) {
    heldTerminateReply_ = shouldTerminate;
    return;
  }
  terminateRequestOpen_ = false;
  terminateAnsweredLater_ = false;
  log().info("[APP_INSTANCE] quit request answered", {{"terminate", shouldTerminate}});
  if (shouldTerminate) finishQuit();
}

void AppDelegate::requestQuit() {
  // A second quit while one is still being decided is ignored, so its questions are not asked
  // twice.
  if (terminating_ || terminateRequestOpen_) return;
  if (applicationShouldTerminate() == TerminateReply::now) finishQuit();
}

// Asks nothing, neither about unsaved changes nor about notes. A running recording is still
// finished before the process ends.
void AppDelegate::terminateFromSignal() {
  if (terminating_) return;
  log().notice("[APP_INSTANCE] termination signal received");
  QPointer<AppDelegate> self(this);
  if (recordingController_ && recordingController_->isRecording()) {
    recordingController_->finishRecordingForQuit([self] { if (self) self->finishQuit(); });
    return;
  }
  finishQuit();
}

void AppDelegate::finishQuit() {
  // Several paths can arrive here, so the flag makes the shutdown run once. It is set before the
  // windows close because eventFilter depends on it.
  if (terminating_) return;
  terminating_ = true;
  applicationWillTerminate();
  emit quitting();
  QCoreApplication::quit();
}

// Speaker notes and the recording lifecycle are dealt with first, while the windows still exist.
// The window pointers are tested because some windows may never have been created or are already
// gone.
void AppDelegate::applicationWillTerminate() {
  if (services_.surfaces.tearDownSpeakerNotes) services_.surfaces.tearDownSpeakerNotes(*this);
  if (services_.recordingLifecycle) services_.recordingLifecycle->willTerminate();
  log().info("Application will terminate. Cleaning up windows.");
  if (recordingController_) recordingController_->abandonFallbackMicrophoneAttempt();
  for (auto& window : areaSelectionScreenOverlayWindows_) {
    if (window) window->close();
  }
  for (QWidget* window : {controlBarWindow_.data(), recordingControlWindow_.data()}) {
    if (window) window->close();
  }
  for (auto& window : previewOverlayWindows_) {
    if (window) window->close();
  }
  if (videoEditorWindow_) videoEditorWindow_->close();
  if (settingsWindow_) settingsWindow_->close();
}

// Only logs the event and accepts it; no window is shown from here.
bool AppDelegate::applicationShouldHandleReopen(bool hasVisibleWindows) {
  log().notice("[APP_INSTANCE] reopen", {{"pid", getpid()}, {"hasVisibleWindows", hasVisibleWindows ? "YES" : "NO"}});
  return true;
}

}  // namespace qf

/*
 * Turns a quit request into one of three answers and carries out the quit at most once.
 * shouldTerminate settles the speaker notes, then a running recording, then unsaved changes, and
 * stops at the first refusal. The recording and the project transition finish later through reply,
 * which relies on requestOpen_ and answeredLater_ to tell a timely answer from an early or stale
 * one. Both the asked route and the signal route end in finishQuit, which latches terminating_,
 * lets the host clean up and ends the event loop.
 */
#include "app/AppTermination.h"

#include "app/AppAlerts.h"
#include "app/AppLog.h"
#include "app/AppSurfaces.h"

#include <QCoreApplication>
#include <QPointer>

namespace qf {

namespace {
const Logger& log() { return appLog(AppLogCategory::appDelegate); }
}  // namespace

AppTermination::AppTermination(AppAlerts& alerts, Host host) : alerts_(alerts), host_(std::move(host)) {}

AppTermination::Reply AppTermination::shouldTerminate() {
  requestOpen_ = true;
  answeredLater_ = false;
  heldReply_.reset();
  Reply answer = Reply::now;

  // The notes come before the recording, so keeping the application open here leaves a running
  // recording untouched. An empty callback skips the step.
  if (host_.flushSpeakerNotes && !host_.flushSpeakerNotes()) {
    std::string button;
    alerts_.run({"Speaker notes could not be saved",
                 "Keep Quillframe open to copy your script or retry saving before quitting.",
                 {"Keep Open", "Quit Without Saving Notes"},
                 "Keep Open",
                 true},
                [&button](const std::string& chosen) { button = chosen; }, /*allowSheet=*/false);
    // Anything but the explicit quit button counts as staying open, including an empty string when
    // the alert reported no button.
    if (button != "Quit Without Saving Notes") {
      if (host_.showSpeakerNotes) host_.showSpeakerNotes();
      requestOpen_ = false;
      return Reply::cancel;
    }
  }

  RecordingControllerSurface* controller = host_.recordingController();
  if (controller && controller->isRecording()) {
    // A running recording is never just dropped: the user is asked, then it is stopped and
    // finalised into its package before the process ends.
    std::string button;
    alerts_.run({"A recording is in progress",
                 "Quitting stops the recording and saves it as a project first.",
                 {"Stop and Quit", "Cancel"},
                 "Cancel",
                 true},
                [&button](const std::string& chosen) { button = chosen; }, /*allowSheet=*/false);
    if (button != "Stop and Quit") {
      requestOpen_ = false;
      return Reply::cancel;
    }
    // The recording may finish after this object is gone, so the callback checks a QPointer. If it
    // fires before this call returns, reply holds the answer instead of quitting.
    QPointer<AppTermination> self(this);
    controller->finishRecordingForQuit([self] {
      if (self) self->reply(true);
    });
    answer = Reply::later;
  } else if (host_.hasUnsavedChanges()) {
    answer = host_.beginTerminateTransition() ? Reply::later : Reply::cancel;
  }

  // Closing the request here makes reply ignore a stray answer that arrives afterwards.
  if (answer == Reply::now || answer == Reply::cancel) {
    requestOpen_ = false;
    heldReply_.reset();
    return answer;
  }
  answeredLater_ = true;
  // An answer given while the question was still running (an application-modal alert) takes
  // effect only now that the request has been answered "later".
  if (heldReply_) {
    const bool held = *heldReply_;
    heldReply_.reset();
    // Queued rather than called directly, so the caller receives "later" before the held answer
    // can end the application.
    QMetaObject::invokeMethod(this, [self = QPointer<AppTermination>(this), held] {
      if (self) self->reply(held);
    }, Qt::QueuedConnection);
  }
  return answer;
}

void AppTermination::reply(bool shouldTerminate) {
  if (!requestOpen_) return;
  if (!answeredLater_) {
    heldReply_ = shouldTerminate;
    return;
  }
  requestOpen_ = false;
  answeredLater_ = false;
  log().info("[APP_INSTANCE] quit request answered", {{"terminate", shouldTerminate}});
  if (shouldTerminate) finishQuit();
}

void AppTermination::requestQuit() {
  // While a "later" answer is pending, a further request returns here and starts no second alert
  // or transition.
  if (terminating_ || requestOpen_) return;
  if (shouldTerminate() == Reply::now) finishQuit();
}

void AppTermination::terminateFromSignal() {
  if (terminating_) return;
  log().notice("[APP_INSTANCE] termination signal received");
  RecordingControllerSurface* controller = host_.recordingController();
  if (controller && controller->isRecording()) {
    QPointer<AppTermination> self(this);
    controller->finishRecordingForQuit([self] { if (self) self->finishQuit(); });
    return;
  }
  finishQuit();
}

void AppTermination::finishQuit() {
  if (terminating_) return;
  // Set before the host's cleanup, so a quit triggered from inside willTerminate returns at the
  // check above.
  terminating_ = true;
  host_.willTerminate();
  QCoreApplication::quit();
}

}  // namespace qf

/*
 * Puts the start flow's alerts on screen, reports what was shown and answered, and checks the
 * requested microphone and camera before a start goes on. The check sorts each requested input
 * into undecided, denied or unavailable and handles the first of these groups that has an entry.
 * Undecided and denied inputs end the start at once, while unavailable ones leave the choice to
 * the user. Alerts go through one method that reports the showing, presents the alert, and on the
 * answer reports the button before running the caller's handler. Handlers may run after this
 * object is gone, so they test a weak token first.
 */
#include "recording/RecordingStartPrompts.h"

#include "capture/DeviceManager.h"
#include "recording/RecordingControllerHost.h"
#include "recording/RecordingViewModelInternal.h"

#include <string>
#include <vector>

namespace qf {

using namespace recording_controller;

RecordingStartPrompts::RecordingStartPrompts(RecordingControllerHost& host, RecordingAlertPresenter& alerts,
                                             const RecordingTelemetryHooks& hooks)
    : host_(host), alerts_(alerts), hooks_(hooks) {}

void RecordingStartPrompts::reportBlocked(RecordingStartBlockReason reason, const RecordingStartContext& context) {
  qf::reportStartBlocked(reason, context, hooks_);
}

void RecordingStartPrompts::reportPrompt(RecordingStartPrompt prompt, std::string_view phase,
                                         std::optional<RecordingStartPromptButton> button,
                                         const RecordingStartContext& context) {
  qf::reportStartPrompt(prompt, phase, button, context, hooks_);
}

void RecordingStartPrompts::show(const RecordingStartContext& context, std::optional<RecordingStartPrompt> prompt,
                                 RecordingAlert alert, std::function<void(int)> answered) {
  if (prompt) reportPrompt(*prompt, "shown", std::nullopt, context);
  // The handler holds only a weak reference to the token, so a pending alert does not prolong the
  // token's life and the handler can tell that this object was destroyed.
  std::weak_ptr<bool> alive = alive_;
  alerts_.present(alert, host_.alertParentWindow(),
                  [this, alive, context, prompt, answered = std::move(answered)](int position) {
                    // Must come before any member is used. When the token is gone, neither the
                    // dismissed report nor the caller's handler runs.
                    if (!alive.lock()) return;
                    // The button is looked up by position alone, so the titles given to an alert
                    // must stand in the order that recordingStartPromptButton expects for that
                    // prompt.
                    if (prompt) reportPrompt(*prompt, "dismissed", recordingStartPromptButton(*prompt, position), context);
                    if (answered) answered(position);
                  });
}

void RecordingStartPrompts::preflightInputs(const RecordingStartContext& context, bool includeMicrophone, bool includeCamera,
                                            std::function<void(PreflightDecision)> decided) {
  enum class Issue { notDetermined, denied, unavailable };
  struct Found {
    Issue issue;
    bool microphone;
  };
  std::vector<Found> issues;
  auto* devices = host_.deviceManager();
  // Availability counts only for an authorized input. A denied microphone that is also unplugged
  // is listed once, as denied.
  auto classify = [&](bool microphone, RecordingInputAuthorization authorization, bool available) {
    switch (authorization) {
      case RecordingInputAuthorization::notDetermined: issues.push_back({Issue::notDetermined, microphone}); break;
      case RecordingInputAuthorization::denied: issues.push_back({Issue::denied, microphone}); break;
      case RecordingInputAuthorization::authorized:
        if (!available) issues.push_back({Issue::unavailable, microphone});
        break;
    }
  };
  // The microphone is classified first, so it leads every list built below. Without a device
  // manager, an authorized input counts as unavailable.
  if (includeMicrophone) classify(true, host_.microphoneAuthorization(), devices && devices->selectedMicrophone());
  if (includeCamera) classify(false, host_.cameraAuthorization(), devices && devices->selectedCamera());
  // The capitalized name is also the argument to openSystemSettings, so changing it affects more
  // than the alert text.
  auto name = [](bool microphone) { return std::string(microphone ? "Microphone" : "Camera"); };
  auto lower = [](bool microphone) { return std::string(microphone ? "microphone" : "camera"); };
  // Each entry of the result is true for the microphone and false for the camera, in the order
  // classified.
  auto of = [&](Issue kind) {
    std::vector<bool> inputs;
    for (const auto& found : issues)
      if (found.issue == kind) inputs.push_back(found.microphone);
    return inputs;
  };

  // Only the first undecided input is handled per start. With both undecided, this attempt asks
  // for the microphone, and the camera's turn comes on a later start.
  if (auto undetermined = of(Issue::notDetermined); !undetermined.empty()) {
    const bool microphone = undetermined.front();
    appLog().info("[REC_FLOW][PREFLIGHT] Requested " + lower(microphone) + " permission is not determined.");
    reportBlocked(RecordingStartBlockReason::inputPreflightUndetermined, context);
    if (host_.hasPermissionCoordinator()) microphone ? host_.requestMicrophoneAccess() : host_.requestCameraAccess();
    show(context, RecordingStartPrompt::inputPermissionNotDetermined,
                   {name(microphone) + " Permission Required",
                    name(microphone) + " recording is turned on. Grant access when prompted, then start recording again.",
                    {"OK", "Report This Issue…"}, RecordingAlert::Style::warning, "recording.alert.permissionRequired"},
                   [this](int position) {
                     if (position == 1) host_.openReportIssuePanel();
                   });
    // The refusal does not wait for the alert's answer, because no button here can let this start
    // go on. The default decision has proceed false.
    decided({});
    return;
  }
  if (auto denied = of(Issue::denied); !denied.empty()) {
    std::string names, lowerNames, logNames;
    // With both inputs denied this gives "Microphone and Camera" for the title, "microphone and
    // camera" for the sentence and "microphone,camera" for the log.
    for (std::size_t i = 0; i < denied.size(); ++i) {
      names += (i ? " and " : "") + name(denied[i]);
      lowerNames += (i ? " and " : "") + lower(denied[i]);
      logNames += (i ? "," : "") + lower(denied[i]);
    }
    const bool one = denied.size() == 1;
    appLog().error("[REC_FLOW][PREFLIGHT] Requested input permission denied: " + logNames);
    reportBlocked(RecordingStartBlockReason::inputPreflightDenied, context);
    const bool firstIsMicrophone = denied.front();
    show(context, RecordingStartPrompt::inputPermissionDenied,
                   {names + " " + (one ? "Permission" : "Permissions") + " Denied",
                    "Recording cannot start while " + lowerNames + (one ? " is" : " are") +
                        " turned on without permission. Turn off the requested input, or enable access in System "
                        "Settings and try again.",
                    {"Open " + name(firstIsMicrophone) + " Settings", "Cancel", "Report This Issue…"},
                    RecordingAlert::Style::warning, "recording.alert.permissionDenied"},
                   [this, firstIsMicrophone, name](int position) {
                     // Positions follow the titles above: 0 opens the settings of the first denied
                     // input, 1 cancels and does nothing more, 2 opens the issue report.
                     if (position == 0 && host_.hasPermissionCoordinator()) host_.openSystemSettings(name(firstIsMicrophone));
                     if (position == 2) host_.openReportIssuePanel();
                   });
    decided({});
    return;
  }
  auto unavailable = of(Issue::unavailable);
  if (unavailable.empty()) {
    decided({.proceed = true});
    return;
  }
  std::string logNames;
  bool microphone = false, camera = false;
  // Marks which inputs are missing. The two flags choose the alert's text and later tell the
  // caller what to leave out.
  for (std::size_t i = 0; i < unavailable.size(); ++i) {
    logNames += (i ? "," : "") + lower(unavailable[i]);
    (unavailable[i] ? microphone : camera) = true;
  }
  appLog().info("[REC_FLOW][PREFLIGHT] Unavailable requested inputs: " + logNames);
  std::string text = microphone && camera
                         ? "Camera and microphone recording are turned on, but those devices are not available right "
                           "now.\n\nYou can continue without them, or cancel and fix your setup first."
                     : microphone ? "Microphone recording is turned on, but no microphone is available right now.\n\nYou "
                                    "can continue without it, or cancel and fix your setup first."
                                  : "Camera recording is turned on, but no camera is available right now.\n\nYou can "
                                    "continue without it, or cancel and fix your setup first.";
  std::weak_ptr<bool> alive = alive_;
  // This is the one branch where the decision waits for the user. If this object is destroyed
  // first, decided is not run.
  show(context, RecordingStartPrompt::inputUnavailable,
       {"Selected input unavailable", text, {"Continue Without It", "Cancel"}, RecordingAlert::Style::warning,
        "recording.alert.inputUnavailable"},
       [this, alive, context, microphone, camera, decided](int position) {
         if (!alive.lock()) return;
         // Any answer but the first button refuses the start, including a response that matches no
         // button.
         if (position != 0) {
           appLog().info("[REC_FLOW][PREFLIGHT] User cancelled unavailable-input recording start.");
           reportBlocked(RecordingStartBlockReason::inputPreflightUnavailableCancelled, context);
           decided({});
           return;
         }
         // Only the missing inputs are dropped. With a working microphone and no camera, the
         // result is proceed true, dropMicrophone false and skipCamera true.
         decided({.proceed = true, .dropMicrophone = microphone, .skipCamera = camera});
       });
}

}  // namespace qf

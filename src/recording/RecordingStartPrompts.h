#pragma once
// What a refused or questioned start tells the user and the reports: each alert of the start flow
// (shown and dismissed reported with the button chosen), each block reason, and the check of the
// requested microphone and camera before anything is created (permission undecided or denied,
// device missing), which may end the start or let it go on without the missing inputs. Main thread.
#include "recording/RecordingAlertPresenter.h"
#include "recording/RecordingStartTelemetry.h"
#include "recording/RecordingTelemetryHooks.h"

#include <functional>
#include <memory>
#include <optional>

namespace qf {

class RecordingControllerHost;

class RecordingStartPrompts {
public:
  struct PreflightDecision {
    bool proceed = false;
    // The user chose to go on without the unavailable microphone or camera.
    bool dropMicrophone = false;
    bool skipCamera = false;
  };

  RecordingStartPrompts(RecordingControllerHost& host, RecordingAlertPresenter& alerts, const RecordingTelemetryHooks& hooks);

  void reportBlocked(RecordingStartBlockReason reason, const RecordingStartContext& context);
  // Shows `alert`; with a `prompt`, its showing and its answer are reported.
  void show(const RecordingStartContext& context, std::optional<RecordingStartPrompt> prompt, RecordingAlert alert,
            std::function<void(int)> answered);
  // `decided` runs once: at once when nothing is wrong or the start cannot go on, else with the
  // user's answer.
  void preflightInputs(const RecordingStartContext& context, bool includeMicrophone, bool includeCamera,
                       std::function<void(PreflightDecision)> decided);

private:
  void reportPrompt(RecordingStartPrompt prompt, std::string_view phase, std::optional<RecordingStartPromptButton> button,
                    const RecordingStartContext& context);

  RecordingControllerHost& host_;
  RecordingAlertPresenter& alerts_;
  const RecordingTelemetryHooks& hooks_;
  // Answers of alerts that outlive this object are dropped.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace qf

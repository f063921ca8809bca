/*
 * Creates the notes store and the panel on demand and links them to the recorder, the recording
 * phases and desktop switches. Showing or toggling builds the panel and, before it, the store;
 * reading the text builds the store alone. The other calls leave missing parts uncreated.
 */
#include "app/AppSpeakerNotes.h"

#include "recording/ScreenRecorder.h"
#include "teleprompter/TeleprompterPanelController.h"
#include "teleprompter/TeleprompterStore.h"

namespace qf {

AppSpeakerNotes::AppSpeakerNotes(std::shared_ptr<ScreenRecorder> recorder, UserDefaults& defaults)
    : recorder_(recorder), defaults_(defaults), desktopSwitches_([this] {
        // The watcher is the last member, so it is destroyed first and cannot call into a
        // controller that is already gone.
        if (controller_) controller_->activeDesktopChanged();
      }) {
  if (recorder) {
    // Asked on the main thread while the capture filter is built; nobody wanting the notes shown
    // means there is nothing to ask.
    recorder->setConfirmRecordingWithoutNotes([this] { return !controller_ || controller_->confirmRecordingWithoutNotes(); });
  }
}

AppSpeakerNotes::~AppSpeakerNotes() {
  // The callback captures this object, and the recorder may outlive it.
  if (auto recorder = recorder_.lock()) recorder->setConfirmRecordingWithoutNotes({});
  tearDown();
}

TeleprompterStore& AppSpeakerNotes::store() {
  if (!store_) store_ = std::make_unique<TeleprompterStore>(std::nullopt, defaults_, TeleprompterTelemetry::standard());
  return *store_;
}

TeleprompterPanelController& AppSpeakerNotes::ensureController() {
  if (!controller_) {
    controller_ = std::make_unique<TeleprompterPanelController>(store(), recorder_, defaults_);
    // A panel first shown during a recording missed the earlier phase changes, so it is given the
    // latest one.
    controller_->recordingPhaseChanged(phase_);
  }
  return *controller_;
}

void AppSpeakerNotes::show() { ensureController().show(); }

void AppSpeakerNotes::toggle() { ensureController().toggle(); }

void AppSpeakerNotes::hide() {
  if (controller_) controller_->hide();
}

std::string AppSpeakerNotes::text() { return store().text().toStdString(); }

void AppSpeakerNotes::recordingPhaseChanged(const RecordingFlowPhase& phase) {
  phase_ = phase;
  if (controller_) controller_->recordingPhaseChanged(phase);
}

// Without a store no script was loaded or edited, so there is nothing to lose.
bool AppSpeakerNotes::flushForQuit() { return !store_ || store_->flushDraftForTermination(); }

void AppSpeakerNotes::tearDown() {
  // The controller is kept, so an explicit call followed by the destructor reaches it twice, and
  // it must tolerate that.
  if (controller_) controller_->tearDown();
}

}  // namespace qf

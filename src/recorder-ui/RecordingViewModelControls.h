/*
 * Forwards each read and command straight to the controller and keeps no copy of its state. A
 * window calls a setter here, the controller decides what happens, and the window hears of it only
 * when one of the controller's signals is relayed as changed(). It then reads the values back
 * through the getters, which give the controller's state at the moment of the call.
 */
#pragma once
// The recording controls over the application's recording controller: the recorder's windows read
// and command `RecordingViewModel` through this, and hear of every change of its published state
// as one `changed()`. Main thread.
#include "capture/DeviceManager.h"
#include "recorder-ui/RecorderServices.h"
#include "recording/RecordingViewModel.h"

namespace qf {

// No signals of its own, so no meta-object: it links only where the controller is linked.
class RecordingViewModelControls : public RecordingControls {
public:
  // The controller is borrowed and must outlive this object; `parent` follows the usual QObject
  // ownership.
  explicit RecordingViewModelControls(RecordingViewModel& controller, QObject* parent = nullptr);

  bool includeSystemAudio() const override { return controller_.includeSystemAudio(); }
  // Setters emit nothing themselves. A caller that needs the accepted value should read it back,
  // not assume its request was taken as given.
  void setIncludeSystemAudio(bool value) override { controller_.setIncludeSystemAudio(value); }
  bool includeMicrophone() const override { return controller_.includeMicrophone(); }
  void setIncludeMicrophone(bool value) override { controller_.setIncludeMicrophone(value); }
  bool includeCamera() const override { return controller_.includeCamera(); }
  // Passed on as a plain number, separate from includeCamera(), so neither is derived from the
  // other here.
  int cameraToggleState() const override { return controller_.cameraToggleState(); }
  void selectCamera(const std::optional<CaptureDeviceInfo>& camera) override { controller_.selectCamera(camera); }
  bool isRecording() const override { return controller_.isRecording(); }
  bool isPaused() const override { return controller_.isPaused(); }
  RecordingFlowPhase recordingFlowPhase() const override { return controller_.recordingFlowPhase(); }
  double elapsedSeconds() const override { return controller_.elapsedSeconds(); }
  bool showsNoMicrophoneSignalWarning() const override { return controller_.showsNoMicrophoneSignalWarning(); }
  std::string noMicrophoneSignalWarningText() const override { return controller_.noMicrophoneSignalWarningText(); }
  void stopRecording() override { controller_.stopRecording(); }
  void togglePause() override { controller_.togglePause(); }
  void discardRecording() override { controller_.discardRecording(); }
  std::optional<RecordingDiagnostics> lastRecordingError() const override { return controller_.lastRecordingError(); }
  bool lastRecordingErrorWasDiscarded() const override { return controller_.lastRecordingErrorWasDiscarded(); }
  void clearLastRecordingError() override { controller_.clearLastRecordingError(); }
  std::optional<std::string> windowSelectionRecoveryMessage() const override {
    return controller_.windowSelectionRecoveryMessage();
  }
  // Taken by value and moved on, so the text is not copied again here; an empty optional is passed
  // through like a message.
  void setWindowSelectionRecoveryMessage(std::optional<std::string> message) override {
    controller_.setWindowSelectionRecoveryMessage(std::move(message));
  }
  void setIncludeScreen(bool value) override { controller_.setIncludeScreen(value); }
  std::optional<Uuid> nextRecordingLookID() const override { return controller_.nextRecordingLookID(); }
  void setNextRecordingLookID(std::optional<Uuid> id) override { controller_.setNextRecordingLookID(id); }
  bool recordKeystrokes() const override { return controller_.recordKeystrokes(); }
  void setRecordKeystrokes(bool value) override { controller_.setRecordKeystrokes(value); }
  bool captureTypingSensitive() const override { return controller_.captureTypingSensitive(); }
  void setCaptureTypingSensitive(bool value) override { controller_.setCaptureTypingSensitive(value); }

private:
  // Not owned. Being a reference, it can be neither null nor pointed at another controller later.
  RecordingViewModel& controller_;
};

}  // namespace qf

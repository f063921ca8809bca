/*
 * Joins nine signals of the controller into one changed(), so a listener rereads what it shows
 * instead of learning which value moved.
 */
#include "recorder-ui/RecordingViewModelControls.h"

namespace qf {

RecordingViewModelControls::RecordingViewModelControls(RecordingViewModel& controller, QObject* parent)
    : RecordingControls(parent), controller_(controller) {
  auto relay = [this] { emit changed(); };
  // Passing `this` as the context ends each connection when this object is destroyed, so the
  // controller can outlive it without calling a dead relay.
  connect(&controller_, &RecordingViewModel::inputChoicesChanged, this, relay);
  connect(&controller_, &RecordingViewModel::recordingFlowPhaseChanged, this, relay);
  connect(&controller_, &RecordingViewModel::recordingChanged, this, relay);
  connect(&controller_, &RecordingViewModel::pausedChanged, this, relay);
  connect(&controller_, &RecordingViewModel::stopInProgressChanged, this, relay);
  connect(&controller_, &RecordingViewModel::lastRecordingErrorChanged, this, relay);
  connect(&controller_, &RecordingViewModel::windowSelectionRecoveryMessageChanged, this, relay);
  connect(&controller_, &RecordingViewModel::cameraStateChanged, this, relay);
  connect(&controller_, &RecordingViewModel::noMicrophoneSignalWarningChanged, this, relay);
}

}  // namespace qf

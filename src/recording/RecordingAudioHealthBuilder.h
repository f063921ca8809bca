#pragma once
// Builds a recording's audio health snapshot from what the engine knows of the recording (the
// request) and what its lanes counted (the evidence), picking each audio lane's verdict by the
// first rule that applies.
//
//   auto snapshot = RecordingAudioHealthBuilder::make(request, evidence);   // none without a session
#include "capture/AudioDeviceEventContextState.h"
#include "capture/AudioLiveSignalMonitor.h"
#include "capture/AudioStreamContinuityGuard.h"
#include "model/RecordingAudioHealthSnapshot.h"
#include "model/RecordingDiagnostics.h"

#include <optional>
#include <string>
#include <vector>

namespace qf {

struct RecordingAudioHealthBuilder {
  using Snapshot = RecordingAudioHealthSnapshot;

  // What the engine knows of the recording.
  struct Request {
    std::optional<std::string> recordingSessionID;
    Snapshot::RecordingMode recordingMode = Snapshot::RecordingMode::unknown;
    RecordingAudioRoute recordingRoute = RecordingAudioRoute::unknown;
    bool cameraRequested = false;
    bool microphoneRequested = false;
    bool unifiedMicrophoneDiagnosticsActive = false;
    bool writerCompleted = false;
    bool globalStreamStoppedUnexpectedly = false;
    std::optional<Snapshot::StallClassification> microphoneClassificationOverride;
    std::optional<double> microphoneStallDetectedAtSeconds;
    std::optional<double> microphoneStallThresholdSeconds;
    std::optional<MicrophoneRecoverySummary> microphoneRecoverySummary;
  };
  // What the lanes counted, gathered for one snapshot.
  struct Evidence {
    AudioDeviceEventContextState::Snapshot callbackContext;
    AudioSourceCaptureDiagnostics microphoneDiagnostics;
    AudioSourceCaptureDiagnostics systemAudioDiagnostics;
    AudioLiveSignalMonitor::Snapshot microphoneMonitor;
    AudioLiveSignalMonitor::Snapshot systemAudioMonitor;
    AudioStreamContinuityGuard::Snapshot microphoneContinuity;
    AudioStreamContinuityGuard::Snapshot systemAudioContinuity;
    std::int64_t totalDeviceEventCount = 0;
    std::vector<AudioDeviceEventSummary> retainedDeviceEvents;
  };

  // None without a session identifier or without finite, non-negative recording seconds in the
  // evidence's context.
  static std::optional<Snapshot> make(const Request& request, const Evidence& evidence);
};

}  // namespace qf

#pragma once
// The end-of-recording stock-taking of the two audio lanes: the per-source counters are closed
// with the recording's end, the audio health snapshot is made and saved, and support is told what
// happened (two final log lines, "recording_audio_capture_diagnosed", "mic_samples_missing" and,
// for a requested microphone that came out incomplete, a crash-reporting event).
//
// Writer finalisation calls it once it has a writer, on the main thread, without suspension:
//   auto diagnosis = diagnoseAudioCapture(input, services);
//   diagnostics.microphoneAudio = diagnosis.microphone; diagnostics.systemAudio = diagnosis.systemAudio;
//   diagnostics.recordingAudioHealth = diagnosis.audioHealthSnapshot;
// The input is filled from the recorder (after the sample queues drained); the services are the
// audio health layer's (snapshot, device events, save) and the telemetry sinks.
#include "model/RecordingDiagnostics.h"
#include "platform/system/Json.h"
#include "telemetry/TelemetryValue.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace qf {

struct AudioCaptureDiagnosisInput {
  // The recorder's counters; the diagnosis works on copies.
  AudioSourceCaptureDiagnostics microphone;
  AudioSourceCaptureDiagnostics systemAudio;
  bool microphoneExpected = false;
  bool streamStoppedWithError = false;
  int writerStatus = 0;  // 0 unknown … 2 completed … 4 cancelled
  struct WriterError {
    std::string domain;
    std::int64_t code = 0;
    std::string description;
  };
  std::optional<WriterError> writerError;
  // The recording-time context's seconds at `nowUptimeSeconds` (paused time out); absent when it
  // cannot say, and the pointer timeline's start is used instead.
  std::optional<double> contextRecordingSeconds;
  double nowUptimeSeconds = 0;
  double cursorRecordingStartUptimeSeconds = 0;
  std::optional<double> lastValidVideoPresentationSeconds;
  std::int64_t attemptNumber = 0;
  std::optional<std::string> recordingSessionID;
  std::int64_t timelinePauseCount = 0;
  std::int64_t timelinePauseBridgeConsumedWhilePausedCount = 0;
  std::int64_t timelinePauseBridgeSkipCount = 0;
  double ptsOffsetSeconds = 0;
  // The live signal monitors' and continuity guards' own properties, unprefixed.
  TelemetryProperties microphoneLiveSignal;
  TelemetryProperties systemAudioLiveSignal;
  TelemetryProperties microphoneContinuityGuard;
  TelemetryProperties systemAudioContinuityGuard;
};

struct AudioCaptureDiagnosisServices {
  // The audio health snapshot (writer completed, stream stopped with error, the finished
  // diagnostics, now); absent without a recording session.
  std::function<std::optional<Json>(bool writerCompleted, bool streamStoppedWithError,
                                    const AudioSourceCaptureDiagnostics& microphone,
                                    const AudioSourceCaptureDiagnostics& systemAudio, double nowUptimeSeconds)>
      makeAudioHealthSnapshot;
  // Device events during the recording: from the snapshot when there is one, else the logger's count.
  std::function<std::int64_t(const std::optional<Json>& snapshot)> deviceEventsDuringRecording;
  // Saves the snapshot and hands a microphone callback stall it shows to the audio health reporter.
  std::function<void(const Json& snapshot, bool writerCompleted)> saveAudioHealthSnapshot;
  std::function<void(std::string_view eventName, const TelemetryProperties& properties)> captureAnalyticsEvent =
      defaultCaptureAnalyticsEvent;
  std::function<void(std::string_view reason, const TelemetryProperties& properties)> captureMicrophoneCaptureIncomplete =
      defaultCaptureMicrophoneCaptureIncomplete;

  static void defaultCaptureAnalyticsEvent(std::string_view eventName, const TelemetryProperties& properties);
  static void defaultCaptureMicrophoneCaptureIncomplete(std::string_view reason, const TelemetryProperties& properties);
};

struct AudioCaptureDiagnosis {
  AudioSourceCaptureDiagnostics microphone;
  AudioSourceCaptureDiagnostics systemAudio;
  std::optional<Json> audioHealthSnapshot;
  TelemetryProperties properties;  // of "recording_audio_capture_diagnosed", sent or not
};

AudioCaptureDiagnosis diagnoseAudioCapture(const AudioCaptureDiagnosisInput& input,
                                           const AudioCaptureDiagnosisServices& services);

// The 25 properties of one source, each key after `prefix` ("mic_", "system_").
void addAudioSourceProperties(TelemetryProperties& properties, std::string_view prefix,
                              const AudioSourceCaptureDiagnostics& diagnostics);

}  // namespace qf

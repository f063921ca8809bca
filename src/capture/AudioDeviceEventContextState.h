#pragma once
// The recording-time clock and callback ledger of one recording: when the recording and its
// writer started, how long it was paused, which microphone was chosen, and for each capture lane
// (screen, system audio, microphone) how many sample callbacks came and when the first and the
// last came, in uptime and in recording seconds (seconds since the start without paused time).
// It also keeps the microphone recovery fence: the moment from which recovery waits for the first
// microphone callback.
//
// The engine stamps every callback and asks buffer times from it; the audio health code creates
// a fresh one per recording and resets it when the recording's tracking ends:
//
//   state->beginRecording(selectedMicrophoneID, hostTimeSeconds());
//   state->recordSystemAudioCallback(uptime);                    // every system-audio buffer
//   monitor.ingest(buffer, state->recordingSeconds(uptime), uptime);
//   state->markPauseStarted(uptime); ... state->markPauseEnded(uptime);
//
// All times are host uptime in seconds. Every operation takes the state's own lock; any thread.
#include "capture/AudioDeviceEventLogger.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace qf {

class AudioDeviceEventContextState {
public:
  struct Snapshot {
    std::optional<double> recordingStartUptimeSeconds;
    std::optional<double> activeRecordingSecondsAtSnapshot;
    std::optional<double> writerSessionStartedUptimeSeconds;
    std::int64_t screenCallbackCount = 0;
    std::optional<double> screenFirstCallbackUptimeSeconds;
    std::optional<double> screenLastCallbackUptimeSeconds;
    std::optional<double> screenFirstCallbackRecordingSeconds;
    std::optional<double> screenLastCallbackRecordingSeconds;
    std::int64_t systemAudioCallbackCount = 0;
    std::optional<double> systemAudioFirstCallbackUptimeSeconds;
    std::optional<double> systemAudioLastCallbackUptimeSeconds;
    std::optional<double> systemAudioFirstCallbackRecordingSeconds;
    std::optional<double> systemAudioLastCallbackRecordingSeconds;
    std::int64_t microphoneCallbackCount = 0;
    std::optional<double> microphoneFirstCallbackUptimeSeconds;
    std::optional<double> microphoneLastCallbackUptimeSeconds;
    std::optional<double> microphoneFirstCallbackRecordingSeconds;
    std::optional<double> microphoneLastCallbackRecordingSeconds;
    std::optional<double> microphoneRecoveryCallbackFenceUptimeSeconds;
    std::optional<double> firstMicrophoneCallbackAfterRecoveryFenceUptimeSeconds;
    std::optional<double> firstMicrophoneCallbackAfterRecoveryFenceRecordingSeconds;
    bool operator==(const Snapshot&) const = default;
  };

  // Clears everything, then stores the start and the chosen microphone.
  void beginRecording(std::optional<std::string> selectedMicrophoneID, double startUptimeSeconds);
  // Seconds since the start without paused time (an open pause counts as paused up to `uptime`);
  // nothing before the start, without a start, or for a time that is not finite.
  std::optional<double> recordingSeconds(double uptimeSeconds) const;

  void recordScreenCallback(double uptimeSeconds);
  void recordSystemAudioCallback(double uptimeSeconds);
  void recordMicrophoneCallback(double uptimeSeconds);
  // Sets the fence (unset for a time that is not finite or negative) and forgets the first
  // callback after the previous one.
  void markMicrophoneRecoveryFence(double uptimeSeconds);
  void markPauseStarted(double uptimeSeconds);
  void markPauseEnded(double uptimeSeconds);
  // The first call wins.
  void markWriterSessionStarted(double uptimeSeconds);

  // The recording's side of a device event: for the device `deviceID` at `uptime`.
  AudioDeviceEventLogger::EventContext eventContext(const std::optional<std::string>& deviceID,
                                                    double uptimeSeconds) const;
  // The counters; the recording seconds at `uptime` when one is given.
  Snapshot snapshot(std::optional<double> uptimeSeconds = std::nullopt) const;
  void reset();

private:
  struct Lane {
    std::int64_t count = 0;
    std::optional<double> firstUptime, lastUptime, firstRecording, lastRecording;
  };
  std::optional<double> recordingSecondsLocked(double uptimeSeconds) const;
  void stamp(Lane& lane, double uptimeSeconds);

  mutable std::mutex mutex_;
  std::optional<double> recordingStartUptimeSeconds_;
  std::optional<double> writerSessionStartedUptimeSeconds_;
  std::optional<std::string> selectedMicrophoneID_;
  double accumulatedPausedSeconds_ = 0;
  std::optional<double> pauseStartedUptimeSeconds_;
  Lane screen_, systemAudio_, microphone_;
  std::optional<double> microphoneRecoveryCallbackFenceUptimeSeconds_;
  std::optional<double> firstMicrophoneCallbackAfterRecoveryFenceUptimeSeconds_;
  std::optional<double> firstMicrophoneCallbackAfterRecoveryFenceRecordingSeconds_;
};

}  // namespace qf

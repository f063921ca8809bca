/*
 * Keeps the timing of one recording's screen, system audio and microphone callbacks, and converts
 * uptimes into recording time, which leaves pauses out. Callers pass in every time, since no clock
 * is read here. beginRecording() clears the old state, the record and mark methods add to it, and
 * eventContext() and snapshot() read it out. One mutex guards all fields, and
 * recordingSecondsLocked() and stamp() rely on their caller holding it.
 */
#include "capture/AudioDeviceEventContextState.h"

#include <algorithm>
#include <cmath>

namespace qf {

void AudioDeviceEventContextState::beginRecording(std::optional<std::string> selectedMicrophoneID,
                                                  double startUptimeSeconds) {
  // reset() takes the mutex itself, so it has to return before the lock below is taken. The other
  // order would lock it twice on one thread.
  reset();
  std::lock_guard lock(mutex_);
  recordingStartUptimeSeconds_ = startUptimeSeconds;
  selectedMicrophoneID_ = std::move(selectedMicrophoneID);
}

std::optional<double> AudioDeviceEventContextState::recordingSeconds(double uptimeSeconds) const {
  std::lock_guard lock(mutex_);
  return recordingSecondsLocked(uptimeSeconds);
}

// Started at 100 and paused from 110 to 115, uptime 130 gives 130 - 100 - 5 = 25. If a second
// pause has been open since 120, the result is 15, the same as at 120: recording time stands still
// during a pause.
std::optional<double> AudioDeviceEventContextState::recordingSecondsLocked(double u) const {
  // Empty means there is no recording time to give: nothing started, an unusable number, or a
  // moment before the start.
  if (!recordingStartUptimeSeconds_ || !std::isfinite(u) || u < *recordingStartUptimeSeconds_) return std::nullopt;
  double open = 0;
  if (pauseStartedUptimeSeconds_ && u - *pauseStartedUptimeSeconds_ >= 0) open = u - *pauseStartedUptimeSeconds_;
  return std::max(0.0, u - *recordingStartUptimeSeconds_ - accumulatedPausedSeconds_ - open);
}

// The first pair is written once and the last pair each time. A first callback from before the
// recording start leaves firstRecording empty for good, even when later ones have a recording
// time.
void AudioDeviceEventContextState::stamp(Lane& lane, double u) {
  ++lane.count;
  const auto r = recordingSecondsLocked(u);
  if (!lane.firstUptime) {
    lane.firstUptime = u;
    lane.firstRecording = r;
  }
  lane.lastUptime = u;
  lane.lastRecording = r;
}

void AudioDeviceEventContextState::recordScreenCallback(double u) {
  std::lock_guard lock(mutex_);
  stamp(screen_, u);
}

void AudioDeviceEventContextState::recordSystemAudioCallback(double u) {
  std::lock_guard lock(mutex_);
  stamp(systemAudio_, u);
}

void AudioDeviceEventContextState::recordMicrophoneCallback(double u) {
  std::lock_guard lock(mutex_);
  stamp(microphone_, u);
  // Strictly later than the fence: a callback at that very moment does not show that the
  // microphone came back. Only the first match is kept.
  if (microphoneRecoveryCallbackFenceUptimeSeconds_ && *microphoneRecoveryCallbackFenceUptimeSeconds_ < u &&
      !firstMicrophoneCallbackAfterRecoveryFenceUptimeSeconds_) {
    firstMicrophoneCallbackAfterRecoveryFenceUptimeSeconds_ = u;
    firstMicrophoneCallbackAfterRecoveryFenceRecordingSeconds_ = recordingSecondsLocked(u);
  }
}

// A new fence discards the callback found for the previous one. A negative or non-finite time
// removes the fence, and then no callback is matched.
void AudioDeviceEventContextState::markMicrophoneRecoveryFence(double u) {
  std::lock_guard lock(mutex_);
  microphoneRecoveryCallbackFenceUptimeSeconds_ = std::isfinite(u) && u >= 0 ? std::optional(u) : std::nullopt;
  firstMicrophoneCallbackAfterRecoveryFenceUptimeSeconds_.reset();
  firstMicrophoneCallbackAfterRecoveryFenceRecordingSeconds_.reset();
}

void AudioDeviceEventContextState::markPauseStarted(double u) {
  std::lock_guard lock(mutex_);
  // A repeated start keeps the earlier time, so the whole pause is subtracted.
  if (recordingStartUptimeSeconds_ && !pauseStartedUptimeSeconds_) pauseStartedUptimeSeconds_ = u;
}

void AudioDeviceEventContextState::markPauseEnded(double u) {
  std::lock_guard lock(mutex_);
  if (!pauseStartedUptimeSeconds_) return;
  // Added to the total before the open pause is cleared. An end earlier than its start adds 0
  // instead of lengthening the recording time.
  accumulatedPausedSeconds_ += std::max(0.0, u - *pauseStartedUptimeSeconds_);
  pauseStartedUptimeSeconds_.reset();
}

void AudioDeviceEventContextState::markWriterSessionStarted(double u) {
  std::lock_guard lock(mutex_);
  // The first call wins until reset().
  if (!writerSessionStartedUptimeSeconds_) writerSessionStartedUptimeSeconds_ = u;
}

AudioDeviceEventLogger::EventContext AudioDeviceEventContextState::eventContext(const std::optional<std::string>& deviceID,
                                                                                double u) const {
  std::lock_guard lock(mutex_);
  AudioDeviceEventLogger::EventContext context;
  // Assigned only when both IDs are known, so an unknown device is not reported as a mismatch.
  if (deviceID && selectedMicrophoneID_) context.selectedMicrophoneMatch = *deviceID == *selectedMicrophoneID_;
  context.recordingStartUptimeSec = recordingStartUptimeSeconds_;
  const auto now = recordingSecondsLocked(u);
  context.recordingRelativeTimeSec = now;
  context.lastMicrophoneCallbackUptimeSec = microphone_.lastUptime;
  context.lastScreenCallbackUptimeSec = screen_.lastUptime;
  context.lastSystemAudioCallbackUptimeSec = systemAudio_.lastUptime;
  // Ages in recording time, so a pause does not make a lane look stale.
  const auto age = [&](const Lane& lane) -> std::optional<double> {
    // Started at 100, last callback at 119, paused from 120 to 180: at 181 the age is 21 - 19 = 2
    // s, not 62. A callback later than the moment asked about gives no age.
    if (!now || !lane.lastRecording || *lane.lastRecording > *now) return std::nullopt;
    return *now - *lane.lastRecording;
  };
  context.microphoneCallbackAgeSec = age(microphone_);
  context.screenCallbackAgeSec = age(screen_);
  context.systemAudioCallbackAgeSec = age(systemAudio_);
  return context;
}

AudioDeviceEventContextState::Snapshot AudioDeviceEventContextState::snapshot(std::optional<double> u) const {
  std::lock_guard lock(mutex_);
  // The values are matched to the fields of Snapshot by position, so both orders must change
  // together.
  return {recordingStartUptimeSeconds_,
          u ? recordingSecondsLocked(*u) : std::nullopt,
          writerSessionStartedUptimeSeconds_,
          screen_.count, screen_.firstUptime, screen_.lastUptime, screen_.firstRecording, screen_.lastRecording,
          systemAudio_.count, systemAudio_.firstUptime, systemAudio_.lastUptime, systemAudio_.firstRecording,
          systemAudio_.lastRecording,
          microphone_.count, microphone_.firstUptime, microphone_.lastUptime, microphone_.firstRecording,
          microphone_.lastRecording,
          microphoneRecoveryCallbackFenceUptimeSeconds_,
          firstMicrophoneCallbackAfterRecoveryFenceUptimeSeconds_,
          firstMicrophoneCallbackAfterRecoveryFenceRecordingSeconds_};
}

void AudioDeviceEventContextState::reset() {
  std::lock_guard lock(mutex_);
  recordingStartUptimeSeconds_.reset();
  writerSessionStartedUptimeSeconds_.reset();
  selectedMicrophoneID_.reset();
  accumulatedPausedSeconds_ = 0;
  pauseStartedUptimeSeconds_.reset();
  screen_ = systemAudio_ = microphone_ = Lane{};
  microphoneRecoveryCallbackFenceUptimeSeconds_.reset();
  firstMicrophoneCallbackAfterRecoveryFenceUptimeSeconds_.reset();
  firstMicrophoneCallbackAfterRecoveryFenceRecordingSeconds_.reset();
}

}  // namespace qf

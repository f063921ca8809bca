#pragma once
// One audio lane of a recording, the system audio or the microphone: from a received buffer to
// its append. Every buffer is measured by the lane's live signal monitor (the caller does that,
// with its recording time); then it passes the gates in order, each refusal counted in the lane's
// diagnostics — no writer session yet, no writer input, the input busy, no video frame written
// yet, a resume whose first frame has not come — is moved onto the movie's timeline (the pause
// offset taken out) and goes through the continuity guard, which fills a stall with silence and
// keeps one format for the track. A busy input is waited for on its own readiness, briefly, so
// one slow encode does not cost audio; a refused append sets the guard back, so the lost span
// becomes silence in front of the next buffer instead of shifting the audio.
//
//   RecordingAudioLane lane("mic");
//   lane.monitor().ingest(buffer, recordingSeconds, uptime);
//   lane.append(buffer, input.get(), {.writerSessionStarted = true, .firstFrameWritten = true}, diagnostics);
//
// Not thread-safe. The engine measures on the video processing queue (`monitor`) and appends on
// the lane's own queue (`append`, `guard`); the stop takes the guard once that queue ran dry.
#include "capture/AudioLiveSignalMonitor.h"
#include "capture/AudioStreamContinuityGuard.h"
#include "model/RecordingDiagnostics.h"
#include "platform/media/AudioBuffer.h"
#include "platform/media/MediaTime.h"
#include "platform/media/MovieWriterInput.h"

#include <chrono>
#include <string>
#include <vector>

namespace qf {

class RecordingAudioLane {
public:
  // How long one buffer waits for a busy input before it is counted as an append failure.
  static constexpr std::chrono::milliseconds kReadinessWait{50};

  // What the video lane says about the movie when a buffer comes.
  struct VideoState {
    bool writerSessionStarted = false;
    bool firstFrameWritten = false;
    bool waitingForResume = false;  // paused, or resumed without a frame since
    MediaTime pauseOffset = MediaTime::zero();
  };

  // `label` names the lane in its monitor's and guard's records: "system" or "mic".
  explicit RecordingAudioLane(const std::string& label);

  AudioLiveSignalMonitor& monitor() { return monitor_; }
  const AudioLiveSignalMonitor& monitor() const { return monitor_; }
  AudioStreamContinuityGuard& guard() { return guard_; }
  const AudioStreamContinuityGuard& guard() const { return guard_; }
  // A new recording: the monitor and the guard start afresh.
  void reset();

  // Passes `buffer` through the gates and the guard to `input`; every outcome is counted in
  // `diagnostics`.
  void append(const AudioBuffer& buffer, MovieWriterInput* input, const VideoState& video,
              AudioSourceCaptureDiagnostics& diagnostics);

private:
  void appendRepaired(const std::vector<AudioBuffer>& buffers, MovieWriterInput& input,
                      AudioSourceCaptureDiagnostics& diagnostics);
  AudioLiveSignalMonitor monitor_;
  AudioStreamContinuityGuard guard_;
};

}  // namespace qf

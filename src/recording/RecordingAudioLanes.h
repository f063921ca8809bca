#pragma once
// The recording's two audio lanes, system audio and the microphone, as the one place the sample
// path hands audio to. Each lane appends on a process-wide serial queue of its own, behind a bound
// that drops and counts what cannot wait: a busy input holds up only its own lane, never frames
// and never the other lane. Each lane counts what reached it in its source's capture diagnostics;
// a span dropped at the bound becomes silence through the lane's continuity guard once buffers
// flow again.
//
//   auto lanes = std::make_shared<RecordingAudioLanes>();
//   lanes->reset(includeSystemAudio, includeMicrophone);             // main thread, at a start
//   lanes->lane(type).monitor().ingest(buffer, recordingSeconds, uptime);  // processing queue
//   lanes->enqueue(type, buffer, input, video, recordingSeconds);    // processing queue
//   RecordingAudioLanes::drainQueues();                              // then guards and counts
//
// Threads. `enqueue` and each lane's monitor belong to the video processing queue; each lane's
// guard and diagnostics belong to that lane's queue while buffers flow, and are read or changed
// elsewhere only after both lane queues ran dry (`drainQueues`, or a drain through them).
#include "model/RecordingDiagnostics.h"
#include "platform/media/AudioBuffer.h"
#include "platform/media/MovieWriterInput.h"
#include "platform/screen/StreamSample.h"
#include "platform/system/SerialQueue.h"
#include "recording/BoundedSampleIntake.h"
#include "recording/RecordingAudioLane.h"

#include <memory>

namespace qf {

class RecordingAudioLanes : public std::enable_shared_from_this<RecordingAudioLanes> {
public:
  // The queue a lane appends on (`type` audio or microphone), one per lane for the process.
  static const std::shared_ptr<SerialQueue>& queue(StreamOutputType type);
  // Waits until both lanes ran what was queued before; never on a lane's own queue.
  static void drainQueues();

  // A new recording: monitors, guards and diagnostics start afresh, each source marked as
  // requested or not, and the bound's counts are zeroed. While no buffer is in flight.
  void reset(bool systemAudioRequested, bool microphoneRequested);

  RecordingAudioLane& lane(StreamOutputType type) { return type == StreamOutputType::microphone ? microphone_ : systemAudio_; }
  const RecordingAudioLane& lane(StreamOutputType type) const {
    return type == StreamOutputType::microphone ? microphone_ : systemAudio_;
  }
  AudioSourceCaptureDiagnostics& diagnostics(StreamOutputType type) {
    return type == StreamOutputType::microphone ? microphoneDiagnostics_ : systemAudioDiagnostics_;
  }
  const AudioSourceCaptureDiagnostics& diagnostics(StreamOutputType type) const {
    return type == StreamOutputType::microphone ? microphoneDiagnostics_ : systemAudioDiagnostics_;
  }
  // Buffers waiting for each lane's queue and those dropped at its bound, this recording.
  const BoundedSampleIntake& intake() const { return intake_; }

  // Hands `buffer` to its lane's queue, which passes it through the lane's gates and guard to
  // `input` as `video` found the movie; false when the lane's bound dropped it.
  bool enqueue(StreamOutputType type, AudioBuffer buffer, std::shared_ptr<MovieWriterInput> input,
               const RecordingAudioLane::VideoState& video, double recordingSeconds);

private:
  RecordingAudioLane systemAudio_{"system"};
  RecordingAudioLane microphone_{"mic"};
  AudioSourceCaptureDiagnostics systemAudioDiagnostics_;
  AudioSourceCaptureDiagnostics microphoneDiagnostics_;
  // No screen samples come here; each audio lane may hold about two seconds of buffers.
  BoundedSampleIntake intake_{{.screen = 0,
                               .audio = BoundedSampleIntake::kDefaultAudioLimit,
                               .microphone = BoundedSampleIntake::kDefaultAudioLimit}};
};

}  // namespace qf

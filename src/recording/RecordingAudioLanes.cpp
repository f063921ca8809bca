/*
 * Routes each audio buffer to the serial queue of its source and runs the lane's gates and writing
 * there. A slot in the intake is taken by the caller and given back on the queue, so both sides
 * touch the intake.
 */
#include "recording/RecordingAudioLanes.h"

namespace qf {

const std::shared_ptr<SerialQueue>& RecordingAudioLanes::queue(StreamOutputType type) {
  // Function-local statics are built once and shared by every instance, so a drain also waits for
  // buffers another instance queued.
  static const auto systemAudio = std::make_shared<SerialQueue>("com.quillframe.recorder.system-audio-lane");
  static const auto microphone = std::make_shared<SerialQueue>("com.quillframe.recorder.microphone-lane");
  return type == StreamOutputType::microphone ? microphone : systemAudio;
}

void RecordingAudioLanes::drainQueues() {
  queue(StreamOutputType::audio)->drain();
  queue(StreamOutputType::microphone)->drain();
}

void RecordingAudioLanes::reset(bool systemAudioRequested, bool microphoneRequested) {
  systemAudio_.reset();
  microphone_.reset();
  systemAudioDiagnostics_ = AudioSourceCaptureDiagnostics();
  systemAudioDiagnostics_.requested = systemAudioRequested;
  microphoneDiagnostics_ = AudioSourceCaptureDiagnostics();
  microphoneDiagnostics_.requested = microphoneRequested;
  intake_.resetCounts();
}

bool RecordingAudioLanes::enqueue(StreamOutputType type, AudioBuffer buffer, std::shared_ptr<MovieWriterInput> input,
                                  const RecordingAudioLane::VideoState& video, double recordingSeconds) {
  if (!intake_.enter(type)) return false;
  // Needs the object to be held by a shared_ptr: without a living owner the lock fails and the
  // buffer is skipped.
  queue(type)->async([weak = weak_from_this(), type, buffer = std::move(buffer), input = std::move(input), video,
                      recordingSeconds] {
    auto self = weak.lock();
    if (!self) return;
    // Freed before the append, so the bound counts waiting buffers and not the one being written.
    self->intake_.leave(type);
    AudioSourceCaptureDiagnostics& diagnostics = self->diagnostics(type);
    diagnostics.noteReceivedBuffer(recordingSeconds);
    self->lane(type).append(buffer, input.get(), video, diagnostics);
  });
  return true;
}

}  // namespace qf

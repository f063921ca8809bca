/*
 * Moves one captured buffer through a row of early returns, shifts its time and lets the guard
 * decide what is written. The guard can hand back several buffers for one, such as silence before
 * the sound, so writing is a loop that ends at the first failure. The guard's expected time
 * carries a loss over to the next buffer.
 */
#include "recording/RecordingAudioLane.h"

namespace qf {

RecordingAudioLane::RecordingAudioLane(const std::string& label)
    : monitor_(label), guard_(label, AudioStreamContinuityGuard::kEngineGapThresholdSeconds) {}

void RecordingAudioLane::reset() {
  monitor_.reset();
  guard_.reset();
}

void RecordingAudioLane::append(const AudioBuffer& buffer, MovieWriterInput* input, const VideoState& video,
                                AudioSourceCaptureDiagnostics& diagnostics) {
  // The first gate to refuse takes the count and returns before the guard, whose expected time
  // stays as it was.
  if (!video.writerSessionStarted) return void(++diagnostics.droppedBeforeWriterStartCount);
  if (!input) return void(++diagnostics.droppedMissingWriterInputCount);
  if (!input->isReadyForMoreMediaData()) return void(++diagnostics.droppedInputNotReadyCount);
  if (!video.firstFrameWritten) return void(++diagnostics.droppedBeforeVideoStartCount);
  if (video.waitingForResume) return void(++diagnostics.droppedWaitingForResumeVideoCount);
  // A buffer stamped 10.1 s with a pause offset of 2 s lands at 8.1 s.
  const MediaTime retimedTime = buffer.presentationTime() - video.pauseOffset;
  if (!retimedTime.isNumeric()) return void(++diagnostics.timingAdjustmentFailureCount);
  appendRepaired(guard_.process(buffer.withPresentationTime(retimedTime)), *input, diagnostics);
}

void RecordingAudioLane::appendRepaired(const std::vector<AudioBuffer>& buffers, MovieWriterInput& input,
                                        AudioSourceCaptureDiagnostics& diagnostics) {
  for (const AudioBuffer& buffer : buffers) {
    if (input.waitUntilReadyForMoreMediaData(kReadinessWait) && input.append(buffer)) {
      diagnostics.noteAppendedBuffer(buffer.presentationTime().seconds());
      continue;
    }
    ++diagnostics.appendFailureCount;
    // The rest of the list is dropped; the guard goes back to the refused buffer's start.
    const MediaTime failedAt = buffer.presentationTime();
    const MediaTime expected = guard_.expectedNextPTS();
    // Moves only backwards: a 0.2 s buffer refused at 1.2 s left 1.4 s expected, so 1.2 s is
    // restored.
    if (failedAt.isNumeric() && (!expected.isNumeric() || expected > failedAt)) guard_.setExpectedNextPTS(failedAt);
    break;
  }
}

}  // namespace qf

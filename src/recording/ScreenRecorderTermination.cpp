/*
 * Finds the termination lifecycle the recorder reports to and turns a stop step's error or the
 * writer's state into the facts its marker record carries.
 */
#include "recording/ScreenRecorderTermination.h"

#include "recording/RecordingTerminationLifecycle.h"
#include "recording/ScreenRecorder.h"

namespace qf {

// Without an injected lifecycle the process-wide one is used, so the reference is valid either
// way.
RecordingTerminationLifecycle& ScreenRecorder::terminationLifecycle() const {
  RecordingTerminationLifecycle* lifecycle = shared_.read(&Shared::terminationLifecycle);
  return lifecycle ? *lifecycle : RecordingTerminationLifecycle::shared();
}

RecordingTerminationSubstageRecord stopStepErrorFacts(const std::optional<StreamStopError>& error,
                                                      RecordingTerminationFailureReason reason) {
  RecordingTerminationSubstageRecord facts;
  facts.errorPresent = error.has_value();
  // Without an error the reason stays unset too, even though the caller passed one.
  if (!error) return facts;
  facts.failureReason = reason;
  facts.errorCategory = recordingTerminationErrorCategory(error->domain);
  facts.errorCode = error->code;
  return facts;
}

RecordingTerminationSubstageRecord writerStepFacts(const MovieWriter& writer) {
  RecordingTerminationSubstageRecord facts;
  const auto status = static_cast<std::int64_t>(writer.status());
  facts.writerStatus = status;
  // Only 0 to 4 map onto the enum: 3 becomes `failed`, while 7 would become `unknown` and still be
  // kept as the number in writerStatus.
  facts.writerState = status >= 0 && status <= 4 ? static_cast<RecordingTerminationWriterState>(status)
                                                 : RecordingTerminationWriterState::unknown;
  const std::optional<MediaError> error = writer.error();
  facts.errorPresent = error.has_value();
  if (error) {
    facts.errorCategory = recordingTerminationErrorCategory(error->domain);
    facts.errorCode = error->code;
  }
  return facts;
}

}  // namespace qf

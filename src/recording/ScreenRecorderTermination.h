#pragma once
// What the engine's stop steps write into the crash-safe marker beyond their stage and outcome.
#include "platform/media/MovieWriter.h"
#include "recording/RecordingTerminationRecords.h"
#include "recording/StreamStopError.h"

#include <optional>

namespace qf {

// A step that ended with `error` or without one: whether it had one and, when it did, `reason`
// and the error's category and code.
RecordingTerminationSubstageRecord stopStepErrorFacts(const std::optional<StreamStopError>& error,
                                                      RecordingTerminationFailureReason reason);
// The writer's numeric status, whether it has an error, its state by that number and the error's
// category and code.
RecordingTerminationSubstageRecord writerStepFacts(const MovieWriter& writer);

}  // namespace qf

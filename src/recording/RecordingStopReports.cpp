/*
 * Turns the outcomes around a stop into reportable form: a stale token becomes a log line and a
 * breadcrumb, and the answer of the microphone wait becomes a completion that the controller can
 * query. The failure names are fixed strings, separate from the enumerator names.
 */
#include "recording/RecordingStopReports.h"

#include "platform/system/Log.h"
#include "platform/system/AppLog.h"

namespace qf {

void logStopInvalidated(const RecordingStopOwnership::Token& token, std::string_view stage, std::string_view reason,
                        std::string_view source, const RecordingTelemetryHooks& hooks) {
  const Logger& log = appDelegateLog();
  auto route = toString(token.route);
  // The log calls the generation "gen" and passes it as a number, while the breadcrumb below calls
  // it "generation" and passes text. The tests check both spellings, so keep them apart.
  log.info("[RCA_PATH][REC_STOP_INVALIDATED]", {{"source", source},
                                                {"route", route},
                                                {"gen", token.generation},
                                                {"stage", stage},
                                                {"reason", reason}});
  hooks.addRecordingDiagnosticBreadcrumb("recording.stop", "Recording stop invalidated",
                                         {{"source", source},
                                          {"route", route},
                                          {"generation", std::to_string(token.generation)},
                                          {"stage", stage},
                                          {"reason", reason}});
}

std::string_view toString(FallbackMicrophoneAwaitFailure failure) {
  switch (failure) {
    case FallbackMicrophoneAwaitFailure::timedOut: return "timed_out";
    case FallbackMicrophoneAwaitFailure::cancelled: return "cancelled";
    case FallbackMicrophoneAwaitFailure::stopNotRequested: return "stop_not_requested";
    case FallbackMicrophoneAwaitFailure::staleAttempt: return "stale_attempt";
  }
  // Reached only for a value outside the named enumerators. Leaving out a default case lets
  // compilers warn when a new enumerator has no name yet.
  return {};
}

// Sets exactly one of the two optionals, matching the case, so a caller that reads the wrong one
// gets an empty optional.
FallbackMicrophoneCompletion FallbackMicrophoneCompletion::fromAwaitResult(const FallbackMicrophoneAwaitResult& result) {
  FallbackMicrophoneCompletion completion;
  if (const auto* finished = std::get_if<FallbackMicrophoneFinishResult>(&result)) {
    completion.case_ = Case::finalized;
    completion.finishResult_ = *finished;
  } else {
    completion.case_ = Case::unavailable;
    // Cannot throw for the other type: the variant has two alternatives and the first was ruled
    // out above.
    completion.unavailableReason_ = std::get<FallbackMicrophoneAwaitFailure>(result);
  }
  return completion;
}

}  // namespace qf

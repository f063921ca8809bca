#pragma once
// The controller's small pieces around a stop: the one report of a stop that found its token no
// longer current, how the fallback microphone's wait ended for a stop, and when the signal
// analysis of a finished fallback microphone file starts.
#include "platform/system/SerialQueue.h"
#include "recording/MainThread.h"
#include "recording/RecordingStopOwnership.h"
#include "recording/RecordingTelemetryHooks.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace qf {

// The callers of `logStopInvalidated`.
inline constexpr std::string_view kStopInvalidationSourceManualStop = "manual_stop";
inline constexpr std::string_view kStopInvalidationSourceInProgressDiscard = "in_progress_discard";

// One log line "[RCA_PATH][REC_STOP_INVALIDATED]" and the breadcrumb "Recording stop invalidated";
// no analytics event, nothing else changes.
void logStopInvalidated(const RecordingStopOwnership::Token& token, std::string_view stage, std::string_view reason,
                        std::string_view source, const RecordingTelemetryHooks& hooks);

// The finish facts of a fallback microphone file (the audio layer's result, as the stop reads it).
struct FallbackMicrophoneFinishResult {
  std::string attempt;
  bool fileExists = false;
  std::int64_t fileSizeBytes = 0;
  std::optional<std::string> errorDescription;
  std::optional<std::string> errorDomain;
  std::optional<std::int64_t> errorCode;
  bool recordingSuccessfullyFinished = false;
  bool packageOwnershipValid = false;

  // A file for preview and export: present, not empty, finished, still the package's own.
  bool isUsable() const {
    return fileExists && fileSizeBytes >= 1 && recordingSuccessfullyFinished && packageOwnershipValid;
  }
  bool operator==(const FallbackMicrophoneFinishResult&) const = default;
};

// How the wait for the microphone file ended without a finish result.
enum class FallbackMicrophoneAwaitFailure { timedOut, cancelled, stopNotRequested, staleAttempt };
std::string_view toString(FallbackMicrophoneAwaitFailure failure);

// The wait's own answer: a finish result, or why there is none.
using FallbackMicrophoneAwaitResult = std::variant<FallbackMicrophoneFinishResult, FallbackMicrophoneAwaitFailure>;

class FallbackMicrophoneCompletion {
public:
  enum class Case { finalized, unavailable, notApplicable };

  static FallbackMicrophoneCompletion notApplicable() { return FallbackMicrophoneCompletion(); }
  // A finished wait is always `finalized`, usable or not; every other answer is `unavailable`.
  static FallbackMicrophoneCompletion fromAwaitResult(const FallbackMicrophoneAwaitResult& result);

  Case kind() const { return case_; }
  const std::optional<FallbackMicrophoneFinishResult>& finishResult() const { return finishResult_; }
  std::optional<FallbackMicrophoneAwaitFailure> unavailableReason() const { return unavailableReason_; }
  // The file goes into preview and export.
  bool providesMicrophoneFile() const { return finishResult_ && finishResult_->isUsable(); }

private:
  Case case_ = Case::notApplicable;
  std::optional<FallbackMicrophoneFinishResult> finishResult_;
  std::optional<FallbackMicrophoneAwaitFailure> unavailableReason_;
};

// Starts the signal analysis of a usable finished file and returns at once: `analyze` runs on
// `queue`, then `report` runs on the main thread with its result. A file that is not usable
// starts nothing. True when the analysis was started.
template <class Analysis>
bool scheduleMicrophoneSignalAnalysis(const FallbackMicrophoneFinishResult& result, const std::filesystem::path& fileURL,
                                      SerialQueue& queue,
                                      std::function<Analysis(const std::filesystem::path&)> analyze,
                                      std::function<void(const FallbackMicrophoneFinishResult&, Analysis)> report) {
  if (!result.isUsable()) return false;
  return queue.async([result, fileURL, analyze = std::move(analyze), report = std::move(report)] {
    auto analysis = analyze(fileURL);
    postToMainThread([result, report, analysis = std::move(analysis)] { report(result, analysis); });
  });
}

}  // namespace qf

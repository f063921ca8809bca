/*
 * Decides whether a finish callback belongs to the current microphone attempt, and whether a
 * reported error still left a complete file. The binding compares the calling object first and the
 * path second, with both paths put through the same normalisation.
 */
#include "capture/FallbackMicrophoneAttempt.h"

namespace qf {

// Works on the text only, so symbolic links are not resolved. "a/./b/../c/" becomes "a/c/" and
// then "a/c"; a bare root has no relative part and is left as it is.
std::filesystem::path standardizedPath(const std::filesystem::path& path) {
  std::filesystem::path normal = path.lexically_normal();
  // "dir/" and "dir" name the same location.
  if (normal.has_relative_path() && normal.filename().empty()) normal = normal.parent_path();
  return normal;
}

bool FallbackMicrophoneFinishReceipt::recordingSuccessfullyFinishedFor(
    const std::optional<FallbackMicrophoneFinishError>& error) {
  if (!error) return true;
  if (!error->userInfo.is_object()) return false;
  const auto found = error->userInfo.find("recordingSuccessfullyFinished");
  if (found == error->userInfo.end()) return false;
  if (found->is_boolean()) return found->get<bool>();
  if (found->is_number()) return found->get<double>() != 0;
  return false;
}

std::string_view toString(FallbackMicrophoneAbandonReason reason) {
  switch (reason) {
    case FallbackMicrophoneAbandonReason::discard: return "discard";
    case FallbackMicrophoneAbandonReason::recordingFailureCleanup: return "recordingFailureCleanup";
    case FallbackMicrophoneAbandonReason::applicationTermination: return "applicationTermination";
    case FallbackMicrophoneAbandonReason::finishNeverArrived: return "finishNeverArrived";
  }
  return "discard";
}

void FallbackMicrophoneFinalizationBinding::bind(const std::shared_ptr<void>& output, FallbackMicrophoneAttemptIdentity attempt) {
  output_ = output;
  attempt_ = std::move(attempt);
}

FallbackMicrophoneOutputMatch FallbackMicrophoneFinalizationBinding::match(const void* caller,
                                                                           const std::filesystem::path& url) const {
  // Locking the weak pointer makes a destroyed output stale even if a new object now has the same
  // address.
  const auto output = output_.lock();
  if (!output || output.get() != caller || !attempt_) return {FallbackMicrophoneOutputMatch::Kind::staleOutput, {}};
  if (standardizedPath(url) != standardizedPath(attempt_->outputURL))
    return {FallbackMicrophoneOutputMatch::Kind::mismatchedURL, {}};
  return {FallbackMicrophoneOutputMatch::Kind::matched, attempt_};
}

void FallbackMicrophoneFinalizationBinding::unbind(const FallbackMicrophoneAttemptIdentity& attempt) {
  // A late unbind for an older attempt must not clear the binding of a newer one.
  if (attempt_ != attempt) return;
  output_.reset();
  attempt_.reset();
}

}  // namespace qf

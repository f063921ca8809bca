#pragma once
// The records of one microphone sidecar attempt: the microphone recorded beside the screen
// capture into a file of its own ("media/microphone.m4a"), one attempt per recording start. They
// say who the attempt is, what the file output reported when it finished the file, how a wait for
// that finish ended, whether a finish callback came from the output that records the current
// attempt, why an attempt was given up, and which sidecar files must not be used.
//
// The identity, receipt and result are values; the binding and the availability set belong to the
// recording controller and live on the main thread.
#include "model/ProjectPackageIdentity.h"
#include "platform/system/Json.h"
#include "platform/system/Uuid.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>

namespace qf {

// A path with its dot segments removed: the one form every comparison of sidecar paths uses.
std::filesystem::path standardizedPath(const std::filesystem::path& path);

struct FallbackMicrophoneAttemptIdentity {
  Uuid token;
  std::int64_t attemptNumber = 0;
  std::string recordingSessionID;
  std::string projectID;
  std::filesystem::path packageURL;  // standardised by whoever builds the identity
  ProjectPackageIdentity packageOwnershipIdentity;
  std::filesystem::path outputURL;  // standardised
  bool operator==(const FallbackMicrophoneAttemptIdentity&) const = default;
};

// The error a file output's finish reported.
struct FallbackMicrophoneFinishError {
  std::string description;
  std::string domain;
  std::int64_t code = 0;
  // Facts the output attached; "recordingSuccessfullyFinished" (a number) says the file was
  // completed although an error was reported.
  Json userInfo = Json::object();
};

struct FallbackMicrophoneFinishReceipt {
  std::filesystem::path outputURL;
  bool fileExists = false;
  std::int64_t fileSizeBytes = 0;
  std::optional<std::string> errorDescription;
  std::optional<std::string> errorDomain;
  std::optional<std::int64_t> errorCode;
  bool recordingSuccessfullyFinished = false;
  bool packageOwnershipValid = false;
  bool operator==(const FallbackMicrophoneFinishReceipt&) const = default;

  // True without an error; with one, what its "recordingSuccessfullyFinished" number says (false
  // when it has none, or something other than a number).
  static bool recordingSuccessfullyFinishedFor(const std::optional<FallbackMicrophoneFinishError>& error);
};

struct FallbackMicrophoneFinishResult {
  FallbackMicrophoneAttemptIdentity attempt;
  bool fileExists = false;
  std::int64_t fileSizeBytes = 0;
  std::optional<std::string> errorDescription;
  std::optional<std::string> errorDomain;
  std::optional<std::int64_t> errorCode;
  bool recordingSuccessfullyFinished = false;
  bool packageOwnershipValid = false;
  bool operator==(const FallbackMicrophoneFinishResult&) const = default;

  // A non-empty file, finished properly, in a package that still belongs to the attempt.
  bool isUsable() const { return fileExists && fileSizeBytes >= 1 && recordingSuccessfullyFinished && packageOwnershipValid; }
};

// How a wait for an attempt's finish ended.
struct FallbackMicrophoneAwaitResult {
  enum class Kind { finished, timedOut, cancelled, stopNotRequested, staleAttempt };
  Kind kind = Kind::staleAttempt;
  std::optional<FallbackMicrophoneFinishResult> result;       // finished
  std::optional<FallbackMicrophoneAttemptIdentity> attempt;   // timedOut, cancelled, stopNotRequested
  bool operator==(const FallbackMicrophoneAwaitResult&) const = default;

  static FallbackMicrophoneAwaitResult finished(FallbackMicrophoneFinishResult r) { return {Kind::finished, std::move(r), {}}; }
  static FallbackMicrophoneAwaitResult timedOut(FallbackMicrophoneAttemptIdentity a) { return {Kind::timedOut, {}, std::move(a)}; }
  static FallbackMicrophoneAwaitResult cancelled(FallbackMicrophoneAttemptIdentity a) { return {Kind::cancelled, {}, std::move(a)}; }
  static FallbackMicrophoneAwaitResult stopNotRequested(FallbackMicrophoneAttemptIdentity a) {
    return {Kind::stopNotRequested, {}, std::move(a)};
  }
  static FallbackMicrophoneAwaitResult staleAttempt() { return {}; }
};

struct FallbackMicrophoneOutputMatch {
  enum class Kind { matched, staleOutput, mismatchedURL };
  Kind kind = Kind::staleOutput;
  std::optional<FallbackMicrophoneAttemptIdentity> attempt;  // matched
  bool operator==(const FallbackMicrophoneOutputMatch&) const = default;
};

struct FallbackMicrophoneCallbackDisposition {
  enum class Kind { accepted, staleAttempt, mismatchedURL, duplicate, abandoned };
  Kind kind = Kind::staleAttempt;
  std::optional<FallbackMicrophoneFinishResult> result;  // accepted
  bool wasLate = false;                                   // accepted after the wait had ended
  bool operator==(const FallbackMicrophoneCallbackDisposition&) const = default;
};

enum class FallbackMicrophoneAbandonReason {
  discard,
  recordingFailureCleanup,
  applicationTermination,
  // The wait for the finish ended and the finish never came before the next recording began.
  finishNeverArrived,
};
std::string_view toString(FallbackMicrophoneAbandonReason reason);

// Ties the live file output to the attempt it records; holds the output weakly.
class FallbackMicrophoneFinalizationBinding {
public:
  void bind(const std::shared_ptr<void>& output, FallbackMicrophoneAttemptIdentity attempt);
  // Whether the output object `caller` finishing `url` belongs to the bound attempt.
  FallbackMicrophoneOutputMatch match(const void* caller, const std::filesystem::path& url) const;
  void unbind(const FallbackMicrophoneAttemptIdentity& attempt);
  const std::optional<FallbackMicrophoneAttemptIdentity>& attempt() const { return attempt_; }

private:
  std::weak_ptr<void> output_;
  std::optional<FallbackMicrophoneAttemptIdentity> attempt_;
};

// Sidecar files that must not be used, by their standardised paths.
struct FallbackMicrophoneSidecarAvailability {
  std::set<std::filesystem::path> unavailableURLs;
  void markUnavailable(const std::filesystem::path& url) { unavailableURLs.insert(standardizedPath(url)); }
  void markAvailable(const std::filesystem::path& url) { unavailableURLs.erase(standardizedPath(url)); }
  bool isUnavailable(const std::filesystem::path& url) const { return unavailableURLs.contains(standardizedPath(url)); }
};

}  // namespace qf

#pragma once
// One attempt of the editor to open a project, as a receipt: who the attempt is, what the editor
// learnt while opening (project and recording session, how the document was obtained, the screen
// file's size class, cursor data, the main player item's outcome) and how it ended. Written as
// compact JSON (dates as seconds since 2001-01-01 UTC) to the Diagnostics folder while it runs
// and once more when it has ended; its facts become the "editor_initialization_outcome" event.
#include "editor/EditorInitialization.h"
#include "model/EditorPlayerItemOutcome.h"
#include "platform/system/Json.h"
#include "platform/system/Uuid.h"

#include <cstdint>
#include <optional>
#include <string>

namespace qf {

struct EditorInitializationAttemptIdentity {
  Uuid attemptID;
  Uuid videoLoadID;
  std::string editorSessionID = "unknown";
  std::optional<std::string> requestedProjectID;
  EditorInitializationTransitionContext transitionContext = EditorInitializationTransitionContext::editorOpening;
  std::optional<Uuid> projectOpenID;
  std::optional<std::int64_t> openAttemptIndex;
  bool operator==(const EditorInitializationAttemptIdentity&) const = default;
};

struct EditorInitializationErrorDetail {
  std::string domain = "unknown";
  std::int64_t code = 0;
  std::optional<std::string> underlyingDomain;
  std::optional<std::int64_t> underlyingCode;
  bool operator==(const EditorInitializationErrorDetail&) const = default;

  // A domain is kept only when it is 1 to 64 characters of ASCII letters, digits, "-", "." and "_".
  static std::string sanitizedDomain(std::string_view domain);
  static EditorInitializationErrorDetail make(std::string_view domain, std::int64_t code);
};

// "unknown", "0", "lt_1mb", "1_to_50mb", "50_to_500mb", "gte_500mb" (decimal units).
std::string screenMediaSizeBucket(std::optional<std::int64_t> bytes);

struct EditorInitializationReceipt {
  static constexpr std::size_t kMaxEncodedBytes = 32768;

  std::int64_t schemaVersion = 2;
  EditorInitializationAttemptIdentity identity;
  std::optional<std::string> recordingSessionID;
  std::optional<std::string> admittedProjectID;
  std::optional<EditorProjectPersistenceOutcome> projectPersistence;
  std::optional<std::string> notedRecordingSessionID;
  std::optional<std::string> notedProjectID;
  std::optional<EditorPlayerItemOutcome> playerOutcome;
  std::optional<EditorInitializationTerminalOutcome> terminalOutcome;
  std::optional<EditorInitializationFailureStage> failureStage;
  std::optional<EditorInitializationFailureReason> failureReason;
  std::optional<EditorInitializationErrorDetail> failureError;
  std::optional<std::string> screenMediaSize;
  std::optional<bool> packageHasCursorData;
  std::optional<EditorInitializationTransitionContext> terminalTransitionContext;
  double updatedAt = 0;  // seconds since 2001-01-01 UTC

  bool operator==(const EditorInitializationReceipt&) const = default;

  static EditorInitializationReceipt make(EditorInitializationAttemptIdentity identity, double now);
  EditorInitializationReceipt settingTerminalOutcome(EditorInitializationTerminalOutcome outcome, double now) const;
  // None when the receipt already has a terminal outcome.
  std::optional<EditorInitializationReceipt> abandoning(std::optional<EditorInitializationTransitionContext> context, double now) const;

  // Compact JSON; none when a value cannot be written or the text is over the size limit.
  std::optional<std::string> encode() const;
  // None for anything unreadable: bad JSON, a missing identity or time, an unknown value.
  static std::optional<EditorInitializationReceipt> decode(std::string_view text);

  // The outcome event's properties; `persisted` tells whether the finished file was written.
  Json telemetryProperties(bool persisted) const;
};

// Seconds since 2001-01-01 UTC of the current time.
double receiptNow();
// Lower-case UUID text, none when `text` is absent or no UUID.
std::optional<std::string> normalizedReceiptID(const std::optional<std::string>& text);

}  // namespace qf

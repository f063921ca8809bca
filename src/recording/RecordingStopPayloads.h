#pragma once
// The records a stop transaction passes between its steps, from the capture engine's writer
// finalisation to the engine's stop and on to the recording controller. Every step answers with a
// `RecordingStopOwnedOutcome`: completed with its value, or invalidated with its token and the
// evidence of the innermost checkpoint that found the token (or the finalisation context) stale.
// An enclosing step passes an invalidated outcome on unchanged. Nothing here is ever written.
#include "model/RecordingDiagnostics.h"
#include "model/ZoomRegion.h"
#include "platform/media/MovieWriter.h"
#include "recording/RecordingStopOwnership.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace qf {

struct RecordingStopInvalidationEvidence {
  // The invalidation reasons.
  static constexpr std::string_view kStopTokenNotCurrent = "stop_token_not_current";
  static constexpr std::string_view kFinalizationContextNotCurrent = "finalization_context_not_current";
  static constexpr std::string_view kRecorderUnavailable = "recorder_unavailable";

  std::string stage;
  std::string reason;

  bool operator==(const RecordingStopInvalidationEvidence&) const = default;
};

// One checkpoint of a stop: its stage name and the reason it reports when it fails.
struct RecordingStopCheckpoint {
  std::string_view stage;
  std::string_view reason;
};

// Every checkpoint stage of the engine's stop, the engine's finaliser and the controller's
// completion, with its reason; the vocabulary that evidence and reports use.
std::span<const RecordingStopCheckpoint> recordingStopCheckpoints();
// The evidence a named checkpoint reports; nothing for a name outside the vocabulary.
std::optional<RecordingStopInvalidationEvidence> recordingStopEvidence(std::string_view stage);

template <class Value>
class RecordingStopOwnedOutcome {
public:
  struct Invalidated {
    RecordingStopOwnership::Token token;
    RecordingStopInvalidationEvidence evidence;
  };

  static RecordingStopOwnedOutcome completed(Value value) { return RecordingStopOwnedOutcome(std::move(value)); }
  static RecordingStopOwnedOutcome invalidated(RecordingStopOwnership::Token token,
                                               RecordingStopInvalidationEvidence evidence) {
    return RecordingStopOwnedOutcome(Invalidated{std::move(token), std::move(evidence)});
  }
  // Passes another step's invalidation on unchanged (same token, same evidence).
  template <class Other>
  static RecordingStopOwnedOutcome passing(const typename RecordingStopOwnedOutcome<Other>::Invalidated& other) {
    return RecordingStopOwnedOutcome(Invalidated{other.token, other.evidence});
  }

  bool isCompleted() const { return std::holds_alternative<Value>(state_); }
  const Value* value() const { return std::get_if<Value>(&state_); }
  const Invalidated* invalidation() const { return std::get_if<Invalidated>(&state_); }

private:
  explicit RecordingStopOwnedOutcome(Value value) : state_(std::move(value)) {}
  explicit RecordingStopOwnedOutcome(Invalidated invalidated) : state_(std::move(invalidated)) {}
  std::variant<Value, Invalidated> state_;
};

// The outcome of a step that only acts.
using RecordingStopStepOutcome = RecordingStopOwnedOutcome<std::monostate>;

// The engine's writer objects as the finalisation sees them: shared references compared by
// identity, never copies. The engine passes its movie writer and inputs; the context keeps them
// alive while the finalisation runs.
struct RecordingWriterObjects {
  std::shared_ptr<const MovieWriter> writer;
  std::shared_ptr<const MovieWriterInput> videoInput;
  std::shared_ptr<const MovieWriterInput> systemAudioInput;
  std::shared_ptr<const MovieWriterInput> microphoneInput;
  std::optional<std::filesystem::path> outputURL;

  // Same objects (absent equals absent) and the same output file.
  bool isSameAs(const RecordingWriterObjects& other) const;
};

struct RecordingStopFinalizationContext {
  RecordingStopOwnership::Token token;
  RecordingWriterObjects objects;
};

// Still current only while its token is and the engine still holds the very same writer objects
// and output file; anything else means another recording or finalisation took the engine over.
bool isFinalizationCurrent(const RecordingStopOwnership& ownership, const RecordingStopFinalizationContext& context,
                           const RecordingWriterObjects& engineCurrent);

struct RecordingStopFinalizationPayload {
  std::optional<std::filesystem::path> finalURL;
  RecordingDiagnostics diagnostics;
};

struct RecordingStopEnginePayload {
  RecordingStopOwnership::Token token;
  std::optional<std::filesystem::path> finalURL;
  RecordingDiagnostics diagnostics;
  std::optional<std::filesystem::path> cursorDataURL;
  std::vector<ZoomRegion> generatedZoomRegions;

  // From the finalisation payload and the engine's published cursor data file and zoom regions
  // as they stand at the end of the stop.
  static RecordingStopEnginePayload make(RecordingStopOwnership::Token token,
                                         RecordingStopFinalizationPayload finalization,
                                         std::optional<std::filesystem::path> cursorDataURL,
                                         std::vector<ZoomRegion> generatedZoomRegions);
};

}  // namespace qf

#pragma once
// Which export attempt owns the export engine and how far it has come, so a late callback of an
// old attempt changes nothing and a cancellation that arrives once the finished file is being
// moved over the destination is refused (a complete file is never thrown away). The engine keeps
// one `ExportAttemptControl` and applies every step through it with the attempt's identifier.
#include "export/ExportAttemptDiagnostics.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace qf {

struct ExportAttemptAdmission {
  std::optional<std::string> activeAttemptID;
  bool workerReserved = false;
  bool operator==(const ExportAttemptAdmission&) const = default;
};

struct ExportCancellationGate {
  // From `committing` on, the commit of the output to the destination has begun.
  enum class Phase { idle, preparing, exporting, finalizing, committing, committed };
  Phase phase = Phase::idle;
  bool isCancellationRequested = false;
  bool operator==(const ExportCancellationGate&) const = default;
};

std::string_view toString(ExportCancellationGate::Phase phase);

class ExportAttemptControl {
public:
  // The engine's published state, as far as admission and cancellation see it.
  enum class EngineState { idle, preparing, exporting, cancelling, completed, failed };

  // Receipts of the attempts go to `ledger` (the shared one when none is given).
  explicit ExportAttemptControl(ExportAttemptDiagnostics* ledger = nullptr);
  using PhaseRecorder = std::function<void(std::string_view attemptID, ExportAttemptDiagnostics::Phase, const ExportFacts&)>;
  // Receipts go through `record` (the engine's receipt recorder).
  explicit ExportAttemptControl(PhaseRecorder record);

  bool beginPreparation(std::string_view attemptID);
  bool reserveWorker(std::string_view attemptID);
  bool beginExporting(std::string_view attemptID);
  bool beginFinalizing(std::string_view attemptID, const ExportFacts& facts = {});
  bool beginCommitting(std::string_view attemptID);
  void markCommitted(std::string_view attemptID);
  // Accepted only while preparing or exporting and before the commit began; the state then
  // becomes cancelling.
  bool requestCancellation();
  // True for a stale attempt (no longer the admitted one) or a cancelled one.
  bool isCancelled(std::string_view attemptID) const;
  bool finishCancelledPreparation(std::string_view attemptID);
  // Ends the admitted attempt with `state` (its receipt is the caller's): the admission and the
  // gate are cleared, so a new attempt can be admitted. False for any other attempt.
  bool endAttempt(std::string_view attemptID, EngineState state);
  // Every state change goes through here; a change to idle clears the gate and the admission.
  void setState(EngineState state);

  EngineState state() const { return state_; }
  const ExportAttemptAdmission& admission() const { return admission_; }
  const ExportCancellationGate& gate() const { return gate_; }

private:
  bool matches(std::string_view attemptID) const { return admission_.activeAttemptID && *admission_.activeAttemptID == attemptID; }

  PhaseRecorder record_;
  EngineState state_ = EngineState::idle;
  ExportAttemptAdmission admission_;
  ExportCancellationGate gate_;
};

}  // namespace qf

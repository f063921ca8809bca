/*
 * Guards the life of one export attempt at a time through three linked values: the engine state,
 * the gate with its phase and cancellation flag, and the admission with its attempt ID and worker
 * reservation. The expected order is beginPreparation, reserveWorker, beginExporting,
 * beginFinalizing, beginCommitting, markCommitted and endAttempt. A step takes effect only from
 * the phase before it and for the active attempt. Cancellation can win until committing begins;
 * after that the output is kept.
 */
#include "export/ExportCancellationGate.h"

#include "export/ExportLogs.h"

namespace qf {

using Phase = ExportCancellationGate::Phase;
using State = ExportAttemptControl::EngineState;

std::string_view toString(Phase phase) {
  switch (phase) {
    case Phase::idle: return "idle";
    case Phase::preparing: return "preparing";
    case Phase::exporting: return "exporting";
    case Phase::finalizing: return "finalizing";
    case Phase::committing: return "committing";
    case Phase::committed: return "committed";
  }
  return {};
}

// A null ledger selects the shared one. The recorder holds a reference, so a ledger passed in must
// outlive this object.
ExportAttemptControl::ExportAttemptControl(ExportAttemptDiagnostics* ledger)
    : record_([&ledger = ledger ? *ledger : ExportAttemptDiagnostics::shared()](
                  std::string_view attemptID, ExportAttemptDiagnostics::Phase phase, const ExportFacts& facts) {
        ledger.recordPhase(attemptID, phase, facts);
      }) {}

ExportAttemptControl::ExportAttemptControl(PhaseRecorder record) : record_(std::move(record)) {}

bool ExportAttemptControl::beginPreparation(std::string_view attemptID) {
  const auto& log = exportlog::app();
  if (state_ != State::idle) {
    log.info("[ExportManager] Cannot begin export preparation - state", {{"state", static_cast<int>(state_)}});
    return false;
  }
  if (attemptID.empty() || admission_.activeAttemptID) {
    log.info("[ExportManager] Cannot begin export preparation - attempt already active",
               {{"active", admission_.activeAttemptID.value_or("unknown")}});
    return false;
  }
  admission_ = {std::string(attemptID), false};
  // Admission has already been claimed at this point, so it is rolled back; otherwise a refused
  // attempt would block later ones.
  if (gate_.phase != Phase::idle) {
    admission_ = {};
    log.info("[ExportManager] Cannot begin export preparation - cancellation gate", {{"gate", toString(gate_.phase)}});
    return false;
  }
  gate_ = {Phase::preparing, false};
  state_ = State::preparing;
  return true;
}

bool ExportAttemptControl::reserveWorker(std::string_view attemptID) {
  // The reservation is good for one call per attempt: a second worker is refused until admission_
  // is reset.
  if (state_ != State::preparing || gate_.phase != Phase::preparing || !matches(attemptID) || admission_.workerReserved) {
    exportlog::app().notice("[ExportManager] Cannot start writer export - attempt mismatch or worker already reserved.",
                                    {{"active", admission_.activeAttemptID.value_or("none")}, {"requested", attemptID},
                                     {"gate", toString(gate_.phase)}});
    return false;
  }
  admission_.workerReserved = true;
  return true;
}

bool ExportAttemptControl::beginExporting(std::string_view attemptID) {
  // A cancellation that arrives before the writer starts leaves the phase at preparing, which is
  // what finishCancelledPreparation requires.
  if (gate_.isCancellationRequested || gate_.phase != Phase::preparing || !matches(attemptID) || !admission_.workerReserved)
    return false;
  gate_.phase = Phase::exporting;
  state_ = State::exporting;
  record_(attemptID, ExportAttemptDiagnostics::Phase::writerStarted, {});
  return true;
}

bool ExportAttemptControl::beginFinalizing(std::string_view attemptID, const ExportFacts& facts) {
  if (gate_.isCancellationRequested || gate_.phase != Phase::exporting || !matches(attemptID)) return false;
  // state_ stays at exporting, so requestCancellation is still accepted during finalizing.
  gate_.phase = Phase::finalizing;
  record_(attemptID, ExportAttemptDiagnostics::Phase::finalizing, facts);
  return true;
}

bool ExportAttemptControl::beginCommitting(std::string_view attemptID) {
  // This is the last check of the flag. Once the phase is committing, requestCancellation refuses,
  // so a commit and a cancellation cannot both be granted.
  if (gate_.isCancellationRequested || gate_.phase != Phase::finalizing || !matches(attemptID)) return false;
  gate_.phase = Phase::committing;
  return true;
}

void ExportAttemptControl::markCommitted(std::string_view attemptID) {
  if (gate_.phase == Phase::committing && matches(attemptID)) gate_.phase = Phase::committed;
}

bool ExportAttemptControl::requestCancellation() {
  const auto& log = exportlog::app();
  if (state_ != State::exporting && state_ != State::preparing) {
    log.info("[ExportManager] Cancel requested but not currently exporting");
    return false;
  }
  // The comparison depends on enumerator order: committing and committed must stay after the
  // phases that can be cancelled.
  if (gate_.phase >= Phase::committing || gate_.isCancellationRequested) {
    log.info("[ExportManager] Export cancellation arrived after destination commit began; preserving output.");
    return false;
  }
  // setState can make the engine active while the gate is still idle. Moving the gate to preparing
  // lets finishCancelledPreparation accept the attempt later.
  if (gate_.phase == Phase::idle) gate_.phase = Phase::preparing;
  gate_.isCancellationRequested = true;
  state_ = State::cancelling;
  log.info("[ExportManager] Export cancellation requested.");
  return true;
}

bool ExportAttemptControl::isCancelled(std::string_view attemptID) const {
  // An ID that is not the active one counts as cancelled, so work left over from an earlier
  // attempt is told to stop.
  if (!matches(attemptID)) return true;
  return gate_.isCancellationRequested;
}

// Closes only attempts cancelled before beginExporting succeeded. One cancelled in a later phase
// is refused here and has to be closed through endAttempt or setState.
bool ExportAttemptControl::finishCancelledPreparation(std::string_view attemptID) {
  if (state_ != State::cancelling || gate_.phase != Phase::preparing || !matches(attemptID)) return false;
  admission_ = {};
  record_(attemptID, ExportAttemptDiagnostics::Phase::cancelled, {});
  gate_ = {};
  setState(State::idle);
  return true;
}

bool ExportAttemptControl::endAttempt(std::string_view attemptID, EngineState state) {
  // The ID check keeps a late call from an earlier attempt from clearing the current one.
  if (!matches(attemptID)) return false;
  admission_ = {};
  gate_ = {};
  state_ = state;
  return true;
}

void ExportAttemptControl::setState(EngineState state) {
  const EngineState previous = state_;
  state_ = state;
  // Only the change from another state to idle drops the attempt. Setting idle again, or setting
  // another state, leaves gate and admission as they are.
  if (state == State::idle && previous != State::idle) {
    gate_ = {};
    admission_ = {};
  }
}

}  // namespace qf

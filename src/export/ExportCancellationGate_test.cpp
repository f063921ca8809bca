/*
 * Drives one ExportAttemptControl through whole attempts and checks its answers, its gate and
 * admission, and the phase that reaches the receipt ledger. Each test builds its own Engine, which
 * joins a control to a ledger, and gets its admitted identifiers from admit(). The calls then
 * follow the order an attempt needs: reserve the worker, begin exporting, finalize, commit. The
 * tests differ in where a cancellation lands on that path: once the commit has begun, before the
 * reservation, after finalizing, or between the reservation and the writer start.
 */
#include "export/ExportCancellationGate.h"

#include "platform/system/Uuid.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace qf;
using State = ExportAttemptControl::EngineState;
using Phase = ExportCancellationGate::Phase;

namespace {

// Member order matters: the ledger's path needs `dir` and the control takes the ledger's address,
// so each is built after what it uses and destroyed before it.
struct Engine {
  test::TempDir dir;
  ExportAttemptDiagnostics ledger{dir / "export-attempts.json", 0, ExportAttemptDiagnostics::writeDataAtomically, {}};
  ExportAttemptControl control{&ledger};

  // Opens a receipt and admits the attempt under the same fresh identifier. The check is
  // EXPECT_TRUE because gtest's ASSERT macros need a function that returns void.
  std::string admit() {
    const std::string id = Uuid::random().toLowerString();
    const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    ledger.beginAttempt(id, std::nullopt, std::nullopt, {}, now);
    EXPECT_TRUE(control.beginPreparation(id));
    return id;
  }
  // Needs an earlier admit(), because back() on an empty list is undefined.
  ExportAttemptDiagnostics::Phase receiptPhase() { return ledger.receipts().back().phase; }
};

}  // namespace

TEST(ExportAttemptControl, ANormalRunAndItsReceipt) {
  Engine engine;
  const std::string id = engine.admit();
  EXPECT_FALSE(engine.control.beginPreparation(Uuid::random().toLowerString()));  // one attempt at a time
  EXPECT_EQ(engine.control.admission().activeAttemptID, id);
  EXPECT_FALSE(engine.control.beginExporting(id));  // the worker is not reserved yet
  ASSERT_TRUE(engine.control.reserveWorker(id));
  EXPECT_FALSE(engine.control.reserveWorker(id));
  ASSERT_TRUE(engine.control.beginExporting(id));
  EXPECT_EQ(engine.receiptPhase(), ExportAttemptDiagnostics::Phase::writerStarted);
  ASSERT_TRUE(engine.control.beginFinalizing(id, {{"project_provenance", "recorded"}}));
  EXPECT_EQ(engine.receiptPhase(), ExportAttemptDiagnostics::Phase::finalizing);
  ASSERT_TRUE(engine.control.beginCommitting(id));
  EXPECT_FALSE(engine.control.requestCancellation());  // the finished file is kept
  // The state stays exporting through finalizing and committing; the gate's phase carries the
  // finer progress.
  EXPECT_EQ(engine.control.state(), State::exporting);
  engine.control.markCommitted(id);
  EXPECT_EQ(engine.control.gate().phase, Phase::committed);
  engine.control.setState(State::completed);
  engine.control.setState(State::idle);
  EXPECT_EQ(engine.control.admission(), ExportAttemptAdmission{});
  EXPECT_TRUE(engine.control.isCancelled(id));  // stale now
  engine.admit();                                 // a new attempt at once
  EXPECT_FALSE(engine.control.beginPreparation(""));
}

TEST(ExportAttemptControl, CancellationBeforeAndDuringWriting) {
  Engine engine;
  const std::string first = engine.admit();
  ASSERT_TRUE(engine.control.requestCancellation());
  EXPECT_EQ(engine.control.state(), State::cancelling);
  EXPECT_TRUE(engine.control.isCancelled(first));
  EXPECT_FALSE(engine.control.requestCancellation());  // the state is cancelling now
  // An identifier that is not the admitted one must leave the cancelled attempt in place, so the
  // next call still finds it.
  EXPECT_FALSE(engine.control.finishCancelledPreparation(Uuid::random().toLowerString()));
  ASSERT_TRUE(engine.control.finishCancelledPreparation(first));
  EXPECT_EQ(engine.control.state(), State::idle);
  EXPECT_EQ(engine.receiptPhase(), ExportAttemptDiagnostics::Phase::cancelled);

  const std::string second = engine.admit();
  ASSERT_TRUE(engine.control.reserveWorker(second));
  ASSERT_TRUE(engine.control.beginExporting(second));
  ASSERT_TRUE(engine.control.beginFinalizing(second));
  ASSERT_TRUE(engine.control.requestCancellation());  // still before the commit
  EXPECT_FALSE(engine.control.beginCommitting(second));
  EXPECT_TRUE(engine.control.isCancelled(second));
  EXPECT_TRUE(engine.control.isCancelled(first));
  // Going idle also drops the cancellation request, so it cannot carry over into a later attempt.
  engine.control.setState(State::idle);
  EXPECT_EQ(engine.control.gate(), ExportCancellationGate{});
}

// The worker is reserved but the writer has not started when the user cancels: the writer must
// not start, and the attempt ends as cancelled.
TEST(ExportAttemptControl, ACancelBetweenTheWorkerReservationAndTheWriterStartIsHonoured) {
  Engine engine;
  const std::string id = engine.admit();
  ASSERT_TRUE(engine.control.reserveWorker(id));
  ASSERT_TRUE(engine.control.requestCancellation());
  EXPECT_FALSE(engine.control.beginExporting(id));
  // The refused start must not advance the phase.
  EXPECT_EQ(engine.control.gate().phase, Phase::preparing);
  EXPECT_EQ(engine.control.state(), State::cancelling);
  EXPECT_TRUE(engine.control.isCancelled(id));
  ASSERT_TRUE(engine.control.finishCancelledPreparation(id));
  EXPECT_EQ(engine.receiptPhase(), ExportAttemptDiagnostics::Phase::cancelled);
  EXPECT_EQ(engine.control.admission(), ExportAttemptAdmission{});
}

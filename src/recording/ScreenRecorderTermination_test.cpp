// The crash-safe marker and liveness record of real recordings: the engine reports to hooks over a
// Diagnostics folder of the test's own, with the test-host switch turned off for them alone.
#include "recording/RecordingTerminationLifecycle.h"
#include "recording/ScreenRecorder.h"

#include "platform/media/MovieAsset.h"
#include "platform/screen/ShareableContent.h"
#include "platform/screen/TestWindows.h"
#include "platform/system/Files.h"
#include "platform/system/Uuid.h"
#include "recording/ScreenRecorderTestSupport.h"
#include "recording/testing/TerminationHooks.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QTimer>

#include <unistd.h>

namespace qf {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::RecorderDriver;
using test::runEventsFor;
using test::runEventsUntil;
using Stage = RecordingTerminationSubstage;
using Outcome = RecordingTerminationSubstageOutcome;
using Result = RecordingTerminationMarkerStore::MutationResult;

using test::TerminationHooks;

ScreenRecorder::Settings settingsIn(const fs::path& folder) { return test::settingsIn(folder, 5); }

AppStateTarget displayTarget() { return test::displayTarget(test::testDisplay()); }

// A manual stop under a token of its own, which stays claimed: the caller goes on as a controller.
struct ClaimedStop {
  // Still claimed when the helper returns: the test has to release it or let the engine complete
  // the stop.
  RecordingStopOwnership::Token token;
  ScreenRecorder::StopOutcome outcome;
};
// Returns nothing in two cases: the stop already has an owner, or no outcome came within 60
// seconds. The completion may arrive later than the call, so the event loop is run until it does.
std::optional<ClaimedStop> stopKeepingTheToken(ScreenRecorder& recorder) {
  auto token = recorder.acquireStopToken(RecordingStopOwnership::Route::manual);
  if (!token) return std::nullopt;
  std::optional<ScreenRecorder::StopOutcome> stopped;
  recorder.stopRecording(*token, [&](ScreenRecorder::StopOutcome outcome) { stopped = std::move(outcome); });
  if (!runEventsUntil([&] { return stopped.has_value(); }, 60s)) return std::nullopt;
  return ClaimedStop{*token, std::move(*stopped)};
}

std::vector<std::pair<Stage, Outcome>> stepsOf(const RecordingTerminationMarker& marker) {
  std::vector<std::pair<Stage, Outcome>> steps;
  // A marker without records gives an empty list. value_or returns a copy, which the range-for
  // keeps alive for the whole loop.
  for (const auto& record : marker.substageRecords.value_or(std::vector<RecordingTerminationSubstageRecord>{}))
    steps.emplace_back(record.stage, record.outcome);
  return steps;
}

// Whether `expected` appears in `steps` in this order (other steps may lie between).
bool containsInOrder(const std::vector<std::pair<Stage, Outcome>>& steps,
                     const std::vector<std::pair<Stage, Outcome>>& expected) {
  // A single forward pass: with steps A, B, C, the expected A, C is found, but C, A is not,
  // because the search for A starts after C.
  auto at = steps.begin();
  for (const auto& step : expected) {
    at = std::find(at, steps.end(), step);
    if (at == steps.end()) return false;
    // Moves past the match, so one record cannot satisfy two expected steps: A, A needs two
    // records of A.
    ++at;
  }
  return true;
}

// The last record of `stage` in the marker.
std::optional<RecordingTerminationSubstageRecord> recordOf(const RecordingTerminationMarker& marker, Stage stage) {
  // Later records overwrite earlier ones as the loop goes on, and a stage that was never recorded
  // gives nullopt.
  std::optional<RecordingTerminationSubstageRecord> found;
  for (const auto& record : marker.substageRecords.value_or(std::vector<RecordingTerminationSubstageRecord>{}))
    if (record.stage == stage) found = record;
  return found;
}

// A display recording says in the marker and the liveness record that it runs; its stop writes
// its steps into the marker, and the controller's terminal persistence turns the marker into a
// receipt and removes it together with the liveness record.
TEST(ScreenRecorderTermination, ADisplayRecordingKeepsTheMarkerWhileItRunsAndLeavesAReceiptAfterItsStop) {
  // Needs a reachable X server; without one the test fails here and not later inside the recorder.
  auto connection = X11Connection::open();
  ASSERT_TRUE(connection);
  test::TestWindow window(**connection, {.x = 100, .y = 100, .width = 240, .height = 160});
  // Declared before the driver so that it is destroyed after it: the recorder is handed a
  // reference to this lifecycle and may use it until its own end.
  TerminationHooks hooks;
  test::TempDir movies;
  RecorderDriver driver(settingsIn(movies.path()));
  // Has to come before the start, because without it the recorder falls back to the process-wide
  // lifecycle and the test's marker folder would stay empty.
  driver.recorder->useTerminationLifecycle(*hooks.lifecycle);

  // The id is passed to the start as toString() writes it but compared in lower case, so the
  // marker, liveness record and receipt must all use the lower-case form.
  const std::string session = Uuid::random().toLowerString();
  auto started = driver.start(
      {.target = displayTarget(),
       .baseFileName = "display",
       .includeSystemAudio = true,
       .recordingSessionID = Uuid::fromString(session)->toString()});
  ASSERT_TRUE(started && started->didStart) << (started ? started->failureStage.value_or("") : "no answer");
  ASSERT_TRUE(driver.waitForFirstFrame());

  // While it runs: a capturing marker of this recording, and a liveness record the engine stamps.
  auto marker = hooks.marker();
  ASSERT_TRUE(marker);
  EXPECT_EQ(marker->recordingSessionID, session);
  EXPECT_EQ(marker->phase, RecordingTerminationPhase::capturing);
  EXPECT_EQ(marker->recordingMode, UnexpectedStreamStopMode::display);
  EXPECT_TRUE(marker->systemAudioRequested);
  EXPECT_FALSE(marker->microphoneRequested);
  // The generation belongs to a stop token, so it is absent until a stop has claimed the
  // recording.
  EXPECT_FALSE(marker->operationGeneration);
  EXPECT_EQ(hooks.scope.tags.at("recording_phase"), "capturing");
  std::optional<RecordingLivenessRecord> liveness;
  // The record can exist before the engine has stamped it, so the wait asks for both ages and not
  // just for the record.
  ASSERT_TRUE(runEventsUntil(
      [&] {
        liveness = hooks.livenessRecord();
        return liveness && liveness->captureCallbackAgeMilliseconds && liveness->captureProcessingAgeMilliseconds;
      },
      10s))
      << "no liveness record with the engine's capture stamps";
  EXPECT_EQ(liveness->recordingSessionID, session);
  ASSERT_TRUE(driver.recorder->videoOutputURL());
  EXPECT_EQ(liveness->screenMediaPath, driver.recorder->videoOutputURL()->string());
  // An age, not a point in time: under 5000 ms means a capture callback ran within the last five
  // seconds before the record was made.
  EXPECT_LT(*liveness->captureCallbackAgeMilliseconds, 5000u);
  runEventsFor(1000ms);

  // The token is kept so that the test can play the controller's part afterwards: persist,
  // complete, release.
  auto claimed = stopKeepingTheToken(*driver.recorder);
  ASSERT_TRUE(claimed && claimed->outcome.isCompleted());

  // After the engine's stop: the stop's phase, the token's generation and the engine's steps.
  marker = hooks.marker();
  ASSERT_TRUE(marker);
  EXPECT_EQ(marker->phase, RecordingTerminationPhase::finalizingManualStop);
  EXPECT_EQ(marker->operationGeneration, claimed->token.generation);
  const auto steps = stepsOf(*marker);
  EXPECT_EQ(steps.front(), std::pair(Stage::stopEntered, Outcome::entered));
  // Steps come in pairs, one record on entering and one on returning, so a marker left behind by a
  // dead process would show which step never came back. Outputs go first, then the capture, and
  // the writer finishes last.
  EXPECT_TRUE(containsInOrder(steps, {{Stage::outputRemovalEntered, Outcome::entered},
                                      {Stage::outputRemovalReturned, Outcome::completed},
                                      {Stage::captureStopEntered, Outcome::entered},
                                      {Stage::captureStopReturned, Outcome::completed},
                                      {Stage::writerFinishEntered, Outcome::entered},
                                      {Stage::writerFinishReturned, Outcome::completed},
                                      {Stage::finalizationReturned, Outcome::completed}}));
  EXPECT_FALSE(marker->firstFailureSubstageRecord);
  EXPECT_EQ(recordOf(*marker, Stage::outputRemovalReturned)->errorPresent, false);
  EXPECT_EQ(recordOf(*marker, Stage::captureStopReturned)->errorPresent, false);
  const auto entered = recordOf(*marker, Stage::writerFinishEntered);
  // writerStepFacts() casts the status to the state, so 1 must read as `writing` here and 2 as
  // `completed` in the record after the finish.
  EXPECT_EQ(entered->writerStatus, 1);
  EXPECT_EQ(entered->writerState, RecordingTerminationWriterState::writing);
  const auto finished = recordOf(*marker, Stage::writerFinishReturned);
  EXPECT_EQ(finished->writerStatus, 2);
  EXPECT_EQ(finished->writerState, RecordingTerminationWriterState::completed);
  // An explicit false and not an unset field: the step was asked for its error and had none.
  EXPECT_EQ(finished->errorPresent, false);
  EXPECT_FALSE(finished->failureReason);
  // Equality is allowed because a short finish can begin and end within the same millisecond.
  EXPECT_GE(finished->elapsedMilliseconds, entered->elapsedMilliseconds);
  EXPECT_TRUE(fs::exists(hooks.monitor->fileURL())) << "the liveness record stays until the terminal outcome";

  // The controller's terminal persistence, then the completion.
  RecordingTerminationTerminalPersistence persistence{
      [&](const RecordingTerminationTerminalPersistenceRequest& request) { return hooks.lifecycle->persist(request); }};
  // Session and generation come from the token, the same pair the marker was just shown to carry,
  // so the request addresses this stop and no other.
  RecordingTerminationTerminalPersistenceRequest request;
  request.sessionID = claimed->token.recordingSessionID;
  request.operationGeneration = claimed->token.generation;
  // The order matters: the receipt is made from the marker while that still exists, then the
  // recording is completed, and the token is released last, so the stop keeps its owner until its
  // end is on disk.
  ASSERT_EQ(persistence.persistRequest(request), Result::written);
  hooks.lifecycle->completeRecording(claimed->token.recordingSessionID, claimed->token.generation);
  // Only the arrival of the answer is checked, not whether it is true or false.
  std::optional<bool> released;
  driver.recorder->releaseStopToken(claimed->token, [&](bool answer) { released = answer; });
  ASSERT_TRUE(runEventsUntil([&] { return released.has_value(); }, 30s));

  EXPECT_FALSE(fs::exists(hooks.coordinator.store.markerURL));
  // Lets the monitor finish its pending work first, since the file's removal could otherwise still
  // be under way when the next line looks.
  hooks.monitor->drain();
  EXPECT_FALSE(fs::exists(hooks.monitor->fileURL()));
  // A default-constructed identity stands for nothing armed.
  EXPECT_EQ(hooks.lifecycle->armedIdentity(), ArmedRecordingIdentity{});
  EXPECT_FALSE(hooks.scope.tags.contains("recording_phase"));
  auto receipts = hooks.coordinator.store.stopReceipts();
  ASSERT_EQ(receipts.size(), 1u);
  EXPECT_EQ(receipts[0].outcome, RecordingTerminationTerminalOutcome::completed);
  EXPECT_EQ(receipts[0].marker.recordingSessionID, session);
  // The receipt carries the marker with one more step: the terminal outcome comes after the
  // engine's own steps.
  EXPECT_EQ(stepsOf(receipts[0].marker).back(), std::pair(Stage::terminalOutcome, Outcome::completed));
  ASSERT_EQ(hooks.summaries.size(), 1u);
  EXPECT_TRUE(hooks.summaries[0].contains("capture_callback_age_at_end")) << "the liveness summary goes with it";
}

// A window whose client dies ends the recording by itself; with no controller to take the files
// the engine persists the terminal outcome: the receipt names the interruption and the playable
// movie it kept, and neither marker nor liveness record stays behind.
TEST(ScreenRecorderTermination, ARecordingWhoseWindowDiesEndsAsAnInterruptionReceiptWithNothingLeftBehind) {
  QProcess client;
  // The process id makes the title unique, so the search below cannot pick a window of another
  // test run.
  const std::string title = "qf-termination-" + std::to_string(::getpid());
  client.start("xmessage", {"-geometry", "360x220+260+180", "-title", QString::fromStdString(title), "Recorded window"});
  ASSERT_TRUE(client.waitForStarted());
  std::optional<ShareableWindow> victim;
  // waitForStarted() only says that the process runs, not that its window is up, so the content is
  // listed again and again until the title shows on screen. A failed listing just counts as
  // another round.
  ASSERT_TRUE(runEventsUntil(
      [&] {
        if (auto content = ShareableContent::load({}))
          for (const ShareableWindow& window : content->windows)
            if (window.isOnScreen && window.title == title) victim = window;
        return victim.has_value();
      },
      10s));

  TerminationHooks hooks;
  test::TempDir movies;
  RecorderDriver driver(settingsIn(movies.path()));
  driver.recorder->useTerminationLifecycle(*hooks.lifecycle);
  driver.recorder->setDelegate({});  // no controller: the engine completes the stop itself
  WindowInfo info;
  info.id = victim->windowID;
  info.frame = Rect(victim->frame.x(), victim->frame.y(), victim->frame.width(), victim->frame.height());
  const std::string session = Uuid::random().toLowerString();
  auto started = driver.start({.target = AppStateTarget::window(info), .baseFileName = "window", .recordingSessionID = session});
  ASSERT_TRUE(started && started->didStart) << (started ? started->failureStage.value_or("") : "no answer");
  // Waits for a capture stamp and not only for a record: the window has to have been captured
  // before it dies, or there would be no movie to keep.
  ASSERT_TRUE(runEventsUntil([&] { return hooks.livenessRecord() && hooks.livenessRecord()->captureCallbackAgeMilliseconds; }, 15s));
  EXPECT_EQ(hooks.marker()->recordingMode, UnexpectedStreamStopMode::window);
  runEventsFor(1500ms);
  // On Unix this is SIGKILL, so the client cannot close its window itself; the X server removes it
  // when the connection drops. waitForFinished() then reaps the process.
  client.kill();
  client.waitForFinished();

  // Two waits, because the receipt can be on disk while the engine still holds the stop.
  ASSERT_TRUE(runEventsUntil([&] { return !hooks.coordinator.store.stopReceipts().empty(); }, 30s));
  ASSERT_TRUE(runEventsUntil([&] { return !driver.recorder->isStopping(); }, 30s)) << "the engine released its stop";
  auto receipts = hooks.coordinator.store.stopReceipts();
  ASSERT_EQ(receipts.size(), 1u);
  const RecordingTerminationReceipt& receipt = receipts[0];
  EXPECT_EQ(receipt.marker.recordingSessionID, session);
  EXPECT_EQ(receipt.marker.phase, RecordingTerminationPhase::finalizingStreamInterruption);
  // `completed` speaks of the saved movie and not of how the recording ended; that it was an
  // interruption shows in the marker's phase above.
  EXPECT_EQ(receipt.outcome, RecordingTerminationTerminalOutcome::completed);
  const auto steps = stepsOf(receipt.marker);
  // Output removal and capture stop are left out of the list, which neither demands nor forbids
  // them, as containsInOrder() lets other steps lie between.
  EXPECT_TRUE(containsInOrder(steps, {{Stage::stopEntered, Outcome::entered},
                                      {Stage::writerFinishReturned, Outcome::completed},
                                      {Stage::finalizationReturned, Outcome::completed},
                                      {Stage::terminalOutcome, Outcome::completed}}));
  EXPECT_FALSE(fs::exists(hooks.coordinator.store.markerURL));
  hooks.monitor->drain();
  EXPECT_FALSE(fs::exists(hooks.monitor->fileURL()));
  ASSERT_TRUE(driver.recorder->videoOutputURL());
  // A movie that fails to load counts as not playable.
  EXPECT_TRUE(MovieAsset(*driver.recorder->videoOutputURL()).loadIsPlayable().value_or(false));
  EXPECT_EQ(hooks.summaries.size(), 1u);
}

// A reconfiguration of the microphone still running when the stop begins is awaited before the
// outputs go, and the marker says how that wait ended.
TEST(ScreenRecorderTermination, TheStopRecordsWhatItsMicrophoneRecoveryDrainDid) {
  struct Case {
    const char* name;
    // Whether a microphone operation is in flight when the stop begins.
    bool registerTask;
    // Whether that operation ends once it is cancelled. With a registered task, false makes the
    // stop wait until its own limit runs out.
    bool finishWhenCancelled;
    Outcome outcome;
    std::optional<RecordingTerminationFailureReason> failureReason;
  };
  for (const Case& c : {Case{"nothing in flight", false, false, Outcome::notNeeded, std::nullopt},
                        Case{"ends after the stop cancels it", true, true, Outcome::completed, std::nullopt},
                        Case{"never ends", true, false, Outcome::timedOut,
                             RecordingTerminationFailureReason::recoveryDrainTimedOut}}) {
    SCOPED_TRACE(c.name);
    // Each case gets its own hooks, folder and recorder, so no marker or receipt of one case can
    // be read in the next.
    TerminationHooks hooks;
    test::TempDir movies;
    RecorderDriver driver(settingsIn(movies.path()));
    driver.recorder->useTerminationLifecycle(*hooks.lifecycle);
    auto started = driver.start(
        {.target = displayTarget(), .baseFileName = "drain", .recordingSessionID = Uuid::random().toLowerString()});
    ASSERT_TRUE(started && started->didStart);
    ASSERT_TRUE(driver.waitForFirstFrame());
    auto task = MicrophoneRecoveryTask::make();
    // Finishing 200 ms after the cancellation makes the stop really wait: the drain must report
    // `completed` for a task that was still running when it began.
    if (c.finishWhenCancelled)
      task->onCancel([task] { QTimer::singleShot(200, [task] { task->finish(); }); });
    if (c.registerTask) {
      // The operation carries the recorder's current generation, as one begun during this
      // recording would.
      ASSERT_TRUE(driver.recorder->microphoneConfigurationOperations().registerOperation(
          Uuid::random(), {driver.recorder->recordingGeneration(), Uuid::random()}, task));
    }

    auto claimed = stopKeepingTheToken(*driver.recorder);
    // Holds for all three cases: a task that never ends delays the stop but does not keep it from
    // completing.
    ASSERT_TRUE(claimed && claimed->outcome.isCompleted());
    auto marker = hooks.marker();
    ASSERT_TRUE(marker);
    // Both drain records are expected even with nothing in flight; then the returned one says
    // `notNeeded`, so a missing record cannot be mistaken for an idle drain.
    EXPECT_TRUE(containsInOrder(stepsOf(*marker), {{Stage::recoveryDrainEntered, Outcome::entered},
                                                   {Stage::recoveryDrainReturned, c.outcome},
                                                   {Stage::outputRemovalEntered, Outcome::entered}}));
    const auto drain = recordOf(*marker, Stage::recoveryDrainReturned);
    ASSERT_TRUE(drain);
    EXPECT_EQ(drain->failureReason, c.failureReason);
    // Ends the task that the third case left running, and the unregistered one of the first,
    // before the token is released.
    if (!task->isFinished()) task->finish();
    std::optional<bool> released;
    driver.recorder->releaseStopToken(claimed->token, [&](bool answer) { released = answer; });
    ASSERT_TRUE(runEventsUntil([&] { return released.has_value(); }, 30s));
  }
}

// A recording whose stream never delivers a frame: the writer's finish fails, and the marker says
// it failed for want of video, with the writer's error; the removal of the output the stream never
// had is recorded as the stop's first failure; the engine's own terminal record says it failed.
TEST(ScreenRecorderTermination, AStopWithoutAFrameRecordsItsFailedStepsWithTheirErrors) {
  TerminationHooks hooks;
  test::TempDir movies;
  ScreenRecorder::Settings settings = settingsIn(movies.path());
  // The start still succeeds, but no screen sample can reach the writer, which is what makes its
  // finish fail later.
  settings.addScreenOutputOfStartingStream = false;
  RecorderDriver driver(settings);
  driver.recorder->useTerminationLifecycle(*hooks.lifecycle);
  auto started = driver.start(
      {.target = displayTarget(), .baseFileName = "silent", .recordingSessionID = Uuid::random().toLowerString()});
  ASSERT_TRUE(started && started->didStart);
  // There is no first frame to wait for here, so the recording simply runs for a second.
  runEventsFor(1000ms);
  auto claimed = stopKeepingTheToken(*driver.recorder);
  // The stop itself counts as completed, since it ran through all its steps; that no movie came of
  // it shows in the empty finalURL.
  ASSERT_TRUE(claimed && claimed->outcome.isCompleted());
  EXPECT_EQ(claimed->outcome.value()->finalURL, std::nullopt);

  auto marker = hooks.marker();
  ASSERT_TRUE(marker);
  const auto finished = recordOf(*marker, Stage::writerFinishReturned);
  ASSERT_TRUE(finished);
  EXPECT_EQ(finished->outcome, Outcome::failed);
  EXPECT_EQ(finished->failureReason, RecordingTerminationFailureReason::noVideoFrames);
  EXPECT_EQ(finished->writerState, RecordingTerminationWriterState::failed);
  // The counterpart of the successful stop's 2: the cast in writerStepFacts() turns 3 into
  // `failed`.
  EXPECT_EQ(finished->writerStatus, 3);
  EXPECT_EQ(finished->errorPresent, true);
  EXPECT_EQ(finished->errorCategory, RecordingTerminationErrorCategory::media);
  // Only the presence of a code is checked, so the test does not depend on which error the writer
  // reports.
  EXPECT_TRUE(finished->errorCode);
  // The withheld screen output was never added, so its removal is the stop's first failure.
  ASSERT_TRUE(marker->firstFailureSubstageRecord);
  // The first failure stays in its own field: the writer's failure comes later in the stop and
  // does not replace it.
  const RecordingTerminationSubstageRecord& removal = *marker->firstFailureSubstageRecord;
  EXPECT_EQ(removal.stage, Stage::outputRemovalReturned);
  EXPECT_EQ(removal.outcome, Outcome::failed);
  EXPECT_EQ(removal.failureReason, RecordingTerminationFailureReason::outputRemovalFailed);
  EXPECT_EQ(removal.errorPresent, true);
  // The removal's error falls under `other` and the writer's under `media`, so the category alone
  // tells the two failures apart.
  EXPECT_EQ(removal.errorCategory, RecordingTerminationErrorCategory::other);
  EXPECT_TRUE(containsInOrder(stepsOf(*marker), {{Stage::outputRemovalReturned, Outcome::failed},
                                                 {Stage::captureStopEntered, Outcome::entered},
                                                 {Stage::captureStopReturned, Outcome::completed}}))
      << "a failed removal does not keep the stream from stopping";
  // The finalization completed even though the writer failed before it. No terminal outcome
  // follows yet, because nobody has taken the stop.
  EXPECT_EQ(stepsOf(*marker).back(), std::pair(Stage::finalizationReturned, Outcome::completed));

  // Taken by no controller, the stop ends in a failed receipt that names the writer.
  driver.recorder->completeStopWithoutController(*claimed->outcome.value());
  // This path releases the token by itself, so the test only waits for the stop to end and does
  // not call releaseStopToken().
  ASSERT_TRUE(runEventsUntil([&] { return !driver.recorder->isStopping(); }, 30s));
  auto receipts = hooks.coordinator.store.stopReceipts();
  ASSERT_EQ(receipts.size(), 1u);
  EXPECT_EQ(receipts[0].outcome, RecordingTerminationTerminalOutcome::failed);
  const auto terminal = recordOf(receipts[0].marker, Stage::terminalOutcome);
  ASSERT_TRUE(terminal);
  EXPECT_EQ(terminal->outcome, Outcome::failed);
  // The terminal record names the part that failed, the writer, while the cause, `noVideoFrames`,
  // stands in the earlier record of the writer's finish.
  EXPECT_EQ(terminal->failureReason, RecordingTerminationFailureReason::writerFailed);
  // A failed end clears the marker just as a completed one does; what remains is the receipt.
  EXPECT_FALSE(fs::exists(hooks.coordinator.store.markerURL));
}

}  // namespace
}  // namespace qf

/*
 * Covers the stale-stop report, the mapping of microphone wait results, the scheduling of signal
 * analysis across threads, and the descriptions and precedence of camera preparation errors.
 * Recorders stand in for the log and the telemetry hooks, so the report is checked by the exact
 * text and properties it leaves. The analysis test uses a real serial queue and pumps the Qt event
 * loop itself, since the report comes back to the thread the test is running on. The usability and
 * camera tests vary their input flags to show which condition decides.
 */
#include "recording/RecordingStopReports.h"

#include "recording/CameraResourcePreparationError.h"
#include "recording/testing/LogCapture.h"
#include "recording/testing/RecordingHookRecorder.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace qf {
namespace {

TEST(StopInvalidatedReport, LogsAndLeavesOneBreadcrumbWithRouteAndGeneration) {
  test::LogCapture log;
  test::RecordingHookRecorder recorder;
  // The generation of 3 shows up below in two forms: as the text "3" in the breadcrumb's
  // properties and as gen=3 in the log line.
  RecordingStopOwnership::Token token{"s", 3, RecordingStopOwnership::Route::interruption, Uuid::random(), nullptr};
  logStopInvalidated(token, "asset_relocation", "stop_token_not_current", kStopInvalidationSourceManualStop,
                     recorder.hooks());

  ASSERT_EQ(recorder.reports.size(), 1u);  // no analytics event
  // Taken by reference after the size assertion, which ends the test before an empty list could be
  // indexed.
  const auto& crumb = recorder.reports[0];
  EXPECT_EQ(crumb.name, "recording.stop");
  EXPECT_EQ(crumb.message, "Recording stop invalidated");
  TelemetryProperties expected{{"source", "manual_stop"},
                               {"route", "interruption"},
                               {"generation", "3"},
                               {"stage", "asset_relocation"},
                               {"reason", "stop_token_not_current"}};
  EXPECT_EQ(crumb.properties, expected);
  auto lines = log.linesWithTag("[RCA_PATH][REC_STOP_INVALIDATED]");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["message"],
            "[RCA_PATH][REC_STOP_INVALIDATED] source=manual_stop route=interruption gen=3 stage=asset_relocation "
            "reason=stop_token_not_current");
}

// Meets all four conditions for a usable file, with 48,000 bytes against a minimum of 1. The tests
// spoil one field at a time from here, so this baseline must stay usable or the refusals would
// prove nothing.
FallbackMicrophoneFinishResult usableResult() {
  return {"attempt-1", true, 48'000, std::nullopt, std::nullopt, std::nullopt, true, true};
}

TEST(FallbackMicrophoneCompletion, FinishedWaitIsAlwaysFinalized) {
  auto empty = usableResult();
  // Zero bytes fails the minimum of 1 and makes the file unusable, yet the wait itself did finish.
  // The case therefore stays finalized, and only the question whether it provides a file turns
  // false.
  empty.fileSizeBytes = 0;
  auto finalized = FallbackMicrophoneCompletion::fromAwaitResult(empty);
  EXPECT_EQ(finalized.kind(), FallbackMicrophoneCompletion::Case::finalized);
  EXPECT_FALSE(finalized.providesMicrophoneFile());  // kept, but out of preview and export

  EXPECT_TRUE(FallbackMicrophoneCompletion::fromAwaitResult(usableResult()).providesMicrophoneFile());
  auto timedOut = FallbackMicrophoneCompletion::fromAwaitResult(FallbackMicrophoneAwaitFailure::timedOut);
  EXPECT_EQ(timedOut.kind(), FallbackMicrophoneCompletion::Case::unavailable);
  EXPECT_EQ(timedOut.unavailableReason(), FallbackMicrophoneAwaitFailure::timedOut);
  EXPECT_FALSE(timedOut.finishResult());
  EXPECT_EQ(FallbackMicrophoneCompletion::notApplicable().kind(), FallbackMicrophoneCompletion::Case::notApplicable);
}

TEST(MicrophoneSignalAnalysis, StartsOnlyForAUsableFileAndReportsOnTheMainThread) {
  SerialQueue queue("com.quillframe.test.microphone-analysis");
  // Each entry breaks one of the four conditions and leaves the other three true, so dropping a
  // condition from the usability check would let its entry through.
  struct Case {
    const char* name;
    void (*spoil)(FallbackMicrophoneFinishResult&);
  } refused[] = {
      {"missing", [](FallbackMicrophoneFinishResult& r) { r.fileExists = false; }},
      {"empty", [](FallbackMicrophoneFinishResult& r) { r.fileSizeBytes = 0; }},
      {"unfinished", [](FallbackMicrophoneFinishResult& r) { r.recordingSuccessfullyFinished = false; }},
      {"package replaced", [](FallbackMicrophoneFinishResult& r) { r.packageOwnershipValid = false; }},
  };
  int analyses = 0;
  std::function<int(const std::filesystem::path&)> analyze = [&](const std::filesystem::path&) {
    ++analyses;
    return 42;
  };
  for (const auto& c : refused) {
    auto result = usableResult();
    c.spoil(result);
    // The empty report function is never called, because an unusable result returns before
    // anything is queued. The result type is given explicitly, since it cannot be deduced from a
    // lambda.
    EXPECT_FALSE(scheduleMicrophoneSignalAnalysis<int>(result, "/tmp/mic.m4a", queue, analyze, {})) << c.name;
  }

  const auto mainThread = std::this_thread::get_id();
  // Written by the report and read by the waiting loop, both on the main thread, so it needs no
  // lock. It stays empty until the report has run.
  std::optional<int> reported;
  std::thread::id analysisThread, reportThread;
  // This replacement does not touch the counter, so the later check for zero speaks for the
  // refused cases alone. A job wrongly queued for one of them would hold its own copy of the first
  // function and raise the count.
  analyze = [&](const std::filesystem::path& path) {
    analysisThread = std::this_thread::get_id();
    EXPECT_EQ(path, std::filesystem::path("/tmp/mic.m4a"));
    return 42;
  };
  ASSERT_TRUE(scheduleMicrophoneSignalAnalysis<int>(usableResult(), "/tmp/mic.m4a", queue, analyze,
                                                    [&](const FallbackMicrophoneFinishResult& result, int analysis) {
                                                      EXPECT_EQ(result, usableResult());
                                                      reportThread = std::this_thread::get_id();
                                                      reported = analysis;
                                                    }));
  // The report is posted to the main thread, which this test occupies, so it can arrive only while
  // events are processed here. Sleeping or blocking instead would keep it from running. After five
  // seconds the loop gives up, and the empty value fails the next check.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!reported && std::chrono::steady_clock::now() < deadline) QCoreApplication::processEvents();
  EXPECT_EQ(reported, 42);
  EXPECT_EQ(analyses, 0);
  // Reading the analysis thread's id here relies on the report having arrived, because the
  // analysis finishes before its report is posted.
  EXPECT_NE(analysisThread, mainThread);
  EXPECT_EQ(reportThread, mainThread);
  queue.shutdown();
}

TEST(CameraResourcePreparationError, DescriptionsAndCheckOrder) {
  EXPECT_EQ(errorDescription(CameraResourcePreparationError::disabled), "Camera capture is disabled.");
  EXPECT_EQ(errorDescription(CameraResourcePreparationError::permissionDenied), "Camera permission is not granted.");
  EXPECT_EQ(errorDescription(CameraResourcePreparationError::preferredDeviceUnavailable),
            "The preferred camera is unavailable.");
  EXPECT_EQ(errorDescription(CameraResourcePreparationError::passiveSurface),
            "This surface does not request camera resources.");

  using E = CameraResourcePreparationError;
  // The facts are filled by position, and the rows turn them true from left to right to fix the
  // order of the checks. With all five false the first one decides. In the fourth row the first
  // three are true and the fourth is false, giving a denied permission although the fifth is true.
  // The first and fifth rows expect the same error from different facts, so one error value covers
  // two checks.
  struct Case {
    CameraResolutionFacts facts;
    std::optional<E> error;
  } cases[] = {
      {{false, false, false, false, false}, E::preferredDeviceUnavailable},
      {{true, false, false, false, false}, E::passiveSurface},
      {{true, true, false, false, false}, E::disabled},
      {{true, true, true, false, true}, E::permissionDenied},
      {{true, true, true, true, false}, E::preferredDeviceUnavailable},
      {{true, true, true, true, true}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(cameraPreparationError(c.facts), c.error);
}

}  // namespace
}  // namespace qf

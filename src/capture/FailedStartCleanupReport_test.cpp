/*
 * Checks the report's flattening, severity and text conversions on plain values, then drives the
 * two-service reporter once. That last test starts its own crash reporter in a temporary folder
 * and its own analytics object, so the shared instances are not touched, and reads the result back
 * from the breadcrumb list.
 */
#include "capture/FailedStartCleanupReport.h"

#include "telemetry/CrashReporting.h"
#include "telemetry/ProductAnalytics.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <limits>

namespace qf {
namespace {

using Phase = FailedStartCleanupReport::Phase;
using Outcome = FailedStartCleanupReport::Outcome;

// A default report has every optional empty, so comparing the whole map also proves that no
// optional key slips in with a placeholder value.
TEST(FailedStartCleanupReport, AMinimalReportCarriesThreeProperties) {
  FailedStartCleanupReport report;
  EXPECT_EQ(report.telemetryProperties(), (TelemetryProperties{{"cleanup_phase", "teardown"},
                                                               {"cleanup_outcome", "completed"},
                                                               {"output_removal_failure_count", 0}}));
  EXPECT_EQ(report.severity(), 0);
}

TEST(FailedStartCleanupReport, EveryPresentFieldIsReported) {
  // Each optional is set, and some values are chosen for their edge: startWasRequested is false,
  // which must still be reported because presence is tested and not truth, and the error code is
  // negative, which must keep its sign.
  FailedStartCleanupReport report{
      .phase = Phase::lateSettlement,
      .outcome = Outcome::stopUnconfirmed,
      .abandonReason = "start_waited_too_long",
      .failure = FailedStartCaptureCleanup::Failure{FailedStartCaptureCleanup::Stage::captureStop, "Domain", -3903},
      .outputRemovalFailures = 2,
      .startWasRequested = false,
      .elapsedMs = 5012,
      .pendingAgeMs = 7020,
      .generation = std::numeric_limits<std::uint64_t>::max(),
      .recordingSessionID = "S1",
      .startingRecordingSessionID = "S2"};
  // The generation goes in as the largest uint64 and is expected back as the largest int64, the
  // cap applied before the signed cast.
  EXPECT_EQ(report.telemetryProperties(),
            (TelemetryProperties{{"cleanup_phase", "late_settlement"},
                                 {"cleanup_outcome", "stop_unconfirmed"},
                                 {"output_removal_failure_count", 2},
                                 {"abandon_reason", "start_waited_too_long"},
                                 {"failure_stage_detail", "capture_stop"},
                                 {"stop_error_domain", "Domain"},
                                 {"stop_error_code", -3903},
                                 {"start_was_requested", false},
                                 {"cleanup_elapsed_ms", 5012},
                                 {"pending_age_ms", 7020},
                                 {"cleanup_generation", std::numeric_limits<std::int64_t>::max()},
                                 {"recording_session_id", "S1"},
                                 {"starting_recording_session_id", "S2"}}));
  // A small generation passes through the cap unchanged.
  report.generation = 7;
  EXPECT_EQ(report.telemetryProperties().at("cleanup_generation"), TelemetryValue(7));
}

TEST(FailedStartCleanupReport, Severity) {
  // One row of the severity table: the inputs that severity() reads and the level expected from
  // them.
  struct Case {
    Phase phase;
    Outcome outcome;
    std::optional<std::string> reason;
    int severity;
  };
  // The rows pair up around the special cases. Outcome abandoned with "kill_switch" gives 2 in the
  // abandonedReturned phase but 0 in the abandon phase, and in the abandon phase both another
  // reason and no reason give 2.
  const Case cases[] = {
      {Phase::abandonedReturned, Outcome::completed, {}, 0},
      {Phase::abandonedReturned, Outcome::stopUnconfirmed, {}, 2},
      {Phase::abandonedReturned, Outcome::abandoned, "kill_switch", 2},
      {Phase::teardown, Outcome::stopUnconfirmed, {}, 1},
      {Phase::teardown, Outcome::timedOut, {}, 1},
      {Phase::abandon, Outcome::abandoned, "kill_switch", 0},
      {Phase::abandon, Outcome::abandoned, "timeout", 2},
      {Phase::abandon, Outcome::abandoned, {}, 2},
      {Phase::retry, Outcome::completed, {}, 0},
      {Phase::held, Outcome::killSwitchLegacy, {}, 0},
  };
  for (const auto& c : cases) {
    FailedStartCleanupReport report{.phase = c.phase, .outcome = c.outcome, .abandonReason = c.reason};
    // The phase and outcome are printed on failure, since the line number is the same for every
    // row.
    EXPECT_EQ(report.severity(), c.severity) << toString(c.phase) << " " << toString(c.outcome);
  }
}

TEST(FailedStartCleanupReport, RawTextsAndExpectedStages) {
  // A round trip from text to enum and back; a text that no longer parses would leave an empty
  // optional to dereference.
  for (auto text : {"teardown", "retry", "held", "abandon", "late_settlement", "abandoned_returned"})
    EXPECT_EQ(toString(*failedStartCleanupPhaseFromString(text)), text);
  for (auto text : {"completed", "stop_unconfirmed", "timed_out", "abandoned", "kill_switch_legacy"})
    EXPECT_EQ(toString(*failedStartCleanupOutcomeFromString(text)), text);
  // The enumerator's own spelling is not accepted, only its text "late_settlement".
  EXPECT_FALSE(failedStartCleanupPhaseFromString("lateSettlement"));
  // Matching is case-sensitive.
  EXPECT_FALSE(failedStartCleanupOutcomeFromString("Completed"));
  // The exact size makes adding or removing a stage a deliberate change, because an expected stage
  // is one the session controller does not report.
  EXPECT_EQ(expectedStartFailureStages().size(), 7u);
  EXPECT_TRUE(expectedStartFailureStages().contains("permissions"));
  EXPECT_FALSE(expectedStartFailureStages().contains("stream_start"));
}

TEST(FailedStartCleanupReport, TheReporterLeavesABreadcrumbAtTheReportsLevel) {
  test::TempDir folder;
  CrashReporting crashReporting;
  CrashReporting::Configuration configuration;
  configuration.crashFolder = folder.path();
  // Keeps the test from installing a crash handler in the test process.
  configuration.installCrashHandler = false;
  crashReporting.start(configuration, {{"PATH", "/usr/bin"}});
  ProductAnalytics analytics;
  analytics.start(ProductAnalytics::Configuration{}, {}, {{"PATH", "/usr/bin"}});

  // Reason "timeout" is not "kill_switch", so severity() gives 2, which has to arrive as
  // CrashLevel::error below.
  reportFailedStartCleanup({.phase = Phase::abandon, .outcome = Outcome::abandoned, .abandonReason = "timeout",
                            .recordingSessionID = "S1"},
                           analytics, crashReporting);
  auto breadcrumbs = crashReporting.breadcrumbs();
  // Stops the test here if the list is empty, because back() on an empty container is undefined.
  ASSERT_FALSE(breadcrumbs.empty());
  // The newest entry is read, so breadcrumbs left earlier do not matter.
  const auto& breadcrumb = breadcrumbs.back();
  EXPECT_EQ(breadcrumb.category, "recording.start_cleanup");
  EXPECT_EQ(breadcrumb.message, "Failed start cleanup abandon: abandoned");
  EXPECT_EQ(breadcrumb.level, CrashLevel::error);
  // The data is optional and is dereferenced on the next line, so its absence must end the test.
  ASSERT_TRUE(breadcrumb.data);
  EXPECT_EQ(breadcrumb.data->at("abandon_reason"), TelemetryValue("timeout"));
}

}  // namespace
}  // namespace qf

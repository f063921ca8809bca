/*
 * Drives the telemetry with a sink that appends each event to a vector, so a test can check after
 * any call whether something was sent and with which properties. The fixture opens a generation
 * before each test, and its helpers split an autosave into taking an attempt and failing it, which
 * lets results arrive late or out of order. The last test leaves the sink at its default and
 * counts events queued in the process-wide analytics client instead.
 */
#include "project/ProjectPersistenceTelemetry.h"

#include "looks/CursorPackArtwork.h"
#include "telemetry/ProductAnalytics.h"

#include <gtest/gtest.h>

namespace qf {
namespace {

using T = ProjectPersistenceTelemetry;

struct Sent {
  std::string event;
  Json properties;
};

class PersistenceTelemetry : public ::testing::Test {
protected:
  // The lambda writes to `sent`, which is constructed after this member, so no event may be sent
  // during construction; the first call comes in SetUp.
  T telemetry{[this](const std::string& event, const Json& properties) { sent.push_back({event, properties}); }};
  std::vector<Sent> sent;
  Uuid load = Uuid::random();
  const T::Failure posixFailure{T::FailureDomainCategory::posix, 28};

  void SetUp() override { telemetry.beginGeneration(load, T::GenerationEndReason::projectSwitched); }
  // Dereferences the optional, so it may only be used while a generation is active.
  T::AutosaveAttempt autosave(std::uint64_t revision) { return *telemetry.beginAutosave(revision); }
  void fail(const T::AutosaveAttempt& attempt) { telemetry.recordAutosaveResult(attempt, T::WriteStage::documentWrite, posixFailure); }
};

TEST_F(PersistenceTelemetry, EpisodeOpensOnceAndRecovers) {
  // The declarators are evaluated left to right, which fixes the sequences as 1, 2 and 3.
  auto first = autosave(5), second = autosave(6), third = autosave(7);
  EXPECT_EQ(first.sequence, 1u);
  EXPECT_EQ(third.sequence, 3u);
  fail(first);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].event, "project_autosave_issue");
  EXPECT_EQ(sent[0].properties["outcome"], "first_failure");
  EXPECT_EQ(sent[0].properties["failure_count"], 1);
  EXPECT_EQ(sent[0].properties["error_domain_category"], "posix");
  EXPECT_EQ(sent[0].properties["project_id"], "unknown");
  // Joins the open episode: the count rises to 2 and the bar for recovery to revision 7, without
  // another event.
  fail(third);
  EXPECT_EQ(sent.size(), 1u);
  telemetry.acknowledgeRevision(second, 6);  // older sequence arrives late: ignored
  EXPECT_EQ(sent.size(), 1u);

  auto below = autosave(6);
  telemetry.acknowledgeRevision(below, 9);
  EXPECT_EQ(sent.size(), 1u) << "a revision below the latest failed one leaves the episode open";
  // Revision 8 passes the bar of 7, but the editor is already at 9, hence the false
  // acknowledgement below.
  auto recovered = autosave(8);
  telemetry.acknowledgeRevision(recovered, 9);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].properties["outcome"], "recovered");
  EXPECT_EQ(sent[1].properties["failure_count"], 2);
  EXPECT_EQ(sent[1].properties["recovery_scope"], "failed_revision_persisted");
  EXPECT_EQ(sent[1].properties["current_revision_acknowledged"], false);
}

TEST_F(PersistenceTelemetry, BudgetAndUnresolved) {
  // Each round opens an episode and closes it by saving the very revision that failed. Three
  // rounds send two events each, which makes six and uses up the generation's budget.
  for (int episode = 0; episode < 4; ++episode) {
    fail(autosave(1));
    telemetry.acknowledgeRevision(autosave(1), 1);
  }
  EXPECT_EQ(sent.size(), 6u) << "the fourth episode and its recovery are not reported";
  // A fifth episode left open at the end is silent as well, since the budget covers unresolved
  // reports too.
  fail(autosave(2));
  telemetry.endGeneration(T::GenerationEndReason::projectClosed);
  EXPECT_EQ(sent.size(), 6u);

  // Reusing the load ID after the end still starts a new generation with a fresh budget, as the
  // two events further down show.
  telemetry.beginGeneration(load, T::GenerationEndReason::projectSwitched);
  auto old = autosave(3);
  telemetry.beginGeneration(Uuid::random(), T::GenerationEndReason::projectSwitched);
  fail(old);
  EXPECT_EQ(sent.size(), 6u) << "results of an earlier generation are ignored";
  fail(autosave(3));
  telemetry.endGeneration(T::GenerationEndReason::projectClosed);
  ASSERT_EQ(sent.size(), 8u);
  EXPECT_EQ(sent[7].properties["outcome"], "unresolved");
  EXPECT_EQ(sent[7].properties["resolution"], "project_closed");
}

TEST_F(PersistenceTelemetry, ManualSaves) {
  // The first call admits the context, so the manual save below reports project "P"; the second
  // finds it already admitted.
  EXPECT_TRUE(telemetry.isCurrentLoad(load, {"E", "R", "P"}));
  EXPECT_FALSE(telemetry.isCurrentLoad(load, {"E", "R", "P"}));
  fail(autosave(4));
  auto attempt = telemetry.beginManualSave();
  // Sends two events: the completed save, then the recovery, because saved revision 4 reaches the
  // failed revision 4. With the earlier failure that makes three.
  telemetry.finishManualSave(*attempt, T::SaveOutcome::succeeded, T::WriteStage::completed, std::nullopt, 4, 4);
  telemetry.finishManualSave(*attempt, T::SaveOutcome::succeeded, T::WriteStage::completed, std::nullopt, 4, 4);
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[1].event, "project_save_completed");
  EXPECT_FALSE(sent[1].properties.contains("error_code"));
  EXPECT_EQ(sent[1].properties["project_id"], "P");
  EXPECT_EQ(sent[2].properties["recovery_source"], "manual_save");

  auto failed = telemetry.beginManualSave();
  // A failed save without failure details still gets a category and code, filled in as
  // persistence_policy and 999.
  telemetry.finishManualSave(*failed, T::SaveOutcome::failed, T::WriteStage::preflight, std::nullopt, std::nullopt, std::nullopt);
  EXPECT_EQ(sent.back().properties["error_domain_category"], "persistence_policy");
  EXPECT_EQ(sent.back().properties["error_code"], 999);

  telemetry.endGeneration(T::GenerationEndReason::projectClosed);
  EXPECT_FALSE(telemetry.beginAutosave(1));
  // With no generation the attempt has no sequence, yet finishing it still sends its event.
  auto orphan = telemetry.beginManualSave();
  EXPECT_FALSE(orphan->sequence);
  telemetry.finishManualSave(*orphan, T::SaveOutcome::succeeded, T::WriteStage::completed, std::nullopt, 1, 1);
  EXPECT_EQ(sent.back().properties["editor_session_id"], "unknown");
  EXPECT_EQ(T::writeStage("history_export"), T::WriteStage::historyExport);
  EXPECT_EQ(T::failureDomainCategory("nope"), std::nullopt);
}

// Without a sink of their own, persistence and looks events reach the shared analytics client.
TEST(TelemetryWiring, DefaultSinksAreTheSharedAnalytics) {
  ProductAnalytics::Configuration configuration;
  configuration.projectKey = "qfk_test";
  configuration.ingestionHost = "http://127.0.0.1:9/batch";  // nothing listens; events stay queued
  // Both flush limits lie far beyond what this test reaches, so the pending count moves only with
  // captured events.
  configuration.flushAt = 1000;
  configuration.flushInterval = std::chrono::hours(1);
  auto& analytics = ProductAnalytics::shared();
  analytics.start(configuration, {}, Environment{{"PATH", "/usr/bin"}});
  ASSERT_TRUE(analytics.isStarted());

  // The client is shared by the whole process and may already hold events, so only the difference
  // is checked.
  const auto before = analytics.pendingEventCount();
  T telemetry;
  auto attempt = telemetry.beginManualSave();
  telemetry.finishManualSave(*attempt, T::SaveOutcome::succeeded, T::WriteStage::completed, std::nullopt, 1, 1);
  EXPECT_EQ(analytics.pendingEventCount(), before + 1);

  LooksTelemetry::shared().captureEvent("cursor_pack_resource_failure", {{"pack", "p"}, {"reason", "r"}});
  EXPECT_EQ(analytics.pendingEventCount(), before + 2);
}

}  // namespace
}  // namespace qf

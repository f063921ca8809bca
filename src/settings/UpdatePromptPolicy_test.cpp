// Update holds: their stored form, the busy and release rules, buckets and long holds.
#include "settings/UpdatePromptPolicy.h"

#include "platform/system/UserDefaults.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace qf {
namespace {

using Policy = UpdatePromptPolicy;
using std::chrono::seconds;

// A fixed time in whole seconds, so the results don't depend on when the test runs.
const Policy::TimePoint kNow = Policy::TimePoint(seconds(1'800'000'000));

// The values sit on both sides of the limits: 299 is still "under_5m" while 300 is "under_30m".
// Even -0.001 must be "unknown" rather than rounded up to zero.
TEST(UpdatePromptPolicy, WaitingTimesFallIntoTheirBuckets) {
  struct Case {
    double seconds;
    const char* bucket;
  } cases[] = {{0, "under_1m"},     {59.9, "under_1m"},   {60, "under_5m"},          {299, "under_5m"},
               {300, "under_30m"},  {1800, "under_2h"},   {7199, "under_2h"},        {7200, "2h_or_more"},
               {-1, "unknown"},     {-0.001, "unknown"},  {std::nan(""), "unknown"}, {std::numeric_limits<double>::infinity(), "unknown"}};
  // The streamed value names the failing case, since all of them share this line.
  for (const auto& c : cases) EXPECT_EQ(Policy::durationBucket(c.seconds), c.bucket) << c.seconds;
}

TEST(UpdatePromptPolicy, HoldsSurviveTheStoreAndAnyDamagedListReadsAsNone) {
  test::TempDir dir;
  UserDefaults defaults(dir / "defaults.ini");
  // A key that was never written reads as an empty list.
  EXPECT_TRUE(Policy::loadHolds(defaults).empty());
  // The two holds differ in kind, flags and quit time, so a swapped field or a "quitAt" carried
  // over from one entry to the other would show.
  const std::vector<Policy::Hold> holds{
      {Policy::HoldKind::prompt, "42", "recording", kNow - seconds(90), false, std::nullopt, true},
      {Policy::HoldKind::relaunch, "43", "exporting", kNow - seconds(30), true, kNow, false},
  };
  Policy::saveHolds(holds, defaults);
  const auto loaded = Policy::loadHolds(defaults);
  ASSERT_EQ(loaded.size(), 2u);
  EXPECT_EQ(loaded[0].build, "42");
  EXPECT_EQ(loaded[0].heldBecause, "recording");
  EXPECT_TRUE(loaded[0].waitedForActivation);
  EXPECT_FALSE(loaded[0].quitAt);
  // Compared with a tolerance because the time goes through a double on its way to the store and
  // back.
  EXPECT_NEAR(Policy::secondsBetween(loaded[0].startedAt, holds[0].startedAt), 0, 1e-3);
  ASSERT_TRUE(loaded[1].quitAt);
  EXPECT_NEAR(Policy::secondsBetween(*loaded[1].quitAt, kNow), 0, 1e-3);
  // Dates count from 2001, with no "quitAt" while there is none.
  const Json stored = Json::parse(*defaults.dataValue("QFUpdateHoldPending"));
  // Reads the raw JSON to pin the stored format itself: 821692800 here. A round trip alone would
  // still pass if both conversions used the same wrong offset.
  EXPECT_NEAR(stored[1]["quitAt"].get<double>(), 1'800'000'000 - 978'307'200, 1e-3);
  EXPECT_FALSE(stored[0].contains("quitAt"));

  // Loading leaves the key; an empty list removes it.
  EXPECT_TRUE(defaults.contains("QFUpdateHoldPending"));
  Policy::saveHolds({}, defaults);
  EXPECT_FALSE(defaults.contains("QFUpdateHoldPending"));

  // The first two literals join into one list whose first entry is valid and whose second has the
  // unknown kind "install"; it must read as none, not as one hold. The others lack "startedAt",
  // have a number as build, are not JSON, or are an object instead of an array.
  for (const char* damaged : {
           R"([{"kind":"prompt","build":"1","heldBecause":"recording","startedAt":1,"appQuit":false,"waitedForActivation":false},)"
           R"({"kind":"install","build":"1","heldBecause":"recording","startedAt":1,"appQuit":false,"waitedForActivation":false}])",
           R"([{"kind":"prompt","build":"1","heldBecause":"recording","appQuit":false,"waitedForActivation":false}])",
           R"([{"kind":"prompt","build":1,"heldBecause":"recording","startedAt":1,"appQuit":false,"waitedForActivation":false}])",
           "not json", "{}"}) {
    defaults.setData("QFUpdateHoldPending", damaged);
    EXPECT_TRUE(Policy::loadHolds(defaults).empty()) << damaged;
  }
}

TEST(UpdatePromptPolicy, HoldEndedPropertiesMeasureTheWaitByOutcome) {
  // Started 120 seconds before kNow, which falls in "under_5m". It is marked as quit but has no
  // quit time yet.
  Policy::Hold hold{Policy::HoldKind::relaunch, "43", "exporting", kNow - seconds(120), true, std::nullopt, false};
  auto properties = Policy::holdOutcome(hold, Policy::HoldOutcome::relaunched, kNow);
  EXPECT_EQ(properties.size(), 6u);
  EXPECT_EQ(properties.at("hold_kind"), TelemetryValue("relaunch"));
  EXPECT_EQ(properties.at("outcome"), TelemetryValue("relaunched"));
  EXPECT_EQ(properties.at("waited"), TelemetryValue("under_5m"));
  EXPECT_EQ(properties.at("update_build"), TelemetryValue("43"));
  EXPECT_EQ(properties.at("held_because"), TelemetryValue("exporting"));
  EXPECT_EQ(properties.at("waiting_for_activation"), TelemetryValue(false));
  // A quit without its date, and an end without a quit, cannot be measured.
  EXPECT_EQ(Policy::holdOutcome(hold, Policy::HoldOutcome::appQuit, kNow).at("waited"), TelemetryValue("unknown"));
  // The quit is 2000 seconds after the start, while kNow is only 120 after it. "under_2h"
  // therefore proves that the quit time was used; kNow would give "under_5m".
  hold.quitAt = hold.startedAt + seconds(2000);
  EXPECT_EQ(Policy::holdOutcome(hold, Policy::HoldOutcome::appQuit, kNow).at("waited"), TelemetryValue("under_2h"));
  // Stays "unknown" although the hold now has a quit time: this outcome never looks at it.
  EXPECT_EQ(Policy::holdOutcome(hold, Policy::HoldOutcome::appEndedWithoutQuit, kNow).at("waited"), TelemetryValue("unknown"));
  EXPECT_EQ(Policy::holdOutcome(hold, Policy::HoldOutcome::appEndedWithoutQuit, kNow).at("outcome"),
            TelemetryValue("app_ended_without_quit"));
}

TEST(UpdatePromptPolicy, BusyReasonsAndTheReleaseRuleIncludingTheKillSwitch) {
  using Busy = Policy::BusyState;
  // Several flags are set at once to check the order of precedence, not just the single names.
  EXPECT_EQ((Busy{true, true, true}).reason(), "recording");
  EXPECT_EQ((Busy{false, true, true}).reason(), "finishing_recording");
  EXPECT_EQ((Busy{false, false, true}).reason(), "exporting");
  EXPECT_EQ((Busy{}).reason(), "none");

  // Idle, busy again, then two idle polls in a row are needed.
  int idle = 0;
  EXPECT_EQ(Policy::poll(idle, Busy{}, false), Policy::PollDecision::keepHolding);
  EXPECT_EQ(Policy::poll(idle, Busy{.exporting = true}, false), Policy::PollDecision::keepHolding);
  EXPECT_EQ(idle, 0);
  // Were the count not reset by the export, this would be the second idle poll and would release.
  EXPECT_EQ(Policy::poll(idle, Busy{}, false), Policy::PollDecision::keepHolding);
  EXPECT_EQ(Policy::poll(idle, Busy{}, false), Policy::PollDecision::release);

  // The kill switch releases an export's hold at once, but never lets a notice into a recording.
  EXPECT_FALSE(Policy::shouldHold(Busy{.exporting = true}, true));
  EXPECT_TRUE(Policy::shouldHold(Busy{.exporting = true}, false));
  EXPECT_TRUE(Policy::shouldHold(Busy{.recording = true}, true));
  EXPECT_TRUE(Policy::shouldHold(Busy{.finishingRecording = true}, true));
  EXPECT_FALSE(Policy::shouldHold(Busy{}, false));
  // Starts at 1 so that the final check means something: the kill switch release leaves the count
  // alone, and the recording poll is what sets it to 0.
  idle = 1;
  EXPECT_EQ(Policy::poll(idle, Busy{.exporting = true}, true), Policy::PollDecision::release);
  EXPECT_EQ(Policy::poll(idle, Busy{.recording = true}, true), Policy::PollDecision::keepHolding);
  EXPECT_EQ(idle, 0);
}

// The prompt hold is 2000 seconds old, past the threshold of 1800, and the relaunch hold 1000.
TEST(UpdatePromptPolicy, LongHoldDelayCountsOnlyUnreportedKinds) {
  const std::vector<Policy::Hold> holds{
      {Policy::HoldKind::prompt, "42", "recording", kNow - seconds(2000), false, std::nullopt, false},
      {Policy::HoldKind::relaunch, "42", "recording", kNow - seconds(1000), false, std::nullopt, false},
  };
  // The overdue prompt gives 0 rather than -200, and that beats the 800 of the other hold.
  EXPECT_EQ(Policy::nextLongHoldDelay(holds, {}, kNow), 0.0);
  // With the prompt reported, only the relaunch counts: 1800 - 1000 = 800.
  EXPECT_EQ(Policy::nextLongHoldDelay(holds, {Policy::HoldKind::prompt}, kNow), 800.0);
  // No delay at all differs from a delay of 0, which would mean a report is due now.
  EXPECT_EQ(Policy::nextLongHoldDelay(holds, {Policy::HoldKind::prompt, Policy::HoldKind::relaunch}, kNow), std::nullopt);
  EXPECT_EQ(Policy::nextLongHoldDelay({}, {}, kNow), std::nullopt);
}

}  // namespace
}  // namespace qf

/*
 * Checks a recording's pointer-health numbers from raw samples to their JSON and telemetry forms.
 * The early tests drive the sample store, the percentile summary and the accumulator directly; the
 * later ones turn raw events into a snapshot through makeSnapshot and compare its counts, pairs
 * and distances. What the accumulator was told about the tap changes how the same events are
 * counted, so tests that need them accepted call noteTapCreated(true) first.
 */
#include "recording/PointerHealth.h"

#include <gtest/gtest.h>

#include <cmath>

namespace qf {
namespace {

using Phase = RecordedPointerEventPhase;
using Reason = RecordedPointerEventCancellationReason;
using TapStatus = PointerHealthSnapshot::TapStatus;

// The defaults describe a single click of button 0 inside the capture region, without a
// cancellation reason. sequence is the capture order, which decides between equal times.
RawRecordedPointerEvent event(std::uint64_t sequence, double time, Phase phase, std::int64_t button = 0, bool inside = true,
                              std::optional<Reason> reason = std::nullopt, std::int64_t clickCount = 1, Point location = {}) {
  RawRecordedPointerEvent e;
  e.sequence = sequence;
  e.hostTimestamp = time;
  e.phase = phase;
  e.buttonNumber = button;
  e.isInsideCaptureRegion = inside;
  e.cancellationReason = reason;
  e.clickCount = clickCount;
  e.locationInCapture = location;
  return e;
}

// The accumulator is a copy, so the caller's own stays as it was. The default one was never told
// of a tap, and its snapshot counts the events as discarded.
PointerHealthSnapshot snapshotOf(std::vector<RawRecordedPointerEvent> events, std::vector<RawCursorObservation> observations = {},
                                 PointerHealthAccumulator accumulator = {}) {
  return accumulator.makeSnapshot("S", 3.0, events, observations, 0, 0);
}

// Feeds 5000 values to a store that holds 4096: 0 to 2047 stay as the fixed start, and the other
// 2048 places hold the latest, 2952 to 4999. The 904 between them are dropped but still counted.
TEST(BoundedMetricSamples, KeepsTheFirstAndTheMostRecentValuesAndCountsTheRest) {
  BoundedMetricSamples store;
  for (int i = 0; i < 5000; ++i) store.record(i);
  const auto samples = store.orderedSamples();
  ASSERT_EQ(samples.size(), 4096u);
  EXPECT_EQ(samples[0], 0);
  EXPECT_EQ(samples[2047], 2047);
  EXPECT_EQ(samples[2048], 5000 - 2048);
  EXPECT_EQ(samples.back(), 4999);
  EXPECT_EQ(store.totalObservationCount, 5000);

  const auto summary = PointerHealthSnapshot::Distribution::summarize(store);
  EXPECT_EQ(summary.sampleCount, 4096);
  EXPECT_EQ(summary.droppedSampleCount, 904);

  // The first number is the whole capacity and the second the part kept for the earliest values,
  // so {4, 2} leaves two places for recent ones, here 6 and 7.
  BoundedMetricSamples tiny{4, 2};
  for (int i = 1; i <= 7; ++i) tiny.record(i);  // ring wraps once and a half
  EXPECT_EQ(tiny.orderedSamples(), (std::vector<double>{1, 2, 6, 7}));
  BoundedMetricSamples prefixOnly{2, 2};
  for (int i = 1; i <= 3; ++i) prefixOnly.record(i);
  EXPECT_EQ(prefixOnly.orderedSamples(), (std::vector<double>{1, 2}));
  EXPECT_EQ(prefixOnly.totalObservationCount, 3);
}

// The rank is the percentile times the count, rounded up, with no interpolation: p95 of four
// samples is 3.8, so the fourth, and of twenty it is the 19th. Input order does not matter, a
// negative sample counts as 0, and non-finite ones are left out.
TEST(PointerHealthDistribution, NearestRankPercentiles) {
  struct Case {
    std::vector<double> samples;
    std::optional<double> p50, p95, max;
  };
  const Case cases[] = {
      {{1, 2, 3, 4}, 2, 4, 4},
      {{7}, 7, 7, 7},
      {{4, 3, 2, 1}, 2, 4, 4},
      {{-3}, 0, 0, 0},
      {{NAN, INFINITY}, std::nullopt, std::nullopt, std::nullopt},
      {{}, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto d = PointerHealthSnapshot::Distribution::summarize(c.samples, static_cast<std::int64_t>(c.samples.size()));
    EXPECT_EQ(d.p50, c.p50);
    EXPECT_EQ(d.p95, c.p95);
    EXPECT_EQ(d.max, c.max);
  }
  std::vector<double> twenty;
  for (int i = 1; i <= 20; ++i) twenty.push_back(i);
  const auto d = PointerHealthSnapshot::Distribution::summarize(twenty, 20);
  EXPECT_EQ(d.p50, 10);
  EXPECT_EQ(d.p95, 19);
}

// A lag below zero becomes 0 while a drift loses only its sign, so -3 and -5 are stored as 0 and
// 5. The non-finite pair does not even raise the totals.
TEST(PointerHealthAccumulator, TimingKeepsFiniteValuesLagsAtLeastZeroAndDriftsAsMagnitudes) {
  PointerHealthAccumulator accumulator;
  accumulator.recordTiming(-3, -5);
  accumulator.recordTiming(NAN, INFINITY);
  EXPECT_EQ(accumulator.handlerLagMilliseconds.orderedSamples(), (std::vector<double>{0}));
  EXPECT_EQ(accumulator.eventRecordingDriftMilliseconds.orderedSamples(), (std::vector<double>{5}));
  EXPECT_EQ(accumulator.handlerLagMilliseconds.totalObservationCount, 1);
  EXPECT_EQ(accumulator.eventRecordingDriftMilliseconds.totalObservationCount, 1);
}

TEST(PointerHealthAccumulator, TapStatusMovesOnlyAsTheTapFares) {
  // Both disables come before any tap was created: they are counted, but the status stays, since a
  // tap that never ran cannot be lost.
  PointerHealthAccumulator before;
  before.noteTapDisabled(false);
  before.noteTapDisabled(true);
  EXPECT_EQ(before.tapStatus, TapStatus::unavailableAtStart);
  EXPECT_EQ(before.tapDisableCount, 2);

  PointerHealthAccumulator during;
  during.noteTapCreated(true);
  during.noteTapDisabled(true);
  EXPECT_EQ(during.tapStatus, TapStatus::lostMidRecording);
  during.noteTapCreated(true);  // final for the recording
  EXPECT_EQ(during.tapStatus, TapStatus::lostMidRecording);

  PointerHealthAccumulator failed;
  failed.noteTapCreated(false);
  EXPECT_EQ(failed.tapStatus, TapStatus::unavailableAtStart);
}

// In time order button 0 goes down at 0.1 and 0.2 and up at 0.5, giving one pair and one press
// left over. Taken as delivered, the release would precede both presses and match neither.
TEST(PointerHealthSnapshot, PairsPressesReleasesAndCancelsInTimeOrder) {
  PointerHealthAccumulator healthy;
  healthy.noteTapCreated(true);
  // Press, press, release of one button; release without press; cancel without press; presses of
  // other buttons; delivered out of time order.
  auto s = snapshotOf({event(5, 0.5, Phase::up, 0), event(1, 0.1, Phase::down, 0, true, {}, 2), event(2, 0.2, Phase::down, 0, false, {}, 3),
                       event(3, 0.6, Phase::up, 4), event(4, 0.7, Phase::cancel, 7, true, Reason::pause),
                       event(6, 0.8, Phase::down, 1), event(7, 0.9, Phase::cancel, 1), event(8, 1.0, Phase::down, 2)},
                      {}, healthy);
  EXPECT_EQ(s.downCount, 4);
  EXPECT_EQ(s.upCount, 2);
  EXPECT_EQ(s.cancelCount, 2);
  EXPECT_EQ(s.matchedPairCount, 1);
  // Only button 1 has a press for its cancel to close. The cancel of button 7 finds none and is
  // not added to the unmatched releases, which hold just button 4.
  EXPECT_EQ(s.cancelledPairCount, 1);
  EXPECT_EQ(s.unmatchedDownCount, 2);  // one of button 0, button 2
  EXPECT_EQ(s.unmatchedUpCount, 1);
  EXPECT_EQ(s.cancellationReasonCounts, (std::map<std::string, std::int64_t>{{"pause", 1}, {"unknown", 1}}));
  EXPECT_EQ(s.insideDownCount, 3);
  EXPECT_EQ(s.outsideDownCount, 1);
  EXPECT_EQ(s.leftDownCount, 2);
  EXPECT_EQ(s.rightDownCount, 1);
  EXPECT_EQ(s.otherDownCount, 1);
  EXPECT_EQ(s.maxClickCount, 3);
  EXPECT_EQ(s.recordedEventCount, 8);
  EXPECT_EQ(s.discardedCapturedEventCount, 0);

  // Equal times are taken in capture order: the release after its press matches it.
  auto tie = snapshotOf({event(2, 1.0, Phase::up), event(1, 1.0, Phase::down)});
  EXPECT_EQ(tie.matchedPairCount, 1);
  EXPECT_EQ(tie.discardedCapturedEventCount, 2);  // tap never created: the events are not trusted

  auto empty = snapshotOf({});
  EXPECT_EQ(empty.maxClickCount, 0);
  EXPECT_TRUE(empty.cancellationReasonCounts.empty());
  EXPECT_EQ(empty.clickToNearestSampleSpatialDeltaPoints, PointerHealthSnapshot::Distribution{});
}

// The two rejected observations lie nearer in time to the press at 1.0 than the accepted ones, so
// using either would show in the result. The press outside the region adds no distance, hence two
// samples.
TEST(PointerHealthSnapshot, SpatialDeltaUsesTheNearestInsideObservationEarlierOnATie) {
  const std::vector<RawCursorObservation> observations{
      {0.9, {0, 0}, std::nullopt, true, false},
      {1.1, {10, 0}, std::nullopt, true, false},
      {1.0, {500, 500}, std::nullopt, false, false},  // outside: never used
      {1.05, {NAN, 0}, std::nullopt, true, false},   // not finite: never used
      {3.0, {0, 40}, std::nullopt, true, false},
  };
  auto s = snapshotOf({event(1, 1.0, Phase::down, 0, true, {}, 1, {3, 4}), event(2, 2.9, Phase::down, 0, true, {}, 1, {0, 10}),
                       event(3, 2.95, Phase::down, 0, false, {}, 1, {0, 0})},
                      observations);
  // 1.0 is 0.1 from both 0.9 and 1.1: the earlier one, (0, 0), distance 5; 2.9 is nearest 3.0: 30.
  EXPECT_EQ(s.clickToNearestSampleSpatialDeltaPoints.sampleCount, 2);
  EXPECT_EQ(s.clickToNearestSampleSpatialDeltaPoints.p50, 5);
  EXPECT_EQ(s.clickToNearestSampleSpatialDeltaPoints.max, 30);
}

TEST(PointerHealthSnapshot, JsonRoundTripAndStrictReading) {
  PointerHealthAccumulator accumulator;
  accumulator.noteTapCreated(true);
  accumulator.recordTiming(4, 2);
  accumulator.suppressedNotesEventCount = 2;
  auto s = accumulator.makeSnapshot("ABC", std::nullopt, std::vector{event(1, 1, Phase::cancel)}, {}, 3, 1);
  Json json = s;
  EXPECT_FALSE(json.contains("recordingDurationSeconds"));
  EXPECT_EQ(json["tapStatus"], "available");
  EXPECT_EQ(json["cancellationReasonCounts"]["unknown"], 1);
  EXPECT_EQ(json["timestampClampCount"], 3);
  EXPECT_FALSE(json["clickToNearestSampleSpatialDeltaPoints"].contains("p50"));
  EXPECT_EQ(json.size(), 27u);  // every key but the absent duration
  EXPECT_EQ(PointerHealthSnapshot::decode(json), s);

  // A record without this key still decodes, with the value absent, unlike one that lacks upCount
  // below.
  Json older = json;
  older.erase("suppressedNotesEventCount");
  EXPECT_EQ(PointerHealthSnapshot::decode(older)->suppressedNotesEventCount, std::nullopt);
  // Each entry spoils one key of a good record: an unknown status name, text in place of a number,
  // an empty distribution, and null for a required string.
  for (const auto& [key, value] : std::vector<std::pair<std::string, Json>>{
           {"tapStatus", "gone"}, {"downCount", "1"}, {"handlerLagMilliseconds", Json::object()}, {"recordingSessionID", nullptr}}) {
    Json broken = json;
    broken[key] = value;
    EXPECT_FALSE(PointerHealthSnapshot::decode(broken)) << key;
  }
  Json missing = json;
  missing.erase("upCount");
  EXPECT_FALSE(PointerHealthSnapshot::decode(missing));
}

// The lag key is absent until a timing has been recorded, so 12 properties come first. The tap
// failed, which makes the single press count as discarded.
TEST(PointerHealthSnapshot, TelemetryFormCarriesTheLagP95OnlyWhenMeasured) {
  PointerHealthAccumulator accumulator;
  accumulator.noteTapCreated(false);
  auto without = accumulator.makeSnapshot("S", 1.0, std::vector{event(1, 1, Phase::down, 0, false)}, {}, 2, 0);
  auto properties = without.telemetryProperties();
  EXPECT_EQ(properties.size(), 12u);
  EXPECT_EQ(*properties.at("pointer_tap_status").string(), "unavailable_at_start");
  EXPECT_EQ(*properties.at("pointer_discarded_event_count").integer(), 1);
  EXPECT_EQ(*properties.at("pointer_click_outside_down_count").integer(), 1);
  EXPECT_EQ(*properties.at("pointer_timestamp_clamp_count").integer(), 2);
  accumulator.recordTiming(12.5, 0);
  auto with = accumulator.makeSnapshot("S", 1.0, {}, {}, 0, 0).telemetryProperties();
  EXPECT_EQ(*with.at("pointer_handler_lag_p95_ms").floating(), 12.5);
}

}  // namespace
}  // namespace qf

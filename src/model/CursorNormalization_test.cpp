/*
 * Checks how host-time observations and pointer events become media-time samples and events, and
 * how samples are then anchored on those events. Small builders take media seconds and add a fixed
 * origin, so the tables read in media time, and pause segments are used to push later media times
 * back. Table cases compare timestamps within a tolerance. Pointer cases also compare sequence
 * numbers, which tell which of several presses survived.
 */
#include "model/CursorNormalization.h"

#include <gtest/gtest.h>

#include <limits>

using namespace qf;

namespace {

// The builders add this to their media time, so a negative argument means a moment before the
// first frame.
constexpr double kOrigin = 100.0;  // host time of the first frame

RawCursorObservation observation(double mediaTime, std::optional<InferredCursorType> type = InferredCursorType::arrow, Point point = {5, 6}) {
  return {kOrigin + mediaTime, point, type, true, false};
}

// Each event is a single click inside the region, not excluded and without a cancellation reason,
// also when the phase is a cancel.
RawRecordedPointerEvent raw(std::uint64_t sequence, double mediaTime, RecordedPointerEventPhase phase, std::int64_t button = 0) {
  return {sequence, kOrigin + mediaTime, phase, button, 1, {40, 50}, true, false, std::nullopt};
}

std::vector<double> times(const auto& list) {
  std::vector<double> result;
  for (const auto& item : list) result.push_back(item.timestamp);
  return result;
}

// The size assertion keeps the loop within both lists. Being fatal, it leaves only this helper, so
// a caller's table still runs its remaining cases. The tolerance absorbs the rounding from adding
// the origin and taking it off again.
void expectTimes(const auto& list, const std::vector<double>& expected, const char* what) {
  const auto actual = times(list);
  ASSERT_EQ(actual.size(), expected.size()) << what;
  for (std::size_t i = 0; i < actual.size(); ++i) EXPECT_NEAR(actual[i], expected[i], 1e-9) << what << " #" << i;
}

std::vector<std::uint64_t> sequences(const std::vector<RecordedPointerEvent>& events) {
  std::vector<std::uint64_t> result;
  for (const auto& event : events) result.push_back(event.sequence);
  return result;
}

constexpr auto down = RecordedPointerEventPhase::down;
constexpr auto up = RecordedPointerEventPhase::up;
constexpr auto cancel = RecordedPointerEventPhase::cancel;

}  // namespace

TEST(CursorNormalization, MediaTimeRemovesThePauseInForce) {
  // The second number is the total offset from that host time on, not an increment. Host time 125
  // gives 125 - 100 - 5 = 20, where adding both offsets would give 17. At exactly 110 the segment
  // already applies: 110 - 100 - 3 = 7.
  const CursorTimelinePauseSegment pauses[] = {{110, 3}, {120, 5}};
  EXPECT_DOUBLE_EQ(mediaTimeForHostTime(105, pauses, 100), 5);
  EXPECT_DOUBLE_EQ(mediaTimeForHostTime(110, pauses, 100), 7);
  EXPECT_DOUBLE_EQ(mediaTimeForHostTime(125, pauses, 100), 20);
}

TEST(CursorNormalization, SamplesAreRepairedSoTheyNeverGoBackwards) {
  struct Case {
    const char* what;
    std::vector<RawCursorObservation> input;
    std::vector<CursorTimelinePauseSegment> pauses;  // pauses that end later move media time back
    std::vector<double> expected;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // Lateness is measured against the previous sample. An offset of 0.16 puts 1.1 at 0.94, which is
  // 0.06 behind 1 and beyond the 0.05 tolerance, while 0.14 gives 0.96, which is kept at 1 +
  // 0.0005. A negative time is judged differently: 2 - 10 = -8 is far later than the tolerance,
  // yet it steps on because a sample precedes it.
  const Case cases[] = {
      {"negative before any sample is dropped", {observation(-0.1), observation(1)}, {}, {1}},
      {"negative after a sample steps on", {observation(1), observation(2)}, {{kOrigin + 1.5, 10}}, {1, 1.0005}},
      {"equal media times", {observation(1), observation(1)}, {}, {1, 1.0005}},
      {"0.06 s late is dropped", {observation(1), observation(1.1)}, {{kOrigin + 1.05, 0.16}}, {1}},
      {"0.04 s late steps on", {observation(1), observation(1.1)}, {{kOrigin + 1.05, 0.14}}, {1, 1.0005}},
      {"non-finite after a sample steps on", {observation(1), {inf, {0, 0}, std::nullopt, true, false}}, {}, {1, 1.0005}},
      {"non-finite first is dropped", {{-inf, {0, 0}, std::nullopt, true, false}, observation(1)}, {}, {1}},
      {"minus zero counts as zero", {observation(-0.0)}, {}, {0}},
  };
  for (const auto& c : cases) expectTimes(normalizeCursorSamples(c.input, c.pauses, kOrigin), c.expected, c.what);

  // An observation without a cursor type must still yield a sample, with its two flags carried
  // over.
  const RawCursorObservation unnamed[] = {observation(0.5, std::nullopt)};
  const auto named = normalizeCursorSamples(unnamed, {}, kOrigin);
  ASSERT_EQ(named.size(), 1u);
  EXPECT_EQ(named[0].inferredType, "unknown");
  EXPECT_EQ(named[0].isInsideCaptureRegion, true);
  EXPECT_EQ(named[0].isCaptureExcluded, false);
}

TEST(CursorNormalization, PressesBeforeTheFirstFrame) {
  struct Case {
    const char* what;
    std::vector<RawRecordedPointerEvent> input;
    std::vector<double> times;
    std::vector<std::uint64_t> sequences;
  };
  // A press before media time 0 is held per button until a later event of that button settles it.
  // A release at 0.1 brings it out at 0, a release that is itself before 0 removes both, and a
  // newer press replaces it, so of presses 1 and 2 only 2 remains. A press still held when the
  // input ends is dropped.
  const Case cases[] = {
      {"press before, release after", {raw(1, -0.2, down), raw(2, 0.1, up)}, {0, 0.1}, {1, 2}},
      {"both before", {raw(1, -0.2, down), raw(2, -0.1, up)}, {}, {}},
      {"two presses before, release after", {raw(1, -0.3, down), raw(2, -0.2, down), raw(3, 0.1, up)}, {0, 0.1}, {2, 3}},
      {"press before, press after", {raw(1, -0.3, down), raw(2, 0.2, down)}, {0.2}, {2}},
      {"other button keeps its own press", {raw(1, -0.3, down, 1), raw(2, 0.2, up, 0)}, {0.2}, {2}},
      {"equal times in sequence order", {raw(9, 0.5, up), raw(4, 0.5, down)}, {0.5, 0.5}, {4, 9}},
      {"pending press at the end is dropped", {raw(1, -0.3, down)}, {}, {}},
  };
  for (const auto& c : cases) {
    const auto events = normalizePointerEvents(c.input, {}, kOrigin);
    expectTimes(events, c.times, c.what);
    EXPECT_EQ(sequences(events), c.sequences) << c.what;
  }
  // A cancel after the first frame brings out the held press just as a release does, and the press
  // itself must carry no cancellation reason.
  const RawRecordedPointerEvent cancelled[] = {raw(1, -0.2, down), raw(2, 0.3, cancel)};
  const auto events = normalizePointerEvents(cancelled, {}, kOrigin);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].phase, down);
  EXPECT_FALSE(events[0].cancellationReason);
  EXPECT_EQ(events[0].isCaptureExcluded, false);
}

TEST(CursorNormalization, SamplesAreAnchoredOnInsidePresses) {
  // The middle sample lies 0.0003 s from the press at 2.0, inside the 0.0005 window, so the anchor
  // takes its place and the count stays at three.
  const CursorDataPoint samples[] = {CursorDataPoint(1.0, 1, 1, InferredCursorType::iBeam), CursorDataPoint(2.0003, 2, 2, InferredCursorType::arrow),
                                     CursorDataPoint(3.0, 3, 3, "notAKind")};
  const RecordedPointerEvent press{5, 2.0, down, 0, 1, {40, 50}, true, false, std::nullopt};
  const auto anchored = anchorCursorSamplesToPointerEvents(std::span(&press, 1), samples);
  ASSERT_EQ(anchored.size(), 3u);
  // Position comes from the event, but the type comes from the sample at 1.0, the last one before
  // the press, not from the arrow that was replaced.
  EXPECT_EQ(anchored[1], CursorDataPoint(2.0, 40, 50, InferredCursorType::iBeam, true, std::nullopt));
  EXPECT_EQ(anchored[2].timestamp, 3.0);

  // Shapes that build no kind are written back as "unknown".
  const RecordedPointerEvent late{6, 4.0, up, 0, 1, {0, 0}, true, std::nullopt, std::nullopt};
  // The last sample before 4.0 is the one at 3.0, whose text names no kind.
  EXPECT_EQ(anchorCursorSamplesToPointerEvents(std::span(&late, 1), samples).back().inferredType, "unknown");

  // Outside, excluded and cancelled events leave the samples alone (only sorted).
  const RecordedPointerEvent ignored[] = {{1, 2.0, down, 0, 1, {0, 0}, false, false, std::nullopt},
                                          {2, 2.0, down, 0, 1, {0, 0}, true, true, std::nullopt},
                                          {3, 2.0, cancel, 0, 1, {0, 0}, true, false, RecordedPointerEventCancellationReason::pause}};
  // Given in the order 3.0, 1.0, 2.0003. The result must be sorted but otherwise equal, so even
  // the unrecognised type text stays when no anchor is made.
  const CursorDataPoint unsorted[] = {samples[2], samples[0], samples[1]};
  EXPECT_EQ(anchorCursorSamplesToPointerEvents(ignored, unsorted), std::vector<CursorDataPoint>(std::begin(samples), std::end(samples)));

  // Without samples every anchor becomes an arrow; an anchor before every sample takes the first.
  const auto alone = anchorCursorSamplesToPointerEvents(std::span(&press, 1), {});
  ASSERT_EQ(alone.size(), 1u);
  EXPECT_EQ(alone[0].inferredType, "arrow");
  const RecordedPointerEvent early{7, 0.5, down, 0, 1, {9, 9}, true, false, std::nullopt};
  EXPECT_EQ(anchorCursorSamplesToPointerEvents(std::span(&early, 1), samples).front().inferredType, "iBeam");
}

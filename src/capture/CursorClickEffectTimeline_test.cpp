/*
 * Exercises the click plan from recorded input through to per-frame drawing values. The early
 * tests feed pointer events, or bare click times, into build() and check the presses, ripples and
 * diagnostics it returns, with and without an edit's segment mappings. The later ones query such a
 * timeline at single output times for press scale and active ripples. Expected times are output
 * times, so where mappings are given each source time has to be carried through its segment first.
 * Drop, inferred and fallback counters are checked beside the presses, because they tell apart
 * releases that otherwise look alike.
 */
#include "capture/CursorClickEffectTimeline.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace qf {
namespace {

// A press has this presentation end when there are no mappings, since no run then cuts it short.
constexpr double kMax = std::numeric_limits<double>::max();
using Phase = RecordedPointerEventPhase;
using Press = CursorClickEffectTimeline::ProjectedPress;

RecordedPointerEvent pointer(uint64_t sequence, double time, Phase phase, int64_t button = 0, bool inside = true,
                             Point location = {10, 20}) {
  RecordedPointerEvent event;
  event.sequence = sequence;
  event.timestamp = time;
  event.phase = phase;
  event.buttonNumber = button;
  event.locationInCapture = location;
  event.isInsideCaptureRegion = inside;
  return event;
}

// The speed is not derived from the durations, so a caller has to keep sourceDuration equal to
// outputDuration times speed, as in 2 s of source played in 1 s at speed 2.
SegmentMapping mapping(double sourceStart, double outputStart, double sourceDuration, double outputDuration, float speed = 1) {
  return SegmentMapping{sourceStart, outputStart, sourceDuration, outputDuration, speed};
}

CursorClickEffectTimeline exact(std::vector<RecordedPointerEvent> events,
                                std::optional<std::vector<SegmentMapping>> mappings = std::nullopt) {
  // The legacy click list stays empty here, so every press comes from the pointer events.
  return CursorClickEffectTimeline::build(PointerEventCapability::exact, events, {}, mappings, CursorClickEffectsSettings{});
}

// Two cuts: source 0–2 and 5–7 are kept and play back to back.
const std::vector<SegmentMapping> kCut{mapping(0, 0, 2, 2), mapping(5, 2, 2, 2)};

TEST(CursorClickEffectTimeline, WithoutMappingsOutputIsSourceTimeAndReleasesAreExact) {
  const auto timeline = exact({pointer(1, 1.0, Phase::down), pointer(2, 1.5, Phase::up)});
  ASSERT_EQ(timeline.presses.size(), 1u);
  EXPECT_EQ(timeline.presses[0], (Press{1, 1.0, 1.5, kMax}));
  ASSERT_EQ(timeline.ripples.size(), 1u);
  EXPECT_EQ(timeline.ripples[0].outputPresentationEnd, kMax);
  EXPECT_EQ(timeline.ripples[0].captureLocalPoint, (Point{10, 20}));
  EXPECT_EQ(timeline.diagnostics.source, CursorClickPlanDiagnostics::Source::exact);
  EXPECT_EQ(timeline.diagnostics.inferredReleases, 0);
  EXPECT_EQ(timeline.diagnostics.plannedPresses, 1);
  EXPECT_EQ(timeline.diagnostics.plannedRipples, 1);
  // An empty mapping list is the same as none.
  const auto withEmpty = exact({pointer(1, 1.0, Phase::down), pointer(2, 1.5, Phase::up)}, std::vector<SegmentMapping>{});
  EXPECT_EQ(withEmpty.presses, timeline.presses);
  EXPECT_EQ(withEmpty.diagnostics, timeline.diagnostics);
}

TEST(CursorClickEffectTimeline, OnlyTheLastMappingKeepsItsEnd) {
  // The clicks are out of order on purpose. Presses come back sorted by time, while each sequence
  // is still the click's index in this list: 1.0 is index 3 and 7.0 is index 1.
  const std::vector<double> clicks{2.0, 7.0, 3.0, 1.0};
  const auto timeline = CursorClickEffectTimeline::build(PointerEventCapability::timingOnly, std::nullopt, clicks, kCut,
                                                         CursorClickEffectsSettings{});
  ASSERT_EQ(timeline.presses.size(), 2u);
  EXPECT_EQ(timeline.presses[0], (Press{3, 1.0, 1.12, 2.0}));  // legacy presses are held for the minimum dwell
  // Source 7.0 maps to 2 + (7 - 5) = 4.0, which is also where its run ends, so the minimum dwell
  // is cut to nothing and down, release and end coincide.
  EXPECT_EQ(timeline.presses[1], (Press{1, 4.0, 4.0, 4.0}));   // the end of the last mapping still maps
  EXPECT_EQ(timeline.diagnostics.drops.unmappedOrRemovedInterval, 2);  // 2.0 (end of a middle mapping) and 3.0
  EXPECT_TRUE(timeline.ripples.empty());
  EXPECT_EQ(timeline.diagnostics.source, CursorClickPlanDiagnostics::Source::legacy);
  EXPECT_EQ(timeline.diagnostics.inputDowns, 4);
}

TEST(CursorClickEffectTimeline, PresentationRunsJoinSpeedChangesAndSplitAtCuts) {
  // The second segment plays source 2–4 in output 2–3 and carries on where the first stopped, so
  // both belong to run 0. The third starts at source 6, leaving out 4–6, and so opens run 1, which
  // ends at 3 + 2 = 5.
  const std::vector<SegmentMapping> mappings{mapping(0, 0, 2, 2), mapping(2, 2, 2, 1, 2), mapping(6, 3, 2, 2)};
  const auto runs = CursorClickEffectTimeline::presentationRuns(mappings);
  EXPECT_EQ(runs.runIndexes, (std::vector<size_t>{0, 0, 1}));
  EXPECT_EQ(runs.runOutputEnds, (std::vector<double>{3, 3, 5}));
  // Pressed in the sped-up part, released after the cut: released at the end of its own run.
  const auto timeline = exact({pointer(1, 3.0, Phase::down), pointer(2, 6.5, Phase::up)}, mappings);
  ASSERT_EQ(timeline.presses.size(), 1u);
  // The down maps to 2 + (3 - 2) / 2 = 2.5. The up would map to 3.5, which is in run 1, so the
  // release is placed at 3.0, the end of run 0.
  EXPECT_EQ(timeline.presses[0], (Press{1, 2.5, 3.0, 3.0}));
  EXPECT_EQ(timeline.diagnostics.inferredReleases, 1);
  // The up lies in a kept segment, so it counts as an inferred release and not as a drop.
  EXPECT_EQ(timeline.diagnostics.drops.unmappedOrRemovedInterval, 0);
}

TEST(CursorClickEffectTimeline, SuppliesMissingReleasesAndCountsDrops) {
  struct Case {
    const char* name;
    std::vector<RecordedPointerEvent> events;
    std::optional<std::vector<SegmentMapping>> mappings;
    std::vector<Press> presses;
    size_t ripples;
    CursorClickPlanDiagnostics::DropReasons drops;
    int64_t inferred;
    int64_t fallback;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // After the events and mappings, each row lists the presses, ripple count, drops, inferred
  // releases and fallback releases. Inferred covers a release placed by a later down or by the
  // run's end; fallback covers the fixed 2 s used when there is neither an up nor a run to end.
  // With kCut, a down at source 5.5 lands at 2 + 0.5 = 2.5 and lasts to its run's end at 4.0,
  // while an up at source 3.0 falls in the removed 2–5 and is also counted as a drop.
  const Case cases[] = {
      {"a second down closes the first at its own time",
       {pointer(1, 1.0, Phase::down), pointer(2, 1.5, Phase::down), pointer(3, 2.0, Phase::up)},
       std::nullopt, {{1, 1.0, 1.5, kMax}, {2, 1.5, 2.0, kMax}}, 2, {}, 1, 0},
      {"a down outside closes the open one; its up is an orphan",
       {pointer(1, 1.0, Phase::down), pointer(2, 1.5, Phase::down, 0, false), pointer(3, 2.0, Phase::up)},
       std::nullopt, {{1, 1.0, 1.5, kMax}}, 1, {.outsideCapture = 1, .orphanRelease = 1}, 1, 0},
      {"an up in a removed interval ends the press at its run's end",
       {pointer(1, 1.0, Phase::down), pointer(2, 3.0, Phase::up)},
       kCut, {{1, 1.0, 2.0, 2.0}}, 1, {.unmappedOrRemovedInterval = 1}, 1, 0},
      {"a down never released without mappings lasts 2 s",
       {pointer(1, 1.0, Phase::down)}, std::nullopt, {{1, 1.0, 3.0, kMax}}, 1, {}, 0, 1},
      {"a down never released with mappings lasts to its run's end",
       {pointer(1, 5.5, Phase::down)}, kCut, {{1, 2.5, 4.0, 4.0}}, 1, {}, 1, 0},
      {"a cancel ends a press like an up",
       {pointer(1, 1.0, Phase::down, 1), pointer(2, 1.2, Phase::cancel, 1)}, std::nullopt, {{1, 1.0, 1.2, kMax}}, 1, {}, 0, 0},
      {"non-finite times and positions are dropped",
       {pointer(1, nan, Phase::down), pointer(2, 1.0, Phase::down, 0, true, {nan, 1}), pointer(3, 1.1, Phase::up)},
       std::nullopt, {}, 0, {.orphanRelease = 1, .nonFinite = 2}, 0, 0},
      {"a down in a removed interval makes nothing",
       {pointer(1, 3.0, Phase::down), pointer(2, 3.1, Phase::up)}, kCut, {}, 0,
       {.unmappedOrRemovedInterval = 1, .orphanRelease = 1}, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto timeline = exact(c.events, c.mappings);
    EXPECT_EQ(timeline.presses, c.presses);
    EXPECT_EQ(timeline.ripples.size(), c.ripples);
    EXPECT_EQ(timeline.diagnostics.drops, c.drops);
    EXPECT_EQ(timeline.diagnostics.inferredReleases, c.inferred);
    EXPECT_EQ(timeline.diagnostics.fallbackReleases, c.fallback);
    // Down, release and presentation end must stay in this order in every case, including those
    // where the release was supplied.
    for (const auto& press : timeline.presses) {
      EXPECT_LE(press.outputDownTime, press.outputReleaseTime);
      EXPECT_LE(press.outputReleaseTime, press.outputPresentationEnd);
    }
  }
}

TEST(CursorClickEffectTimeline, FingerprintFollowsThePlanNotTheRipplePositions) {
  const std::vector<RecordedPointerEvent> events{pointer(1, 1.0, Phase::down), pointer(2, 1.5, Phase::up)};
  const auto a = exact(events);
  const auto b = exact(events);
  EXPECT_EQ(a.diagnostics.fingerprint, b.diagnostics.fingerprint);
  // The prefix takes 8 characters and leaves 16, the length of a 64-bit value written in hex.
  EXPECT_EQ(a.diagnostics.fingerprint.size(), 24u);
  EXPECT_EQ(a.diagnostics.fingerprint.rfind("fnv1a64:", 0), 0u);

  auto moved = events;
  // The location reaches only the ripple's point, which is left out of the fingerprint; the
  // release time changed below is part of it.
  moved[0].locationInCapture = {300, 400};
  EXPECT_EQ(exact(moved).diagnostics.fingerprint, a.diagnostics.fingerprint);
  auto later = events;
  later[1].timestamp = 1.6;
  EXPECT_NE(exact(later).diagnostics.fingerprint, a.diagnostics.fingerprint);

  CursorClickEffectsSettings pressOff;
  pressOff.isCursorPressEnabled = false;
  // The events are unchanged, so the difference comes from the settings alone.
  EXPECT_NE(CursorClickEffectTimeline::build(PointerEventCapability::exact, events, {}, std::nullopt, pressOff)
                .diagnostics.fingerprint,
            a.diagnostics.fingerprint);

  const auto none = CursorClickEffectTimeline::empty(CursorClickEffectsSettings{});
  EXPECT_EQ(none.diagnostics.source, CursorClickPlanDiagnostics::Source::none);
  EXPECT_TRUE(none.presses.empty());
  // A plan without presses still carries a full-length fingerprint, so it can be compared like the
  // others.
  EXPECT_EQ(none.diagnostics.fingerprint.size(), 24u);
}

TEST(CursorClickEffectTimeline, AnUnknownStyleKeepsThePlanButDrawsNothing) {
  CursorClickEffectsSettings settings;
  // A raw value here marks the style as one this build cannot draw. Presses are still planned, but
  // framePlan answers the identity at 1.1, a time when a supported style would show both a press
  // and a ripple.
  settings.unsupportedStyleRawValue = "signatureV9";
  const auto timeline = CursorClickEffectTimeline::build(
      PointerEventCapability::exact, std::vector{pointer(1, 1.0, Phase::down), pointer(2, 1.5, Phase::up)}, {},
      std::nullopt, settings);
  EXPECT_FALSE(timeline.isStyleSupported);
  EXPECT_EQ(timeline.diagnostics.styleVersion, "unsupported");
  EXPECT_EQ(timeline.presses.size(), 1u);
  EXPECT_EQ(timeline.framePlan(1.1, true, true), CursorClickEffectFramePlan::identity());
}

TEST(CursorClickEffectTimeline, SourceRawTexts) {
  EXPECT_EQ(toString(CursorClickPlanDiagnostics::Source::legacy), "legacy");
  EXPECT_EQ(clickPlanSourceFromString("exact"), CursorClickPlanDiagnostics::Source::exact);
  // Matching is case-sensitive, and an unknown text gives no value instead of a default.
  EXPECT_EQ(clickPlanSourceFromString("Exact"), std::nullopt);
}

// Frame plan.

TEST(CursorClickEffectFramePlan, PressScaleFollowsAttackHoldAndRecovery) {
  // Released after 10 ms: still held until 120 ms after the down, recovered at 230 ms.
  const auto timeline = exact({pointer(1, 1.0, Phase::down), pointer(2, 1.01, Phase::up)});
  // The scale falls from 1 to 0.94 over 45 ms, holds, then returns over 110 ms. Both ramps ease
  // out cubically: halfway through, 1 - 0.5^3 = 0.875 of the way is done, so at 1.175 the scale is
  // 0.94 + 0.06 * 0.875 = 0.9925.
  const std::pair<double, double> cases[] = {
      {0.999, 1.0}, {1.0, 1.0}, {1.045, 0.94}, {1.1, 0.94}, {1.12, 0.94},
      {1.175, 0.94 + 0.06 * (1 - 0.125)}, {1.23, 1.0}, {5.0, 1.0},
  };
  for (const auto& [t, scale] : cases) EXPECT_NEAR(timeline.pressScale(t), scale, 1e-9) << "t=" << t;
  EXPECT_NEAR(timeline.pressScale(1.0225), 1 - 0.06 * (1 - 0.125), 1e-9);  // halfway through the attack
}

TEST(CursorClickEffectFramePlan, OverlappingPressesTakeTheDeepestNotTheProduct) {
  const auto timeline = exact({pointer(1, 1.0, Phase::down, 0), pointer(2, 1.02, Phase::down, 1),
                               pointer(3, 1.5, Phase::up, 0), pointer(4, 1.5, Phase::up, 1)});
  // Both buttons are fully pressed at 1.1. Multiplying the two scales would give 0.94 * 0.94 =
  // 0.8836.
  EXPECT_NEAR(timeline.pressScale(1.1), 0.94, 1e-12);
  const auto earlier = exact({pointer(1, 1.0, Phase::down), pointer(3, 1.5, Phase::up)});
  // At 1.03 the older press is 30 ms into its 45 ms attack and the newer one only 10 ms, so the
  // result equals that of the older press alone.
  EXPECT_NEAR(timeline.pressScale(1.03), earlier.pressScale(1.03), 1e-12);  // the deeper, older press
}

TEST(CursorClickEffectFramePlan, RipplesGrowFadeAndEndWithTheirRun) {
  const auto timeline = exact({pointer(7, 1.0, Phase::down), pointer(8, 1.05, Phase::up)});
  struct Case {
    double t;
    size_t count;
    double radius;
    double opacity;
  };
  // A ripple lives 0.3 s and grows from radius 8 to 27 with a cubic ease-out. Its opacity stays at
  // 0.85 for the first 40% of that time and then falls. At 1.12 progress is 0.4, so the radius is
  // 8 + 19 * (1 - 0.6^3), about 22.9. At 1.15 progress is 0.5, which is 0.1 / 0.6 of the way
  // through the fade. At 1.3 the ripple is gone.
  const Case cases[] = {
      {0.99, 0, 0, 0},
      {1.0, 1, 8, 0.85},
      {1.12, 1, 8 + 19 * (1 - std::pow(0.6, 3)), 0.85},
      {1.15, 1, 8 + 19 * 0.875, 0.85 * (1 - std::pow(0.1 / 0.6, 3))},
      {1.3, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.t);
    const auto ripples = timeline.activeRipples(c.t);
    ASSERT_EQ(ripples.size(), c.count);
    if (c.count == 0) continue;
    EXPECT_EQ(ripples[0].sequence, 7u);
    EXPECT_NEAR(ripples[0].radius, c.radius, 1e-9);
    EXPECT_NEAR(ripples[0].opacity, c.opacity, 1e-9);
    EXPECT_EQ(ripples[0].foregroundLineWidth, 2);
    EXPECT_EQ(ripples[0].contrastLineWidth, 4);
  }
  // A cut right after the click ends press and ripple at the run's output end.
  const std::vector<SegmentMapping> cut{mapping(0, 0, 1, 1), mapping(3, 1, 1, 1)};
  // The first run ends at output 1.0, 50 ms after the down. At 0.99 both effects are running; at
  // 1.0 neither is, because a run's end is exclusive, although uncut the dwell would last to 1.07
  // and the ripple to 1.25.
  const auto cutShort = exact({pointer(1, 0.95, Phase::down), pointer(2, 0.99, Phase::up)}, cut);
  EXPECT_EQ(cutShort.activeRipples(0.99).size(), 1u);
  EXPECT_LT(cutShort.pressScale(0.99), 1.0);
  EXPECT_TRUE(cutShort.activeRipples(1.0).empty());
  EXPECT_EQ(cutShort.pressScale(1.0), 1.0);
}

TEST(CursorClickEffectFramePlan, SwitchesAndNonFiniteTimes) {
  const auto timeline = exact({pointer(1, 1.0, Phase::down), pointer(2, 1.5, Phase::up)});
  // The second argument switches the press scale and the third the ripples, and each leaves the
  // other effect untouched.
  EXPECT_EQ(timeline.framePlan(1.1, false, true).pressScale, 1.0);
  EXPECT_EQ(timeline.framePlan(1.1, false, true).ripples.size(), 1u);
  EXPECT_TRUE(timeline.framePlan(1.1, true, false).ripples.empty());
  EXPECT_NEAR(timeline.framePlan(1.1, true, false).pressScale, 0.94, 1e-12);
  EXPECT_EQ(timeline.framePlan(1.1, false, false), CursorClickEffectFramePlan::identity());
  // A time that is not finite gives the identity even with both switches on.
  EXPECT_EQ(timeline.framePlan(std::nan(""), true, true), CursorClickEffectFramePlan::identity());
  EXPECT_EQ(timeline.framePlan(INFINITY, true, true), CursorClickEffectFramePlan::identity());
}

}  // namespace
}  // namespace qf

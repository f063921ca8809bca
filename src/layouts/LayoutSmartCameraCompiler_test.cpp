/*
 * Checks the smart camera compiler at two levels: whole runs through compile, and direct calls to
 * its footprint, activity sample and time map helpers. The fixture functions build one simple
 * scene, a floating card at the bottom right of a 1200 × 600 canvas, and each test changes only
 * the inputs it is about. Expected values are worked out from that scene, so changing its sizes or
 * alignment means recomputing them.
 */
#include "layouts/LayoutSmartCameraCompiler.h"
#include "layouts/LayoutTestSupport.h"

#include <gtest/gtest.h>

#include <limits>

namespace qf {
namespace {

namespace Compiler = LayoutSmartCameraCompiler;
using test::presentation;
using test::section;
using test::variant;

PresentationSpec floating(bool keepClear = true) {
  PresentationSpec p = presentation(LayoutMode::floating);
  p.keepCursorClear = keepClear;
  p.cameraSettings.alignment = AlignmentPosition::bottomRight;
  return p;
}

// Segment mappings stay empty, which makes source time equal output time, and there are no cursor
// or pointer events until a test adds them.
Compiler::Inputs inputsFor(LayoutVariant v, std::vector<LayoutSection> sections, double duration) {
  Compiler::Inputs inputs;
  inputs.selectedVariantInput.variant = std::move(v);
  inputs.selectedVariantInput.sections = std::move(sections);
  // Capture, crop and canvas share one size, so a capture point such as (600, 300) lands on the
  // same canvas point. The footprint and click expectations depend on this.
  inputs.crop = SourceCropGeometry{{1200, 600}, Rect(0, 0, 1200, 600), Rect(0, 0, 1200, 600), {1200, 600}, {1200, 600}};
  inputs.renderPlan = RenderPlan{{1200, 600}, Rect(0, 0, 1200, 600), 0};
  inputs.duration = duration;
  return inputs;
}

LayoutVariant floatingVariant(bool keepClear = true) {
  LayoutVariant v = variant("Wide");
  v.basePresentation = floating(keepClear);
  return v;
}

TEST(LayoutSmartCameraCompiler, NoPlanWithoutDurationOrFloatingCard) {
  // NaN fails every ordering comparison and infinity passes a plain "greater than zero" check, so
  // both need a finiteness test besides the sign test.
  for (double d : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()})
    EXPECT_FALSE(Compiler::compile(inputsFor(floatingVariant(), {}, d))) << d;
  EXPECT_FALSE(Compiler::compile(inputsFor(variant("Wide", LayoutMode::split), {}, 10)));
  // A floating mode alone is not enough: with the camera hidden there is no card to plan for.
  LayoutVariant hidden = floatingVariant();
  hidden.basePresentation.cameraHidden = true;
  EXPECT_FALSE(Compiler::compile(inputsFor(hidden, {}, 10)));
}

TEST(LayoutSmartCameraCompiler, SpansFollowFloatingStretchesAndCuts) {
  auto whole = Compiler::compile(inputsFor(floatingVariant(), {}, 10));
  ASSERT_TRUE(whole);
  ASSERT_EQ(whole->spans.size(), 1u);
  EXPECT_EQ(whole->spans[0].start, 0);
  EXPECT_EQ(whole->spans[0].end, 10);
  EXPECT_EQ(whole->spans[0].epoch, 0);

  LayoutSection a = section(0, 5), b = section(5, 10);
  LayoutVariant v = variant("Wide");
  v.sectionPresentations[a.id] = floating();
  // Differs from the first section only in its transition, which must not split the span at 5.
  PresentationSpec sameButFade = floating();
  sameButFade.transition = LayoutTransition::fadeThroughBackground;
  v.sectionPresentations[b.id] = sameButFade;
  auto joined = Compiler::compile(inputsFor(v, {a, b}, 10));
  ASSERT_TRUE(joined);
  EXPECT_EQ(joined->spans.size(), 1u);

  // Output 0–4 plays source 0–4 and output 4–9 plays source 5–10. The source jumps from 4 to 5 at
  // output 4, so a new span with the next epoch starts there, although the card floats on both
  // sides.
  auto cut = inputsFor(v, {a, b}, 9);
  cut.segmentMappings = {{0, 0, 4, 4, 1}, {5, 4, 5, 5, 1}, {3, 3, 0, 0, 1}};  // the last one is ignored
  auto split = Compiler::compile(cut);
  ASSERT_TRUE(split);
  ASSERT_EQ(split->spans.size(), 2u);
  EXPECT_EQ(split->spans[0].end, 4);
  EXPECT_EQ(split->spans[1].start, 4);
  EXPECT_EQ(split->spans[1].epoch, 1);

  EXPECT_FALSE(split->sample(-0.1));
  EXPECT_FALSE(split->sample(9.5));
  EXPECT_FALSE(split->sample(std::numeric_limits<double>::quiet_NaN()));
  EXPECT_TRUE(split->sample(9));  // a span's end is included

  // Only 0–5 floats here; from 5 on the variant's base presentation applies, so the plan exists
  // but has no card at 7.
  LayoutVariant gap = variant("Wide");
  gap.sectionPresentations[a.id] = floating();
  auto withGap = Compiler::compile(inputsFor(gap, {a}, 10));
  ASSERT_TRUE(withGap);
  EXPECT_FALSE(withGap->sample(7));
}

TEST(LayoutSmartCameraCompiler, PolicyFollowsThePresentationAndContentSize) {
  LayoutVariant v = floatingVariant(false);
  v.basePresentation.shrinkDuringZoom = true;
  auto inputs = inputsFor(v, {}, 10);
  inputs.cursorEvents = {{1, 1100, 550, InferredCursorType::arrow, true}};
  inputs.renderPlan.videoContentRect = Rect(0, 0, 300, 200);
  auto plan = Compiler::compile(inputs);
  ASSERT_TRUE(plan);
  const auto& span = plan->spans[0].plan;
  EXPECT_EQ(span.policy.bubbleZoomCeiling, SmartCameraPolicy::ZoomCeiling::bubble);
  // The scale is 200 / 600, about 0.33, and not the width ratio 300 / 1200 = 0.25.
  EXPECT_DOUBLE_EQ(span.policy.geometryScale, 200.0 / 600.0);
  ASSERT_EQ(span.intervals.size(), 1u);  // keep-clear off: no activity
  // 2 / 600 would be about 0.003; the result is held at a floor of 0.01.
  inputs.renderPlan.videoContentRect = Rect(0, 0, 3, 2);
  EXPECT_DOUBLE_EQ(Compiler::compile(inputs)->spans[0].plan.policy.geometryScale, 0.01);
}

TEST(LayoutSmartCameraCompiler, PointerOverTheCardContractsIt) {
  auto inputs = inputsFor(floatingVariant(), {}, 10);
  // The card sits at the bottom right (150 × 150 with the default camera on 1200 × 600).
  for (double t = 2; t < 4; t += 0.1) inputs.cursorEvents.push_back({t, 1150, 560, InferredCursorType::arrow, true});
  auto plan = Compiler::compile(inputs);
  ASSERT_TRUE(plan);
  // Time 1 lies before the first pointer sample at 2, while time 3 is in the middle of the run
  // over the card.
  EXPECT_EQ(plan->sample(1)->state, CameraPresentationState::normal);
  EXPECT_NE(plan->sample(3)->state, CameraPresentationState::normal);
}

TEST(LayoutSmartCameraCompiler, FootprintSideFollowsCursorDrawingAndScale) {
  auto inputs = inputsFor(floatingVariant(), {}, 10);
  // Captures the inputs by reference, so each call sees the changes made just before it.
  auto side = [&] { return Compiler::activityFootprint(floating(), {600, 300}, 1, 1, inputs)->width(); };
  EXPECT_DOUBLE_EQ(side(), 48);
  auto footprint = Compiler::activityFootprint(floating(), {600, 300}, 1, 1, inputs);
  EXPECT_DOUBLE_EQ(footprint->midX(), 600);
  EXPECT_DOUBLE_EQ(footprint->midY(), 300);
  inputs.cursorDrawn = false;
  EXPECT_DOUBLE_EQ(side(), 24);
  inputs.cursorDrawn = true;
  inputs.cursorScale = 5;
  // Scale 5 gives 48 × 3 = 144 and not 240, so a very large cursor scale stops widening the
  // footprint.
  EXPECT_DOUBLE_EQ(side(), 144);
  PresentationSpec hidden = floating();
  hidden.cameraHidden = true;
  EXPECT_FALSE(Compiler::activityFootprint(hidden, {600, 300}, 1, 1, inputs));
  // The crop now ends at x = 600, so a pointer at x = 900 is outside the picture and has no
  // footprint.
  inputs.crop.cropRect = Rect(0, 0, 600, 600);
  EXPECT_FALSE(Compiler::activityFootprint(floating(), {900, 300}, 1, 1, inputs));
}

TEST(LayoutSmartCameraCompiler, ActivitySamplesFromCursorHoldsAndPointerEvents) {
  auto inputs = inputsFor(floatingVariant(), {}, 20);
  // One adapter serves every case below, because they change only cursor and pointer fields and
  // never the variant.
  LayoutRenderAdapter adapter(inputs.selectedVariantInput);
  auto samplesFor = [&](const Compiler::Inputs& in) {
    std::vector<double> boundaries{0, 20};
    return Compiler::activitySamples(20, in, adapter, {}, boundaries);
  };
  auto count = [](const auto& samples, SmartCameraActivityQuality quality) {
    return std::count_if(samples.begin(), samples.end(), [&](const auto& s) { return s.quality == quality; });
  };

  // Outside the capture: one invalid point sample and no hold.
  inputs.cursorEvents = {{1, -5, 10, InferredCursorType::arrow, false}};
  auto outside = samplesFor(inputs);
  EXPECT_EQ(outside.size(), 1u);
  EXPECT_EQ(count(outside, SmartCameraActivityQuality::invalid), 1);

  // A cursor resting 10 s: one point sample, 180 holds; one resting 0.01 s: one hold.
  inputs.cursorEvents = {{1, 100, 100, InferredCursorType::arrow, true}, {11, 100, 100, InferredCursorType::arrow, true},
                         {11.01, 200, 100, InferredCursorType::arrow, true}, {11.02, 300, 100, InferredCursorType::arrow, true}};
  auto resting = samplesFor(inputs);
  // The range is half open so that the next cursor event's own sample, for example the one at 11,
  // is not counted with the holds before it.
  auto holdsBetween = [&](double from, double to) {
    return std::count_if(resting.begin(), resting.end(), [&](const auto& s) { return s.outputTime >= from && s.outputTime < to; });
  };
  EXPECT_EQ(holdsBetween(1, 11), 181);  // point sample + 180 holds
  EXPECT_EQ(holdsBetween(11.01, 11.02), 2);  // point sample + 1 hold

  // A cancelled press ends the hold.
  inputs.cursorEvents = {{1, 100, 100, InferredCursorType::arrow, true}, {5, 100, 100, InferredCursorType::arrow, true}};
  RecordedPointerEvent cancel;
  // Falls inside the hold that starts at 1 and would otherwise run on towards the next cursor
  // event at 5.
  cancel.timestamp = 1.2;
  cancel.phase = RecordedPointerEventPhase::cancel;
  inputs.pointerEvents = std::vector{cancel};
  inputs.pointerEventCapability = PointerEventCapability::exact;
  auto cancelled = samplesFor(inputs);
  double lastHold = 0;
  for (const auto& s : cancelled)
    if (s.outputTime < 5) lastHold = std::max(lastHold, s.outputTime);
  EXPECT_LT(lastHold, 1.2);
  EXPECT_EQ(count(cancelled, SmartCameraActivityQuality::invalid), 0);  // capture not available: no pointer samples
  // The cancel already ended the hold without this flag; setting it adds one invalid sample for
  // the cancel itself.
  inputs.pointerCaptureAvailable = true;
  auto withCancel = samplesFor(inputs);
  EXPECT_EQ(count(withCancel, SmartCameraActivityQuality::invalid), 1);

  // Timing-only clicks are placed from cursor samples within 0.25 s.
  inputs.pointerCaptureAvailable = false;
  inputs.pointerEventCapability = PointerEventCapability::timingOnly;
  inputs.cursorEvents = {{1, 100, 100, InferredCursorType::arrow, true}, {1.2, 300, 100, InferredCursorType::arrow, true},
                         {3, 100, 100, InferredCursorType::arrow, true}, {3.6, 100, 100, InferredCursorType::arrow, true}};
  // The click at 1.1 is halfway between x = 100 at 1 and x = 300 at 1.2, which gives x = 200. The
  // one at 3.3 is 0.3 s from both neighbours, over the limit, so it yields no sample.
  RecordedPointerEvent nearClick, farClick;
  nearClick.timestamp = 1.1;
  farClick.timestamp = 3.3;
  inputs.pointerEvents = std::vector{nearClick, farClick};
  // The same cursor data without clicks gives the baseline, so the size difference counts click
  // samples alone.
  auto withoutClicks = inputs;
  withoutClicks.pointerEvents = std::vector<RecordedPointerEvent>{};
  auto clicks = samplesFor(inputs);
  auto base = samplesFor(withoutClicks);
  ASSERT_EQ(clicks.size(), base.size() + 1);
  // Click samples follow the cursor samples, so the last entry is the click at 1.1 even though
  // cursor events run to 3.6; the list is not in time order.
  const auto& click = clicks.back();
  EXPECT_DOUBLE_EQ(click.outputTime, 1.1);
  EXPECT_DOUBLE_EQ(click.footprint->midX(), 200);
  // A click's footprint is 1.5 times the 48 of a plain cursor.
  EXPECT_DOUBLE_EQ(click.footprint->width(), 72);
  EXPECT_FALSE(click.isExactContact);
}

TEST(LayoutSmartCameraCompiler, TimeMapHelpers) {
  std::vector<SegmentMapping> mappings{{0, 0, 5, 5, 1}, {6, 5, 4, 2, 2}};
  // Source 7 is 1 s into the second segment, which plays at speed 2: 5 + 1 / 2 = 5.5.
  EXPECT_EQ(Compiler::outputTimesForSourceTime(7, mappings), std::vector<double>{5.5});
  // Source 5.5 falls in the part cut out between 5 and 6, so it never reaches the output.
  EXPECT_TRUE(Compiler::outputTimesForSourceTime(5.5, mappings).empty());
  EXPECT_EQ(Compiler::outputTimesForSourceTime(5.5, {}), std::vector<double>{5.5});
  EXPECT_FALSE(Compiler::isTimeMapContinuous(mappings, 5));
  EXPECT_TRUE(Compiler::isTimeMapContinuous(mappings, 2));
  // Two segments meet at 5 but the source runs on without a jump, so a segment edge alone is no
  // break.
  std::vector<SegmentMapping> contiguous{{0, 0, 5, 5, 1}, {5, 5, 4, 4, 1}};
  EXPECT_TRUE(Compiler::isTimeMapContinuous(contiguous, 5));
  EXPECT_TRUE(Compiler::isTimeMapContinuous({}, 5));
}

}  // namespace
}  // namespace qf

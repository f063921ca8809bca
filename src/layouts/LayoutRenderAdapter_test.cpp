#include "layouts/LayoutRenderAdapter.h"
#include "layouts/LayoutTestSupport.h"
#include "layouts/LayoutTransitionPlan.h"

#include <gtest/gtest.h>

#include <limits>

namespace qf {
namespace {

using test::presentation;
using test::section;
using test::variant;

SelectedVariantRenderInput renderInput(LayoutVariant v, std::vector<LayoutSection> sections) {
  SelectedVariantRenderInput input;
  input.sourceIdentity = "project|/media";
  input.variant = std::move(v);
  input.sections = std::move(sections);
  input.sourceCanvasSize = {1920, 1080};
  input.isAuthoredLayout = true;
  return input;
}

LayoutDrawingContext canvas1080() {
  LayoutDrawingContext c;
  c.canvasRect = Rect(0, 0, 1920, 1080);
  c.contentRect = Rect(0, 0, 1920, 1080);
  c.cornerRadiusPixels = 12;
  c.screenSourceSize = {1920, 1080};
  c.presenterSourceSize = {1280, 720};
  return c;
}

TEST(SelectedVariantRenderInput, AnyFieldMakesInputsUnequal) {
  LayoutSection a = section(0, 5), b = section(5, 9);
  auto base = renderInput(variant("Wide"), {a, b});
  auto reordered = base;
  std::swap(reordered.sections[0], reordered.sections[1]);
  EXPECT_NE(base, reordered);
  auto otherSource = base;
  otherSource.sourceIdentity = "other|/media";
  EXPECT_NE(base, otherSource);
  auto unauthored = base;
  unauthored.isAuthoredLayout = false;
  EXPECT_NE(base, unauthored);
  auto taller = base;
  taller.sourceCanvasSize.height += 1;
  EXPECT_NE(base, taller);
  auto hiddenFalse = base;
  hiddenFalse.variant.sectionPresentations[a.id] = presentation(LayoutMode::camera);
  auto hiddenAbsent = hiddenFalse;
  hiddenFalse.variant.sectionPresentations[a.id].cameraHidden = false;
  EXPECT_NE(hiddenFalse, hiddenAbsent);
}

TEST(LayoutRenderAdapter, PresentationLookupAtSectionEdges) {
  LayoutSection a = section(0, 5), b = section(5, 9), sameStartLonger = section(10, 20), sameStartShorter = section(10, 12);
  LayoutVariant v = variant("Wide");
  v.sectionPresentations[a.id] = presentation(LayoutMode::camera);
  v.sectionPresentations[sameStartShorter.id] = presentation(LayoutMode::split);
  v.sectionPresentations[sameStartLonger.id] = presentation(LayoutMode::floating);
  LayoutRenderAdapter adapter(renderInput(v, {a, b, sameStartLonger, sameStartShorter}));
  EXPECT_EQ(adapter.presentation(0).mode, LayoutMode::camera);
  EXPECT_EQ(adapter.presentation(5).mode, LayoutMode::screen);  // b has no entry: base
  EXPECT_EQ(adapter.presentation(9).mode, LayoutMode::screen);
  EXPECT_EQ(adapter.presentation(11).mode, LayoutMode::split);
  // Only the later of two equal starts is a candidate: past its end the base applies.
  EXPECT_EQ(adapter.presentation(15).mode, LayoutMode::screen);
  EXPECT_EQ(adapter.presentation(std::numeric_limits<double>::quiet_NaN()).mode, LayoutMode::screen);
}

TEST(LayoutRenderAdapter, SplitPanesFollowFractionAxisAndZoom) {
  auto panes = [](double fraction, LayoutSplitAxis axis, bool room, double zoom) {
    PresentationSpec p = presentation(LayoutMode::split);
    p.splitFraction = fraction;
    p.splitAxis = axis;
    p.giveScreenRoomDuringZoom = room;
    return layoutPanes(p, Rect(0, 0, 1000, 1000), Rect(0, 0, 1000, 1000), zoom);
  };
  EXPECT_DOUBLE_EQ(panes(0.95, LayoutSplitAxis::vertical, false, 0).screenPane->height(), 900);
  EXPECT_DOUBLE_EQ(panes(0.05, LayoutSplitAxis::vertical, false, 0).screenPane->height(), 100);
  EXPECT_DOUBLE_EQ(panes(0.5, LayoutSplitAxis::vertical, true, 0.5).screenPane->height(), 650);
  EXPECT_DOUBLE_EQ(panes(0.5, LayoutSplitAxis::horizontal, true, 0.5).screenPane->width(), 500);
  auto cameraFirst = [] {
    PresentationSpec p = presentation(LayoutMode::split);
    p.splitOrder = LayoutSplitOrder::cameraFirst;
    p.splitFraction = 0.3;
    p.splitAxis = LayoutSplitAxis::horizontal;
    return layoutPanes(p, Rect(0, 0, 1000, 500), Rect(100, 0, 800, 500), 0);
  }();
  EXPECT_EQ(*cameraFirst.cameraPane, Rect(100, 0, 560, 500));
  EXPECT_EQ(*cameraFirst.screenPane, Rect(660, 0, 240, 500));
  auto outside = layoutPanes(presentation(LayoutMode::split), Rect(0, 0, 100, 100), Rect(200, 200, 50, 50), 0);
  EXPECT_FALSE(outside.screenPane);
  EXPECT_EQ(outside.contentRect, Rect(0, 0, 0, 0));
}

TEST(LayoutRenderAdapter, HiddenCameraSplitShowsOnlyTheScreen) {
  PresentationSpec p = presentation(LayoutMode::split);
  p.cameraHidden = true;
  auto g = presentationGeometry(p, canvas1080());
  EXPECT_EQ(*g.screenPane, Rect(0, 0, 1920, 1080));
  EXPECT_FALSE(g.presenterFrame);
  EXPECT_EQ(g.presenterOpacity, 0);
  EXPECT_EQ(g.paneCornerRadiusPixels, 12);
}

TEST(LayoutRenderAdapter, FloatingCardFootprints) {
  PresentationSpec p = presentation(LayoutMode::floating);
  p.cameraSettings.aspectRatio = CameraAspectRatio::square;
  p.cameraSettings.sizePercent = 0.25;
  p.cameraSettings.alignment = AlignmentPosition::bottomRight;
  p.cameraSettings.paddingPercent = 0.05;
  p.cameraSettings.roundnessPercent = 1;
  Rect canvas(0, 0, 1920, 1080);
  auto f = presenterFrame(p, std::nullopt, canvas, canvas);
  EXPECT_EQ(f.normal, Rect(1920 - 54 - 270, 1080 - 54 - 270, 270, 270));
  EXPECT_DOUBLE_EQ(f.bubble.width(), 135);
  EXPECT_NEAR(f.dot.width(), 32.4, 1e-9);
  EXPECT_DOUBLE_EQ(f.normalCornerRadius, 135);
  EXPECT_DOUBLE_EQ(f.interpolatedCornerRadius(f.normal), 135);
  EXPECT_DOUBLE_EQ(f.interpolatedCornerRadius(Rect(0, 0, 400, 400)), 135);
  EXPECT_DOUBLE_EQ(f.interpolatedCornerRadius(Rect(0, 0, 83.7, 83.7)), (f.bubbleCornerRadius + f.dotCornerRadius) / 2);

  p.cameraSettings.aspectRatio = CameraAspectRatio::landscape;
  p.cameraSettings.sizePercent = 1;
  auto wide = presenterFrame(p, std::nullopt, canvas, canvas);
  EXPECT_LE(wide.normal.width(), 1920);
  EXPECT_LE(wide.normal.height(), 1080);
  EXPECT_NEAR(wide.normal.width() / wide.normal.height(), 16.0 / 9.0, 1e-9);

  auto screenOnly = presenterFrame(presentation(LayoutMode::screen), std::nullopt, canvas, canvas);
  EXPECT_EQ(screenOnly, PresenterFootprints{});
}

TEST(LayoutRenderAdapter, FillFramingCoversThePaneWithAFollowCentre) {
  PresentationSpec p = presentation(LayoutMode::split);
  p.screenFraming = LayoutFraming::fill;
  p.splitAxis = LayoutSplitAxis::horizontal;
  auto context = canvas1080();
  context.paneFollowCenter = Point{0.99, 0.01};
  auto g = presentationGeometry(p, context);
  ASSERT_TRUE(g.screenPane && g.screenMediaRect);
  EXPECT_LE(g.screenMediaRect->minX(), g.screenPane->minX());
  EXPECT_GE(g.screenMediaRect->maxX(), g.screenPane->maxX());
  EXPECT_LE(g.screenMediaRect->minY(), g.screenPane->minY());
  EXPECT_GE(g.screenMediaRect->maxY(), g.screenPane->maxY());
  // The camera image of a fill split sits a little above its centre.
  ASSERT_TRUE(g.presenterMediaRect);
  EXPECT_DOUBLE_EQ(g.presenterMediaRect->minY(), g.presenterFrame->minY() + 0.35 * (g.presenterFrame->height() - g.presenterMediaRect->height()));
}

TEST(LayoutRenderAdapter, MorphFromScreenToCameraFadesAndGrows) {
  LayoutRenderAdapter adapter(renderInput(variant("Wide"), {}));
  LayoutMorphState morph{presentation(LayoutMode::screen), presentation(LayoutMode::camera), 0.5, 0.5};
  auto context = canvas1080();
  auto halfway = adapter.sample(0, morph, context);
  EXPECT_TRUE(halfway.isMorphing);
  EXPECT_FALSE(halfway.isJoinedMorph);
  EXPECT_EQ(halfway.screenOpacity, 1);
  EXPECT_EQ(*halfway.presenterFrame, Rect(480, 270, 960, 540));  // grows out of the incoming frame's centre
  morph.progress = 1;
  morph.easedProgress = 1;
  EXPECT_EQ(adapter.sample(0, morph, context).screenOpacity, 0);
  morph.progress = 2.0 / 3.0;
  EXPECT_EQ(adapter.sample(0, morph, context).screenOpacity, 1);
}

TEST(LayoutTransitionPlan, EventsAtChangeBoundariesOnly) {
  LayoutSection a = section(2, 4), b = section(4, 4.2), c = section(4.2, 8);
  LayoutVariant v = variant("Wide");
  PresentationSpec fade = presentation(LayoutMode::camera);
  fade.transition = LayoutTransition::fadeThroughBackground;
  PresentationSpec morph = presentation(LayoutMode::split);
  morph.transition = LayoutTransition::morph;
  v.sectionPresentations[a.id] = fade;
  v.sectionPresentations[b.id] = morph;
  PresentationSpec cameraCut = presentation(LayoutMode::camera);
  v.sectionPresentations[c.id] = cameraCut;
  auto input = renderInput(v, {a, b, c});

  auto plan = LayoutTransitionPlan::build(input, {}, 10);
  ASSERT_EQ(plan.dips.size(), 1u);
  EXPECT_EQ(plan.dips[0], (LayoutTransitionPlan::Dip{2 - 0.16, 2, 2 + 0.16}));
  ASSERT_EQ(plan.morphs.size(), 1u);
  EXPECT_DOUBLE_EQ(plan.morphs[0].start, 3.775);
  EXPECT_DOUBLE_EQ(plan.morphs[0].end, 4.1);  // the cut at 4.2 still limits the morph
  EXPECT_EQ(plan.morphs[0].incoming.transition, LayoutTransition::morph);

  EXPECT_EQ(LayoutTransitionPlan::dipOpacity(plan.dips, 1.84), 1);
  EXPECT_EQ(LayoutTransitionPlan::dipOpacity(plan.dips, 2), 0);
  EXPECT_NEAR(LayoutTransitionPlan::dipOpacity(plan.dips, 2.08), 0.5, 1e-9);
  EXPECT_EQ(LayoutTransitionPlan::dipOpacity(plan.dips, std::numeric_limits<double>::infinity()), 1);
  auto state = LayoutTransitionPlan::morph(plan.morphs, 4);
  ASSERT_TRUE(state);
  EXPECT_DOUBLE_EQ(state->progress, 0.5);
  EXPECT_DOUBLE_EQ(state->easedProgress, 0.5);
  EXPECT_NEAR(LayoutTransitionPlan::morph(plan.morphs, (3.775 + 4) / 2)->progress, 0.25, 1e-9);
  EXPECT_DOUBLE_EQ(LayoutTransitionPlan::morph(plan.morphs, 4.1)->progress, 1);
  EXPECT_FALSE(LayoutTransitionPlan::morph(plan.morphs, 4.1000001));
  EXPECT_FALSE(LayoutTransitionPlan::morph(plan.morphs, std::numeric_limits<double>::quiet_NaN()));
}

TEST(LayoutTransitionPlan, RunsCutsAndSpeed) {
  LayoutSection a = section(0, 5), b = section(5, 10);
  LayoutVariant v = variant("Wide");
  PresentationSpec fade = presentation(LayoutMode::camera);
  fade.transition = LayoutTransition::fadeThroughBackground;
  v.sectionPresentations[b.id] = fade;
  auto input = renderInput(v, {a, b});

  // A boundary at a cut gives no event.
  std::vector<SegmentMapping> cut{{0, 0, 5, 5, 1}, {6, 5, 4, 4, 1}};
  EXPECT_TRUE(LayoutTransitionPlan::build(input, cut, 10).dips.empty());
  // At 2x the event sits at output time 2.5 and the room is measured in output time.
  std::vector<SegmentMapping> fast{{0, 0, 10, 5, 2}};
  auto plan = LayoutTransitionPlan::build(input, fast, 10);
  ASSERT_EQ(plan.dips.size(), 1u);
  EXPECT_EQ(plan.dips[0], (LayoutTransitionPlan::Dip{2.5 - 0.16, 2.5, 2.5 + 0.16}));
  // The end of a section followed by no section: the base's transition decides.
  LayoutVariant toBase = variant("Wide");
  toBase.basePresentation.transition = LayoutTransition::morph;
  toBase.sectionPresentations[a.id] = presentation(LayoutMode::camera);
  auto baseInput = renderInput(toBase, {a});
  auto morphs = LayoutTransitionPlan::build(baseInput, {}, 10).morphs;
  ASSERT_EQ(morphs.size(), 1u);
  EXPECT_EQ(morphs[0].boundary, 5);
  EXPECT_EQ(morphs[0].outgoing.mode, LayoutMode::camera);
  // Nothing when nothing plays, or when only the transition differs.
  EXPECT_EQ(LayoutTransitionPlan::build(input, {}, 0), LayoutTransitionPlan{});
  LayoutVariant sameButTransition = variant("Wide");
  PresentationSpec baseWithFade = sameButTransition.basePresentation;
  baseWithFade.transition = LayoutTransition::fadeThroughBackground;
  sameButTransition.sectionPresentations[b.id] = baseWithFade;
  EXPECT_TRUE(LayoutTransitionPlan::build(renderInput(sameButTransition, {a, b}), {}, 10).dips.empty());
}

}  // namespace
}  // namespace qf

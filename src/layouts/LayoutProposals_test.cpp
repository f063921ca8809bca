/*
 * Exercises layout proposals, the search for sections that lack camera footage, and the framing
 * review tracker on small hand-built documents. Sections are given in source time and proposal
 * ranges in output time, so most expected numbers follow from walking the segment mappings, whose
 * values are source start, output start, source duration, output duration and speed.
 */
#include "layouts/LayoutCameraAvailability.h"
#include "layouts/LayoutFramingReviewTracker.h"
#include "layouts/LayoutProposals.h"
#include "layouts/LayoutTestSupport.h"

#include <gtest/gtest.h>

#include <limits>

namespace qf {
namespace {

using test::document;
using test::presentation;
using test::section;
using test::variant;

LayoutAuthoringContext contextFor(const LayoutDocumentState& d, std::vector<SegmentMapping> mappings) {
  return LayoutAuthoringContext{"project|/media", d, std::move(mappings), SourceCropSettings{}};
}

TEST(LayoutProposals, StaleProposalsAreRefused) {
  auto d = document({}, {variant("Wide", LayoutMode::split)});
  std::vector<SegmentMapping> mappings{{0, 0, 10, 10, 1}};
  auto proposal = LayoutFormatProposal::make(contextFor(d, mappings), d.variants[0], LayoutRatioID::widescreen16x9, "Wide copy", {1920, 1080});
  EXPECT_EQ(proposal.reorientedSplitCount, 1);
  // Selecting the format again is enough to make the document unequal to the captured one, though
  // the format itself was not edited.
  auto reselected = *d.selectingVariant(d.variants[0].id);
  auto stale = proposal.apply(reselected, contextFor(reselected, mappings));
  ASSERT_FALSE(stale);
  EXPECT_EQ(LayoutsEditorActions::errorDescription(stale.error()),
            "The recording, cuts, crop or layouts changed after this proposal was captured. Capture it again.");
  auto applied = proposal.apply(d, contextFor(d, mappings));
  ASSERT_TRUE(applied);
  EXPECT_EQ(applied->selectedVariantID, proposal.variant.id);
  // With a matching context the staleness check passes, so the refusal comes from the document,
  // which already holds this very format.
  auto twice = proposal;
  twice.context = contextFor(*applied, mappings);
  EXPECT_EQ(std::get<LayoutDocumentState::ValidationError>(twice.apply(*applied, twice.context).error()).kind,
            LayoutDocumentState::ValidationError::Case::invalidVariant);
}

TEST(LayoutProposals, RangeOverACutBecomesTwoSections) {
  auto d = document({}, {variant("Tall", LayoutMode::screen, LayoutRatioID::vertical9x16), variant("Wide")});
  std::vector<SegmentMapping> mappings{{0, 0, 5, 5, 1}, {8, 5, 10, 10, 1}};
  // Output 2 to 5 lies in the first mapping at source 2 to 5. Output 5 to 12 lies in the second,
  // which starts at source 8, so it becomes source 8 to 15.
  LayoutRangeProposal proposal{contextFor(d, mappings), {2, 12}};
  auto applied = proposal.apply(d, proposal.context, LayoutMode::split, LayoutTransition::morph, 9.0 / 16.0);
  ASSERT_TRUE(applied);
  ASSERT_EQ(applied->sections.size(), 2u);
  EXPECT_EQ(applied->sections[0].sourceStart, 2);
  EXPECT_EQ(applied->sections[0].sourceEnd, 5);
  EXPECT_EQ(applied->sections[1].sourceStart, 8);
  EXPECT_EQ(applied->sections[1].sourceEnd, 15);
  for (const auto& s : applied->sections) {
    const auto& p = applied->variants[0].sectionPresentations.at(s.id);
    EXPECT_EQ(p.splitAxis, LayoutSplitAxis::vertical);
    EXPECT_EQ(p.splitOrder, LayoutSplitOrder::screenFirst);
    EXPECT_EQ(p.splitFraction, 0.5);
    EXPECT_EQ(p.transition, LayoutTransition::morph);
    EXPECT_EQ(p.cameraStyleFollowsDefault, true);
  }
  EXPECT_TRUE(applied->variants[1].sectionPresentations.empty());
  EXPECT_EQ(applied->revision, d.revision + 2);

  // The mappings end at output 15, so this range meets no source and yields an error.
  LayoutRangeProposal beyond{contextFor(d, mappings), {16, 17}};
  EXPECT_TRUE(std::holds_alternative<LayoutsEditorActions::Error>(
      beyond.apply(d, beyond.context, LayoutMode::camera, LayoutTransition::cut, 1).error()));
  auto empty = document({}, {});
  // Without formats the document comes back as it was, before the ranges are looked at.
  LayoutRangeProposal noFormats{contextFor(empty, mappings), {1, 2}};
  EXPECT_EQ(*noFormats.apply(empty, noFormats.context, LayoutMode::camera, LayoutTransition::cut, 1), empty);
}

TEST(LayoutCameraAvailability, MissingRangesAndMessage) {
  LayoutSection a = section(0, 4), b = section(4, 10);
  LayoutVariant v = variant("Wide");
  v.sectionPresentations[a.id] = presentation(LayoutMode::screen);
  v.sectionPresentations[b.id] = presentation(LayoutMode::floating);
  SelectedVariantRenderInput input{"p", 0, v, {b, a}, {}, {1920, 1080}, true};
  namespace Availability = LayoutCameraAvailability;

  // With no camera end given, the whole floating section is missing; the screen section shows no
  // camera and is left out.
  auto none = Availability::missingRanges(input, {}, std::nullopt, 10);
  ASSERT_EQ(none.size(), 1u);
  EXPECT_EQ(none[0], (Availability::MissingRange{b.id, LayoutMode::floating, 4, 10}));
  // A cut inside the section: both sides join in output time.
  std::vector<SegmentMapping> cut{{0, 0, 6, 6, 1}, {7, 6, 3, 3, 1}};
  // The section plays at output 4 to 6 and 6 to 9. A camera ending at 5.5 leaves 5.5 to 6 and 6 to
  // 9, which meet and become one range.
  auto joined = Availability::missingRanges(input, cut, 5.5, 10);
  ASSERT_EQ(joined.size(), 1u);
  EXPECT_EQ(joined[0].outputStart, 5.5);
  EXPECT_EQ(joined[0].outputEnd, 9);
  EXPECT_TRUE(Availability::missingRanges(input, {}, 10, 10).empty());
  // An infinite or NaN camera end gives the same result as having no camera at all.
  for (double broken : {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()})
    EXPECT_EQ(Availability::missingRanges(input, {}, broken, 10), none);

  // Tenths are cut, not rounded: rounding 65.97 would give 1:06.0. Negative times show as zero.
  EXPECT_EQ(Availability::formatTime(65.97), "1:05.9");
  EXPECT_EQ(Availability::formatTime(-3), "0:00.0");
  EXPECT_EQ(*Availability::message(none, false),
            "This project has no camera recording, but these layout sections show the camera: 0:04.0\u20130:10.0 (Screen with camera). "
            "Change those sections to Screen, or restore the camera recording to the project, then export again.");
  // Eight ranges with "2 more" at the end means the message spells out six.
  std::vector<Availability::MissingRange> many(8, {std::nullopt, LayoutMode::split, 1, 2});
  auto long_ = *Availability::message(many, true);
  EXPECT_EQ(long_.rfind("The camera recording ends before these layout sections do: 0:01.0\u20130:02.0 (Side by side / Stacked)", 0), 0u);
  EXPECT_NE(long_.find(" and 2 more. Change"), std::string::npos);
  EXPECT_FALSE(Availability::message({}, true));
}

TEST(LayoutFramingReviewTracker, CropChangesMakeVisibleFramingsPending) {
  LayoutSection a = section(1, 3), b = section(12, 14);
  LayoutVariant wide = variant("Wide"), tall = variant("Tall");
  wide.sectionPresentations[a.id] = presentation(LayoutMode::camera);
  tall.sectionPresentations[a.id] = presentation(LayoutMode::split);
  wide.sectionPresentations[b.id] = presentation(LayoutMode::camera);  // b lies in deleted material
  auto d = document({a, b}, {wide, tall});
  // The second mapping starts at a negative source time and is dropped, so one mapping from 0 to
  // 10 remains.
  std::vector<SegmentMapping> mappings{{0, 0, 10, 10, 1}, {-1, 0, 1, 1, 1}};
  LayoutFramingReviewTracker tracker;
  tracker.update("p", {}, mappings, d);
  EXPECT_TRUE(tracker.pending().empty());
  // Each format has two targets, section a and the base around it; b adds none because source 12
  // to 14 is not shown.
  EXPECT_EQ(tracker.acknowledged().size(), 4u);

  SourceCropSettings cropped;
  cropped.setRect(NormalizedSourceCrop{0.1, 0.1, 0.8, 0.8});
  tracker.update("p", cropped, mappings, d);
  ASSERT_EQ(tracker.pending().size(), 4u);
  EXPECT_TRUE(tracker.reviewCycleActive());
  // A copy, because markReviewed erases from the list that pending() refers to and the target is
  // used again below.
  auto first = tracker.pending()[0];
  EXPECT_EQ(first.sectionID, a.id);
  EXPECT_EQ(first.sourceTime, 1);
  EXPECT_EQ(tracker.pending()[1].relevantSourceRanges,
            (std::vector<LayoutFramingReviewTracker::SourceRange>{{0, 1}, {3, 10}}));
  EXPECT_TRUE(tracker.markReviewed(first));
  EXPECT_FALSE(tracker.markReviewed(first));
  EXPECT_EQ(tracker.pending().size(), 3u);

  // Renaming keeps the review; a new recording re-baselines.
  auto renamed = *d.renamingVariant(wide.id, "Landscape");
  // The reviewed target still matches under the new name, so the three others stay pending and it
  // does not return.
  tracker.update("p", cropped, mappings, renamed);
  EXPECT_EQ(tracker.pending().size(), 3u);
  tracker.update("other", cropped, mappings, renamed);
  EXPECT_TRUE(tracker.pending().empty());
  EXPECT_FALSE(tracker.reviewCycleActive());

  LayoutFramingReviewTracker noMappings;
  noMappings.update("p", {}, {}, d);
  // A changed crop starts a cycle even when there is no target to review.
  noMappings.update("p", cropped, {}, d);
  EXPECT_TRUE(noMappings.pending().empty());
  EXPECT_TRUE(noMappings.reviewCycleActive());
}

}  // namespace
}  // namespace qf

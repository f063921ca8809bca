#include "layouts/LayoutTestSupport.h"
#include "layouts/LayoutsEditorActions.h"

#include <gtest/gtest.h>

#include <limits>

namespace qf {
namespace {

namespace Actions = LayoutsEditorActions;
using Error = LayoutDocumentState::ValidationError;
using test::document;
using test::presentation;
using test::section;
using test::variant;

// Holds what commit changes. The target points into this object and its callback captures it, so
// the project must stay in place for as long as the target is used.
struct Project {
  std::optional<LayoutDocumentState> layoutState;
  std::vector<std::pair<std::optional<LayoutDocumentState>, LayoutDocumentState>> history;
  Actions::CommitTarget target() {
    Actions::CommitTarget t;
    t.layoutState = &layoutState;
    t.segments = {*VideoSegment::make(Uuid::random(), 0, 10, true, 1)};
    t.totalSourceDuration = 10;
    // Option 8 maps to the 3:2 landscape ratio, whose name the first-edit test expects.
    t.aspectRatioOption = 8;
    t.recordOperation = [this](const auto& previous, const auto& updated) { history.push_back({previous, updated}); };
    return t;
  }
};

TEST(LayoutsEditorActions, CommitOfANoOpStoresNothing) {
  Project project;
  auto target = project.target();
  auto bumped = Actions::commit(target, [](const LayoutDocumentState& d) -> std::expected<LayoutDocumentState, Actions::EditError> {
    auto copy = d;
    // The revision alone does not count as a change. The default document made for this commit
    // must not be stored either.
    copy.revision += 3;
    return copy;
  });
  ASSERT_TRUE(bumped);
  EXPECT_EQ(*bumped, Actions::CommitOutcome::unchanged);
  EXPECT_FALSE(project.layoutState);
  EXPECT_TRUE(project.history.empty());
}

TEST(LayoutsEditorActions, FirstEditStoresTheDefaultFormatAndSnapsBoundaries) {
  Project project;
  auto target = project.target();
  Uuid id = Uuid::random();
  auto outcome = Actions::commit(target, [&](const LayoutDocumentState& d) -> std::expected<LayoutDocumentState, Actions::EditError> {
    // The end lies a rounding step below the segment end of 10 and must be stored as exactly 10.
    auto placed = d.insertingSection({}, id, 5, 9.999999999999998);
    if (!placed) return std::unexpected(placed.error());
    return *placed;
  });
  ASSERT_TRUE(outcome);
  EXPECT_EQ(*outcome, Actions::CommitOutcome::applied);
  ASSERT_TRUE(project.layoutState);
  const auto& format = project.layoutState->variants[0];
  EXPECT_EQ(format.id.rawValue.toString(), "00000000-0000-0000-0000-000000000001");
  EXPECT_EQ(format.name, "Landscape 3:2");
  EXPECT_EQ(project.layoutState->sections[0].sourceEnd, 10);
  ASSERT_EQ(project.history.size(), 1u);
  // The first edit records an absent previous document, not the default it was based on.
  EXPECT_FALSE(project.history[0].first);

  auto notSnapped = Actions::commit(target, [&](const LayoutDocumentState& d) -> std::expected<LayoutDocumentState, Actions::EditError> {
    // 9.99 is too far from 10 to snap. The target is reused and reads the stored document through
    // its pointer, so the section from the first commit is found.
    auto moved = d.settingSectionRange(id, 5, 9.99);
    if (!moved) return std::unexpected(moved.error());
    return *moved;
  });
  ASSERT_TRUE(notSnapped);
  EXPECT_EQ(project.layoutState->sections[0].sourceEnd, 9.99);
  EXPECT_TRUE(project.history[1].first);
}

TEST(LayoutsEditorActions, CommitRefusalsChangeNothing) {
  Project project;
  auto target = project.target();
  auto tooLong = Actions::commit(target, [](const LayoutDocumentState& d) -> std::expected<LayoutDocumentState, Actions::EditError> {
    // The insertion succeeds on its own, as the document holds no recording length. The check
    // against the 10 seconds in commit refuses it.
    return *d.insertingSection({}, Uuid::random(), 5, 12);
  });
  ASSERT_FALSE(tooLong);
  EXPECT_EQ(std::get<Error>(tooLong.error()).kind, Error::Case::invalidSection);
  EXPECT_FALSE(project.layoutState);
  EXPECT_TRUE(project.history.empty());

  target.hasIncompatibleHistory = true;
  // Shows that the change is not even called when the history is incompatible.
  bool ran = false;
  auto refused = Actions::commit(target, [&](const LayoutDocumentState&) -> std::expected<LayoutDocumentState, Actions::EditError> {
    ran = true;
    return std::unexpected(Actions::EditError(Error::invalidRange()));
  });
  EXPECT_EQ(*refused, Actions::CommitOutcome::historyUnavailable);
  EXPECT_FALSE(ran);
}

TEST(LayoutsEditorActions, RatioChangesReorientSplits) {
  LayoutVariant tall = variant("Tall", LayoutMode::split, LayoutRatioID::vertical9x16);
  Uuid a = Uuid::random();
  // A floating section has no split to turn, so just the base presentation is counted.
  tall.sectionPresentations[a] = presentation(LayoutMode::floating);
  auto d = document({{a, 0, 5}}, {tall});
  auto wide = Actions::setFormatRatio(d, LayoutRatioID::widescreen16x9, 0, 0);
  ASSERT_TRUE(wide);
  EXPECT_EQ(wide->second, 1);
  const auto& base = wide->first.variants[0].basePresentation;
  EXPECT_EQ(base.splitAxis, LayoutSplitAxis::horizontal);
  EXPECT_EQ(base.splitOrder, LayoutSplitOrder::cameraFirst);
  EXPECT_EQ(base.splitFraction, 0.65);
  EXPECT_EQ(base.screenFraming, LayoutFraming::fill);
  EXPECT_EQ(wide->first.variants[0].sectionPresentations.at(a), tall.sectionPresentations.at(a));
  EXPECT_EQ(wide->first.revision, d.revision + 1);

  // Zero canvas sizes do no harm here, since width and height are used for the automatic ratio
  // alone.
  auto square = Actions::setFormatRatio(wide->first, LayoutRatioID::square1x1, 0, 0);
  EXPECT_EQ(square->first.variants[0].basePresentation.splitAxis, LayoutSplitAxis::vertical);
  // 1009 by 1000 lies within 0.01 of square and turns vertical. 1011 by 1000 is horizontal, which
  // the split already is, so nothing is turned.
  EXPECT_EQ(Actions::setFormatRatio(wide->first, LayoutRatioID::automatic, 1009, 1000)->first.variants[0].basePresentation.splitAxis,
            LayoutSplitAxis::vertical);
  EXPECT_EQ(Actions::setFormatRatio(wide->first, LayoutRatioID::automatic, 1011, 1000)->second, 0);

  auto same = Actions::setFormatRatio(d, LayoutRatioID::vertical9x16, 0, 0);
  EXPECT_EQ(same->first, d);
  EXPECT_EQ(same->second, 0);
  // Aspect 0 is unusable: the ratio is still changed, but the split stays as it was.
  auto zeroWidth = Actions::setFormatRatio(d, LayoutRatioID::automatic, 0, 1080);
  EXPECT_EQ(zeroWidth->second, 0);
  EXPECT_EQ(zeroWidth->first.variants[0].ratio, LayoutRatioID::automatic);
}

TEST(LayoutsEditorActions, ChangingModeFitsSplits) {
  // With a NaN aspect a new split falls back to the horizontal layout.
  auto fromScreen = Actions::changingMode(presentation(LayoutMode::screen), LayoutMode::split,
                                          std::numeric_limits<double>::quiet_NaN(), false);
  EXPECT_EQ(fromScreen.splitAxis, LayoutSplitAxis::horizontal);
  EXPECT_EQ(fromScreen.splitOrder, LayoutSplitOrder::cameraFirst);
  EXPECT_EQ(fromScreen.splitFraction, 0.65);
  EXPECT_TRUE(fromScreen.cameraSettings.isEnabled);

  PresentationSpec verticalSplit = presentation(LayoutMode::split);
  // Values unlike the fitted ones show whether a refit took place. The 9:16 canvas wants the axis
  // this split already has, so they must survive.
  verticalSplit.splitFraction = 0.3;
  verticalSplit.screenFraming = LayoutFraming::fit;
  auto kept = Actions::changingMode(verticalSplit, LayoutMode::split, 9.0 / 16.0, true);
  EXPECT_EQ(kept.splitFraction, 0.3);
  EXPECT_EQ(kept.screenFraming, LayoutFraming::fit);
  EXPECT_EQ(kept.cameraStyleFollowsDefault, true);

  // Leaving for screen mode turns the camera off and also clears the explicit hidden flag.
  PresentationSpec hidden = presentation(LayoutMode::floating);
  hidden.cameraHidden = true;
  auto toScreen = Actions::changingMode(hidden, LayoutMode::screen, 1.5, false);
  EXPECT_FALSE(toScreen.cameraSettings.isEnabled);
  EXPECT_FALSE(toScreen.cameraHidden);
  EXPECT_EQ(Actions::splitRefitAxis(LayoutMode::split, LayoutSplitAxis::vertical, 16.0 / 9.0), LayoutSplitAxis::horizontal);
  EXPECT_FALSE(Actions::splitRefitAxis(LayoutMode::split, LayoutSplitAxis::vertical, 1.0));
  EXPECT_FALSE(Actions::splitRefitAxis(LayoutMode::floating, LayoutSplitAxis::vertical, 16.0 / 9.0));
}

TEST(LayoutsEditorActions, SplittingAndMovingSectionsInOutputTime) {
  LayoutSection a = section(2, 8);
  LayoutVariant v = variant("Wide");
  v.sectionPresentations[a.id] = presentation(LayoutMode::camera);
  auto d = document({a}, {v});
  // Source 0 to 4 plays at output 0 to 4, and source 5 to 15 at output 4 to 14.
  std::vector<SegmentMapping> mappings{{0, 0, 4, 4, 1}, {5, 4, 10, 10, 1}};  // source [4, 5) is cut

  // The section covers output 2 to 7, and its two edges are refused as split points.
  EXPECT_EQ(Actions::splitSection(d, a.id, mappings, 2).error(), Error::invalidRange());
  EXPECT_EQ(Actions::splitSection(d, a.id, mappings, 7).error(), Error::invalidRange());
  auto split = Actions::splitSection(d, a.id, mappings, 5);
  ASSERT_TRUE(split);
  ASSERT_EQ(split->sections.size(), 2u);
  // Output 5 lies one second into the second mapping, which starts at source 5, so the split falls
  // at source 6.
  EXPECT_EQ(split->sections[0].sourceEnd, 6);
  for (const auto& s : split->sections) {
    EXPECT_NE(s.id, a.id);
    EXPECT_EQ(split->variants[0].sectionPresentations.at(s.id).mode, LayoutMode::camera);
  }

  LayoutSection b = section(6, 8);
  v.sectionPresentations.clear();
  v.sectionPresentations[b.id] = presentation(LayoutMode::camera);
  auto movable = document({b}, {v});
  // The section starts at output 5, and a shift of 5e-8 is below the 1e-7 threshold.
  EXPECT_EQ(*Actions::moveSection(movable, b.id, mappings, 5 + 5e-8), movable);
  // Output 3 to 5 spans the cut at output 4, giving source 3 to 4 under the old id and source 5 to
  // 6 under a new one.
  auto acrossCut = Actions::moveSection(movable, b.id, mappings, 3);
  ASSERT_TRUE(acrossCut);
  ASSERT_EQ(acrossCut->sections.size(), 2u);
  EXPECT_EQ(acrossCut->sections[0].id, b.id);
  EXPECT_EQ(acrossCut->sections[0].sourceStart, 3);
  EXPECT_EQ(acrossCut->sections[1].sourceStart, 5);
  EXPECT_EQ(acrossCut->variants[0].sectionPresentations.size(), 2u);
  // Two seconds from 13 would end at 15, past the output's end at 14.
  auto pastEnd = Actions::moveSection(movable, b.id, mappings, 13);
  ASSERT_FALSE(pastEnd);
  EXPECT_EQ(Actions::errorDescription(pastEnd.error()), "The selected output range does not map to retained source media.");

  LayoutSection neighbour = section(0, 2);
  auto crowded = document({neighbour, b}, {v});
  // Output 1 to 3 is source 1 to 3, which overlaps the neighbour at 0 to 2.
  EXPECT_FALSE(Actions::moveSection(crowded, b.id, mappings, 1));
}

TEST(LayoutsEditorActions, RangesAndTimeMaps) {
  std::vector<VideoSegment> segments{*VideoSegment::make(Uuid::random(), 0, 60, true, 1)};
  auto d = document({section(20, 30)}, {variant("Wide")});
  EXPECT_EQ(Actions::changeHereRange(d, segments, 12, 60), (std::pair{12.0, 20.0}));
  EXPECT_EQ(Actions::changeHereRange(d, segments, 35, 60), (std::pair{35.0, 60.0}));
  // An empty range gives no result.
  EXPECT_FALSE(Actions::changeHereRange(d, segments, 60, 60));

  std::vector<SegmentMapping> mappings{{0, 0, 4, 4, 1}, {5, 4, 5, 5, 1}};
  // 4.5 lies in the cut and moves to output 4, where the next segment starts. 12 lies past the
  // source end of 10 and gives the output's end, 9.
  EXPECT_EQ(Actions::outputTimeForSourceTime(mappings, 4.5), 4);
  EXPECT_EQ(Actions::outputTimeForSourceTime(mappings, 12), 9);
  EXPECT_FALSE(Actions::outputTimeForSourceTime({}, 3));

  EXPECT_EQ(LayoutOutputRange::sourceRanges({2, 6}, mappings),
            (std::vector<LayoutOutputRange::SourceRange>{{2, 4}, {5, 7}}));
  // An end above 9 by rounding noise still gives its range, while half a second too much gives
  // none, as does a start beyond the output.
  EXPECT_EQ(LayoutOutputRange::sourceRanges({8, 9 + 1e-15}, mappings).size(), 1u);
  EXPECT_TRUE(LayoutOutputRange::sourceRanges({8, 9.5}, mappings).empty());
  EXPECT_TRUE(LayoutOutputRange::sourceRanges({9.5, 10}, mappings).empty());
}

}  // namespace
}  // namespace qf

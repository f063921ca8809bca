/*
 * Pins down the strings, buckets and comparison results that the layout analytics helpers report.
 * The tests build small documents and variants with the shared test helpers, change them through
 * the document's own edit methods, and compare the resulting properties. The edits return an
 * expected value that is dereferenced unchecked, so the starting documents have to be valid for a
 * test to mean anything.
 */
#include "layouts/LayoutAnalytics.h"
#include "layouts/LayoutTestSupport.h"

#include <gtest/gtest.h>

namespace qf {
namespace {

namespace Analytics = LayoutAnalytics;
using test::document;
using test::presentation;
using test::section;
using test::variant;

TEST(LayoutAnalytics, BucketsAndNames) {
  // Counts on both sides of the bucket edges: 4 stays in "2-4" while 5 moves to "5-20", and a
  // negative count is reported like zero.
  const std::pair<long long, const char*> buckets[] = {{-1, "0"}, {0, "0"}, {1, "1"}, {2, "2-4"}, {4, "2-4"}, {5, "5-20"}, {20, "5-20"}, {21, "21+"}};
  for (auto [count, bucket] : buckets) EXPECT_EQ(Analytics::analyticsCountBucket(count), bucket) << count;
  EXPECT_EQ(fromString<LayoutSectionCreationEntry>("lane_drag"), LayoutSectionCreationEntry::laneDrag);
  EXPECT_FALSE(fromString<LayoutSectionCreationEntry>("LANE_DRAG"));
  EXPECT_EQ(toString(LayoutEditAction::laneUseDefaultLayoutHere), "lane_use_default_layout_here");
}

TEST(LayoutAnalytics, PropertiesOfTheFormatInUse) {
  EXPECT_EQ(Analytics::variantProperties(nullptr, {}, std::nullopt), (Json{{"layout_authored", false}}));
  LayoutSection s = section(10, 20);
  LayoutVariant v = variant("Wide");
  // A split base with a hidden camera shows just the screen, so the default mode below is expected
  // as "screen" and no split axis is reported.
  v.basePresentation.mode = LayoutMode::split;
  v.basePresentation.cameraHidden = true;
  v.sectionPresentations[s.id] = presentation(LayoutMode::camera);
  PresentationSpec smart = presentation(LayoutMode::floating);
  smart.keepCursorClear = true;
  LayoutSection unreached = section(50, 60);
  v.sectionPresentations[unreached.id] = smart;
  std::vector<LayoutSection> sections{s, unreached};

  // The retained range 10 to 20 matches the camera section exactly, so neither the base nor the
  // section at 50 to 60 adds a mode. The smart flag and the section count still include the
  // unreached section.
  std::vector<Analytics::RetainedRange> covered{{10, 20}};
  auto onlyCamera = Analytics::variantProperties(&v, sections, covered);
  EXPECT_EQ(onlyCamera["layout_modes_used"], "camera");
  EXPECT_EQ(onlyCamera["layout_smart_enabled"], true);
  EXPECT_EQ(onlyCamera["layout_default_mode"], "screen");
  EXPECT_EQ(onlyCamera["layout_sections"], "2-4");
  EXPECT_EQ(onlyCamera["layout_schema"], 1);
  EXPECT_FALSE(onlyCamera.contains("layout_split_axes_used"));
  // Starting at 8 leaves two seconds before the section at 10, where the base presentation shows
  // and adds "screen".
  std::vector<Analytics::RetainedRange> withGap{{8, 20}};
  EXPECT_EQ(Analytics::variantProperties(&v, sections, withGap)["layout_modes_used"], "camera,screen");
  EXPECT_EQ(Analytics::variantProperties(&v, sections, std::vector<Analytics::RetainedRange>{})["layout_modes_used"], "none");

  LayoutVariant splits = variant("Wide", LayoutMode::split);
  PresentationSpec horizontal = presentation(LayoutMode::split);
  horizontal.splitAxis = LayoutSplitAxis::horizontal;
  splits.sectionPresentations[s.id] = horizontal;
  // With nullopt in place of ranges, both the vertical base and the horizontal section entry
  // count. An empty list, as tested above, means nothing is retained and gives "none".
  EXPECT_EQ(Analytics::variantProperties(&splits, {&s, 1}, std::nullopt)["layout_split_axes_used"], "horizontal,vertical");

  SelectedVariantRenderInput input{"p", 0, v, sections, {}, {}, false};
  auto properties = Analytics::renderInputProperties(input, std::nullopt);
  EXPECT_EQ(properties["layout_authored"], false);
  EXPECT_TRUE(properties.contains("layout_ratio"));
}

TEST(LayoutAnalytics, ChangeKindsModesAndErrors) {
  LayoutSection s = section(0, 5);
  LayoutVariant v = variant("Wide");
  v.sectionPresentations[s.id] = presentation(LayoutMode::floating);
  auto before = document({s}, {v});
  EXPECT_EQ(Analytics::changeKind(before, *before.addingVariant(variant("Tall"))), "format_added");
  EXPECT_EQ(Analytics::changeKind(before, *before.settingSectionRange(s.id, 0, 4)), "shared_sections_changed");
  PresentationSpec vertical = presentation(LayoutMode::split);
  auto after = *before.settingPresentation(vertical, v.id, s.id);
  EXPECT_EQ(Analytics::changeKind(before, after), "presentation_changed");
  auto modes = Analytics::modeChangeProperties(before, after, {LayoutModeTarget::Scope{s.id}});
  EXPECT_EQ(modes, (Json{{"layout_mode_from", "floating"}, {"layout_mode_to", "split"}, {"layout_split_axis", "vertical"}}));

  PresentationSpec clear = presentation(LayoutMode::floating);
  clear.keepCursorClear = true;
  auto switched = *before.settingPresentation(clear, v.id, s.id);
  EXPECT_TRUE(Analytics::keepCursorClearChanged(before, switched, s.id));
  // Moving the section end from 5 to 4 as well makes the edit more than a cursor switch, so the
  // check must turn false.
  auto movedToo = *switched.settingSectionRange(s.id, 0, 4);
  EXPECT_FALSE(Analytics::keepCursorClearChanged(before, movedToo, s.id));

  CameraSettings a, b;
  // Two fields differ here, and padding is the one expected to be reported.
  b.paddingPercent = 0.1;
  b.sizePercent = 0.5;
  EXPECT_EQ(Analytics::changedCameraField(a, b), "padding");
  b = a;
  b.isEnabled = false;
  EXPECT_FALSE(Analytics::changedCameraField(a, b));

  EXPECT_EQ(Analytics::errorTelemetryProperties(std::nullopt), (Json{{"error_type", "none"}, {"error_case", "none"}}));
  auto missing = Analytics::errorTelemetryProperties(LayoutsEditorActions::EditError(LayoutDocumentState::ValidationError::missingSection(s.id)));
  EXPECT_EQ(missing["error_case"], "missingSection");
  EXPECT_EQ(missing["error_type"], "ValidationError");
  // An invalid range is reported as "unknown", unlike the missing section above, which keeps its
  // case name.
  EXPECT_EQ(Analytics::errorTelemetryProperties(LayoutsEditorActions::EditError(LayoutDocumentState::ValidationError::invalidRange()))["error_case"],
            "unknown");
}

}  // namespace
}  // namespace qf

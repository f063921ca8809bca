// The editor toolbar's rules for each state of the screen, and the state object's promise that an
// observer hears each distinct change once.
#include "editor/EditorToolbarModel.h"
#include "editor/VideoEditorState.h"

#include <gtest/gtest.h>

namespace qf {
namespace {

// The baseline for the other cases: an open project with history and a file, nothing in progress.
// It is returned by value, so a case can alter its own copy without touching the rest.
VideoEditorState::Values editable() {
  VideoEditorState::Values state;
  state.isProjectInitializing = false;
  state.isEditable = true;
  state.hasHistory = true;
  state.canUndo = true;
  state.canRedo = true;
  state.hasProjectURL = true;
  return state;
}

TEST(EditorToolbarModel, WhatEachStateAllows) {
  using C = EditorToolbarModel::Control;
  // Each row is filled by position, so its values must keep the order of these members. A Control
  // is written as {visible, enabled}: {true, false} is a control that shows but is disabled.
  const struct Case {
    const char* name;
    VideoEditorState::Values state;
    C crop, removeCrop, undo, closeProject, moreOptions, exportButton;
    bool exportingIndicator, projectUnavailable;
    std::string exportHelp;
  } cases[] = {
      {"editable", editable(), {true, true}, {false, true}, {true, true}, {true, true}, {true, true}, {true, true}, false, false, "Export video"},
      {"exporting",
       [] {
         auto s = editable();
         s.isExportRunning = true;
         s.isPreviewFrozenForExport = true;
         s.hasCrop = true;
         return s;
       }(),
       {true, false}, {true, false}, {true, false}, {true, false}, {true, false}, {false, true}, true, false, "An export is currently in progress."},
      {"exporting, preview still live",
       [] {
         // Only the frozen preview disables Close Project. Here the export runs without it, so
         // closing stays enabled while crop, undo and the menus are off.
         auto s = editable();
         s.isExportRunning = true;
         return s;
       }(),
       {true, false}, {false, false}, {true, false}, {true, true}, {true, false}, {false, true}, true, false, "An export is currently in progress."},
      {"cropping",
       [] {
         auto s = editable();
         // With a crop present, Remove Crop would show; adjusting hides it. Its enabled flag stays
         // true because nothing blocks edits, hence {false, true}.
         s.isAdjustingSourceCrop = true;
         s.hasCrop = true;
         return s;
       }(),
       {true, false}, {false, true}, {true, false}, {true, true}, {true, false}, {true, false}, false, false, "Apply or cancel crop before exporting."},
      {"selecting a fixed area",
       [] {
         // Undo and redo stay enabled here, unlike during cropping; crop, the menus and export do
         // not.
         auto s = editable();
         s.isEditingCustomFrame = true;
         return s;
       }(),
       {true, false}, {false, true}, {true, true}, {true, true}, {true, false}, {true, false}, false, false,
       "Finish selecting the fixed area before exporting."},
      {"no history yet",
       [] {
         // Default values, not editable(): no history and not editable, yet Close Project, More
         // Options and layouts are enabled because none of them looks at either flag.
         VideoEditorState::Values s;
         return s;
       }(),
       {true, false}, {false, true}, {true, false}, {true, true}, {true, true}, {true, false}, false, false, "Export video"},
      {"failed to open, while an export runs",
       [] {
         // Both the error and the running export are set, to pin which one wins: the indicator
         // stays off. The button is hidden but still enabled, since isEditable remains true.
         auto s = editable();
         s.projectSessionLoadErrorMessage = "Unable to Open Project";
         s.isExportRunning = true;
         return s;
       }(),
       {true, false}, {false, false}, {true, false}, {true, true}, {true, false}, {false, true}, false, true, ""},
  };
  for (const Case& c : cases) {
    // Adds the row's name to any failure below; the EXPECT checks don't stop the loop, so the
    // remaining rows still run.
    SCOPED_TRACE(c.name);
    const auto model = EditorToolbarModel::from(c.state);
    EXPECT_EQ(model.crop, c.crop);
    EXPECT_EQ(model.removeCrop.visible, c.removeCrop.visible);
    EXPECT_EQ(model.removeCrop.enabled, c.removeCrop.enabled);
    EXPECT_EQ(model.undo, c.undo);
    // Redo has no column of its own. This works while each row gives canUndo and canRedo the same
    // value; a row where they differ needs a separate column.
    EXPECT_EQ(model.redo, c.undo);
    EXPECT_EQ(model.closeProject, c.closeProject);
    EXPECT_EQ(model.moreOptions, c.moreOptions);
    // Layouts shares the More Options column because both follow the same conditions.
    EXPECT_EQ(model.layouts, c.moreOptions);
    EXPECT_EQ(model.exportButton, c.exportButton);
    EXPECT_EQ(model.showsExportingIndicator, c.exportingIndicator);
    EXPECT_EQ(model.showsProjectUnavailable, c.projectUnavailable);
    // With the project unavailable the button is hidden, so its text is left unchecked. from()
    // still fills it, with "Export video" for that row, which wouldn't match the empty string
    // there.
    if (!c.projectUnavailable) {
      EXPECT_EQ(model.exportHelp, c.exportHelp);
    }
  }
}

// Starts from no zoom regions and zooms switched on. The title names what a click would do, so it
// reads "Disable All Zooms" while the effects are on.
TEST(EditorToolbarModel, TheZoomItemsComeWithZoomRegionsAndNameTheSwitchsNextState) {
  auto state = editable();
  EXPECT_FALSE(EditorToolbarModel::from(state).showsZoomItems);
  state.zoomRegionCount = 3;
  EXPECT_TRUE(EditorToolbarModel::from(state).showsZoomItems);
  EXPECT_EQ(EditorToolbarModel::from(state).zoomSwitchTitle, "Disable All Zooms");
  state.zoomEffectsEnabled = false;
  EXPECT_EQ(EditorToolbarModel::from(state).zoomSwitchTitle, "Enable All Zooms");
  // Save needs a project on disk; undo and redo follow the history.
  state.hasProjectURL = false;
  // Only redo loses its step, which shows that the two buttons are decided separately: undo must
  // stay enabled.
  state.canRedo = false;
  EXPECT_FALSE(EditorToolbarModel::from(state).save.enabled);
  EXPECT_FALSE(EditorToolbarModel::from(state).saveAs.enabled);
  EXPECT_TRUE(EditorToolbarModel::from(state).undo.enabled);
  EXPECT_FALSE(EditorToolbarModel::from(state).redo.enabled);
}

TEST(VideoEditorState, ObserversHearEachDistinctChangeOnceAndNeverTheInitialValues) {
  VideoEditorState state;
  std::vector<std::pair<bool, bool>> heard;
  // Records canUndo before and after each change, so a change to another field still adds a pair,
  // with two equal values.
  state.observe([&](const auto& before, const auto& after) { heard.emplace_back(before.canUndo, after.canUndo); });
  state.update([](auto&) {});
  // canUndo is already false, so this write changes nothing and must stay silent, like the empty
  // update above.
  state.update([](auto& s) { s.canUndo = false; });
  EXPECT_TRUE(heard.empty());
  state.update([](auto& s) { s.canUndo = true; });
  state.update([](auto& s) { s.canUndo = true; });
  // Stops the test here if the count is wrong, because the next line indexes into the vector. The
  // second write of true adds no entry.
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0], std::make_pair(false, true));

  // A write from inside an observer is heard after this change, as a change of its own.
  state.observe([&](const auto&, const auto& after) {
    // The condition ends the chain: the follow-up change carries canUndo as false, so this
    // observer doesn't write again.
    if (after.canUndo) state.update([](auto& s) { s.canUndo = false; });
  });
  // Drops the pair from the first half, so the count below covers only the next update and the
  // write it triggers.
  heard.clear();
  // canUndo is still true from earlier, so this change to canRedo is heard as (true, true). It
  // makes the second observer clear canUndo, which is heard as (true, false).
  state.update([](auto& s) { s.canRedo = true; });
  ASSERT_EQ(heard.size(), 2u);
  EXPECT_EQ(heard[0], std::make_pair(true, true));
  EXPECT_EQ(heard[1], std::make_pair(true, false));
  EXPECT_FALSE(state.values().canUndo);
}

TEST(VideoEditorState, TheExportControlAnnouncesEachPhase) {
  EXPECT_EQ(exportAccessibilityValue(EditorExportAccessibilityState::idle), "Ready to export");
  EXPECT_EQ(exportAccessibilityValue(EditorExportAccessibilityState::exporting), "Exporting");
  EXPECT_EQ(exportAccessibilityValue(EditorExportAccessibilityState::cancelRequested), "Cancelling export");
  EXPECT_EQ(exportAccessibilityValue(EditorExportAccessibilityState::cancelled), "Export cancelled");
}

}  // namespace
}  // namespace qf

/*
 * Checks conversions, target lookup and highlight cutouts on layouts built by hand, so no display
 * connection is needed. Most cases use two screens side by side at scale 1, where pixel and screen
 * coordinates coincide; screens at scale 2 then show the division and the snapping to half units.
 */
#include "app/ScreenGeometry.h"

#include "app/AppLogTestSupport.h"

#include <gtest/gtest.h>

namespace qf {
namespace {

// Derives the native frame by multiplying origin and size by the scale: (1440, 0, 1000, 800) at 2
// gives (2880, 0, 2000, 1600).
ScreenDescription screen(std::uint32_t id, const char* name, Rect frame, double scale = 1, bool primary = false) {
  return {.screen = {id, name, frame},
          .nativeFrame = Rect(frame.minX() * scale, frame.minY() * scale, frame.width() * scale, frame.height() * scale),
          .scale = scale,
          .isPrimary = primary};
}

WindowInfo windowAt(Rect frame, std::optional<std::uint32_t> displayID) {
  WindowInfo info;
  info.id = 9;
  info.appName = "Notes";
  info.frame = frame;
  info.displayID = displayID;
  return info;
}

// The screens meet at x = 1440, which belongs to the right one.
const ScreenGeometry kSideBySide({screen(1, "left", {0, 0, 1440, 900}, 1, true), screen(2, "right", {1440, 0, 1920, 1080})});

TEST(ScreenGeometryTest, BothConversionsAgreeOnASecondDisplay) {
  const Rect frame(1600, 100, 400, 300);
  // The centre (1800, 250) is on the right screen, whose native and screen origins are equal, so
  // the offset cancels out and the frame comes back unchanged.
  EXPECT_EQ(kSideBySide.convertWindowPixelFrameToScreen(2, frame), frame);
  EXPECT_EQ(kSideBySide.convertPixelFrameToScreen(frame), frame);

  // A scaled screen divides its window-server offset by its scale.
  const ScreenGeometry scaled({screen(1, "left", {0, 0, 1440, 900}, 1, true), screen(2, "hidpi", {1440, 0, 1000, 800}, 2)});
  EXPECT_EQ(scaled.screens()[1].nativeFrame, Rect(2880, 0, 2000, 1600));
  EXPECT_EQ(scaled.convertWindowPixelFrameToScreen(2, Rect(3080, 200, 800, 600)), Rect(1540, 100, 400, 300));
  EXPECT_EQ(scaled.convertPixelFrameToScreen(Rect(3080, 200, 800, 600)), Rect(1540, 100, 400, 300));
}

TEST(ScreenGeometryTest, WithoutScreensConversionsPassTheInputThrough) {
  const ScreenGeometry none({});
  const auto before = test::logText().size();
  EXPECT_EQ(none.convertWindowPixelFrameToScreen(std::nullopt, Rect(1, 2, 3, 4)), Rect(1, 2, 3, 4));
  EXPECT_EQ(none.convertPixelFrameToScreen(Rect(1, 2, 3, 4)), Rect(1, 2, 3, 4));
  const std::string log = test::logText().substr(before);
  EXPECT_NE(log.find("[WINDOWS] convertWindowPixelFrameToScreen fallback passthrough"), std::string::npos);
  EXPECT_NE(log.find("[AREA_CAPTURE_TRACE] convertPixelFrameToScreen fallback passthrough"), std::string::npos);
  for (const char* foreign : {"Quartz", "AppKit"}) EXPECT_EQ(log.find(foreign), std::string::npos) << foreign;
  EXPECT_EQ(none.screenForTarget(AppStateTarget::area(Rect(0, 0, 10, 10))), nullptr);
}

TEST(ScreenGeometryTest, DisplayTargetFillsItsOwnScreenOnly) {
  const auto target = AppStateTarget::fullDisplay(kSideBySide.screens()[1].screen);
  EXPECT_EQ(kSideBySide.highlightCutout(target, kSideBySide.screens()[1], {1920, 1080}), Rect(0, 0, 1920, 1080));
  EXPECT_EQ(kSideBySide.highlightCutout(target, kSideBySide.screens()[0], {1440, 900}), std::nullopt);
  // Compares addresses, so the result must point into the object's own list and not at an equal
  // copy.
  EXPECT_EQ(kSideBySide.screenForTarget(target), &kSideBySide.screens()[1]);
  EXPECT_EQ(kSideBySide.screenForTarget(std::nullopt), nullptr);
}

TEST(ScreenGeometryTest, WindowOnADisconnectedDisplayHasNoCutoutButStillAScreen) {
  const auto target = AppStateTarget::window(windowAt(Rect(1600, 100, 400, 300), 77));
  // No screen has identifier 77, so the cutout is refused before any geometry is compared. The
  // window size given here plays no part, as only full-display targets use it.
  for (const auto& s : kSideBySide.screens()) EXPECT_EQ(kSideBySide.highlightCutout(target, s, {1, 1}), std::nullopt);
  // Lookup falls back to the window's position, and its frame lies on the right screen.
  EXPECT_EQ(kSideBySide.screenForTarget(target), &kSideBySide.screens()[1]);

  // With its display connected the window is framed in that screen's own coordinates.
  const auto connected = AppStateTarget::window(windowAt(Rect(1600, 100, 400, 300), 2));
  // The window-local x is 1600 - 1440 = 160.
  EXPECT_EQ(kSideBySide.highlightCutout(connected, kSideBySide.screens()[1], {1920, 1080}), Rect(160, 100, 400, 300));
  EXPECT_EQ(kSideBySide.highlightCutout(connected, kSideBySide.screens()[0], {1440, 900}), std::nullopt);
}

TEST(ScreenGeometryTest, AreaAcrossTwoScreensIsCutOnBothAndNotClipped) {
  const auto target = AppStateTarget::area(Rect(1340, 100, 200, 100));
  EXPECT_EQ(kSideBySide.highlightCutout(target, kSideBySide.screens()[0], {1440, 900}), Rect(1340, 100, 200, 100));
  // Measured from the right screen the area starts at 1340 - 1440 = -100 and keeps its full width
  // of 200.
  EXPECT_EQ(kSideBySide.highlightCutout(target, kSideBySide.screens()[1], {1920, 1080}), Rect(-100, 100, 200, 100));
}

TEST(ScreenGeometryTest, CutoutsSnapOutwardsToDevicePixels) {
  const ScreenGeometry retina({screen(1, "retina", {0, 0, 1440, 900}, 2, true)});
  const auto cutout = retina.highlightCutout(AppStateTarget::area(Rect(10.3, 20.26, 39.9, 10)), retina.screens()[0], {1440, 900});
  // Ends the test if there is no cutout, since the lines below dereference it.
  ASSERT_TRUE(cutout);
  EXPECT_DOUBLE_EQ(cutout->minX(), 10.0);
  EXPECT_DOUBLE_EQ(cutout->maxX(), 50.5);
  // The vertical span from 20.26 to 30.26 doubles to 40.52 and 60.52, which round outwards to 40
  // and 61, or 20 and 30.5 in screen units.
  EXPECT_DOUBLE_EQ(cutout->minY(), 20.0);
  EXPECT_DOUBLE_EQ(cutout->maxY(), 30.5);
  // An area without size overlaps nothing, so it is rejected before any rounding could widen it.
  EXPECT_EQ(retina.highlightCutout(AppStateTarget::area(Rect(10, 10, 0, 0)), retina.screens()[0], {1440, 900}),
            std::nullopt);
}

}  // namespace
}  // namespace qf

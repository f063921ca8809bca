/*
 * Checks four static functions of WindowCoordinator on fixed rectangles and window lists, without
 * a delegate, a window or a real screen. The first three tests run tables of named cases and print
 * the name on a mismatch. The expected numbers follow from the header's constants together with a
 * panel inset of 16.
 */
#include "app/WindowCoordinator.h"

#include <gtest/gtest.h>

namespace qf {
namespace {

// Screens here use Qt's coordinates (top-left origin): a display of 982 points with a 25-point
// menu strip at the top and a 70-point panel at the bottom has the visible frame (0, 25, 1512, 887).
TEST(WindowCoordinator, ControlBarSitsSixtyAboveTheBottomOfWhatThePanelsLeave) {
  // In the first row the visible frame ends at 25 + 887 = 912, so y is 912 - 60 - 72 = 780 and x
  // is (1512 - 760) / 2 = 376. A panel on the left shifts the centre: 80 + (1432 - 760) / 2 = 416.
  const struct {
    const char* name;
    Rect frame;
    Rect visible;
    Point origin;
  } cases[] = {
      {"panel at the bottom", Rect(0, 0, 1512, 982), Rect(0, 25, 1512, 887), {376, 780}},
      {"panel on the left", Rect(0, 0, 1512, 982), Rect(80, 25, 1432, 957), {416, 850}},
      {"no panels", Rect(0, 0, 1920, 1080), Rect(0, 0, 1920, 1080), {580, 948}},
      {"second display to the right", Rect(1920, 0, 1280, 800), Rect(1920, 0, 1280, 760), {2180, 628}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WindowCoordinator::controlBarOrigin(c.frame, c.visible, {760, 72}), c.origin) << c.name;
  }
}

TEST(WindowCoordinator, ConfirmationPanelIsCentredOnTheTargetAndKeptInsideTheInsetVisibleFrame) {
  // A target centred on (1370, 125) would put the panel at (1140, -75), which is pulled back to
  // (1440 - 16 - 460, 16). A 200 by 150 frame shrinks the panel to 168 by 118.
  const struct {
    const char* name;
    Rect visible;
    Rect target;
    std::optional<Rect> panel;
  } cases[] = {
      {"target near the top-left", Rect(0, 0, 1440, 875), Rect(100, 475, 400, 300), Rect(70, 425, 460, 400)},
      {"target near the bottom-right corner", Rect(0, 0, 1440, 875), Rect(1300, 75, 140, 100), Rect(964, 16, 460, 400)},
      {"small visible frame", Rect(0, 0, 200, 150), Rect(0, 0, 10, 10), Rect(16, 16, 168, 118)},
      {"empty visible frame", Rect(0, 0, 0, 150), Rect(0, 0, 10, 10), std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WindowCoordinator::confirmationPanelRect(c.visible, c.target), c.panel) << c.name;
  }
}

TEST(WindowCoordinator, ConfirmationScreenIsTheOneWithTheLargestShareOfTheTarget) {
  const std::vector<WindowConfirmationScreenGeometry> two{{Rect(0, 0, 1000, 800), Rect(0, 0, 1000, 800)},
                                                          {Rect(1000, 0, 1000, 800), Rect(1000, 0, 1000, 800)}};
  // The first target has 100 of its 400 points on the left screen and 300 on the right, which
  // outweighs the preference for 0. A preference settles ties and targets on no screen; index 0 is
  // the fallback, even for an empty list.
  const struct {
    const char* name;
    std::vector<WindowConfirmationScreenGeometry> screens;
    std::optional<int> preferred;
    Rect target;
    int index;
  } cases[] = {
      {"mostly on the second", two, 0, Rect(900, 0, 400, 100), 1},
      {"equal halves, preferred second", two, 1, Rect(900, 0, 200, 100), 1},
      {"equal halves, no preference", two, std::nullopt, Rect(900, 0, 200, 100), 0},
      {"on no screen, preferred second", two, 1, Rect(5000, 0, 10, 10), 1},
      {"on no screen, preference out of range", two, 7, Rect(5000, 0, 10, 10), 0},
      {"no screens", {}, 1, Rect(0, 0, 10, 10), 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WindowCoordinator::confirmationScreenIndex(c.screens, c.preferred, c.target), c.index) << c.name;
  }
}

TEST(WindowCoordinator, RevalidatingAWindowFindsItByIdentifierOnly) {
  std::vector<WindowInfo> windows(2);
  windows[0].id = 7;
  windows[0].windowName = "First";
  windows[1].id = 9;
  EXPECT_EQ(WindowCoordinator::revalidateWindowTarget(7, windows)->windowName, "First");
  EXPECT_FALSE(WindowCoordinator::revalidateWindowTarget(8, windows));
}

}  // namespace
}  // namespace qf

/*
 * Pins down the names and identity of windows, and the kind, size, text and equality of recording
 * targets. The window helper supplies a fixed number and frame, so a test varies just the members
 * it is about. Several checks compare values that differ in some member and must still be equal,
 * which shows what identity leaves out.
 */
#include "model/AppStateTarget.h"

#include <gtest/gtest.h>

using namespace qf;

namespace {
WindowInfo window(std::optional<std::string> app, std::optional<std::string> title) {
  WindowInfo info;
  info.id = 42;
  info.appName = std::move(app);
  info.windowName = std::move(title);
  info.frame = {10.2, 10, 100, 100};
  return info;
}
}  // namespace

TEST(WindowInfo, DisplayName) {
  struct Case {
    std::optional<std::string> app, title;
    const char* expected;
  };
  // Titles are trimmed, including no-break space and line separator. A title that is then empty or
  // equal to the application name is dropped, and a missing application name becomes "Unknown
  // App".
  const Case cases[] = {
      {std::nullopt, " Report.pdf ", "Unknown App - Report.pdf"},
      {"Atlas", "Atlas", "Atlas"},
      {"Atlas", " \n\t ", "Atlas"},
      {"Atlas", "\u00A0Map\u2028", "Atlas - Map"},
      {std::nullopt, std::nullopt, "Unknown App"},
      {"Notes", std::nullopt, "Notes"},
      {std::nullopt, "", "Unknown App"},
      {"Editor", "main.cpp", "Editor - main.cpp"},
  };
  for (const auto& c : cases) EXPECT_EQ(window(c.app, c.title).displayName(), c.expected);
}

TEST(WindowInfo, IdentityUsesNumberKindMembersAndIntegralFrame) {
  auto a = window("App", "One");
  auto b = window("Other", "Two");
  // 10.2 and 10.4 round out to the same integral frame; names, layer and visibility take no part
  // either.
  b.frame = {10.4, 10, 100, 100};
  b.layer = 3;
  b.isOnScreen = false;
  EXPECT_EQ(a, b);
  // Equal windows must hash alike, or unordered containers would keep both.
  EXPECT_EQ(std::hash<WindowInfo>{}(a), std::hash<WindowInfo>{}(b));

  a.memberWindowIDs = {1, 2};
  b.memberWindowIDs = {2, 1};
  EXPECT_NE(a, b);
  // Members match again, so the capture kind alone makes the difference.
  b.memberWindowIDs = {1, 2};
  b.captureKind = WindowCaptureKind::grouped;
  EXPECT_NE(a, b);
  EXPECT_EQ(fromString<WindowCaptureKind>("grouped"), WindowCaptureKind::grouped);
  EXPECT_FALSE(fromString<WindowCaptureKind>("Grouped"));
  EXPECT_FALSE(decodeJson<WindowCaptureKind>(Json("multiple")));
}

TEST(AppStateTarget, KindSizeAndDescription) {
  const auto area = AppStateTarget::area({100.7, -20.9, 640.5, 360});
  EXPECT_EQ(area.kindName(), "area");
  EXPECT_EQ(area.description(), "Area: 640x360 at (100, -20)");
  // The negative width is printed without its sign and with the fraction cut off.
  EXPECT_EQ(AppStateTarget::area({5, 5, -30.9, 20}).description(), "Area: 30x20 at (5, 5)");
  EXPECT_EQ(AppStateTarget::area({0, 0, 0, 0}).size(), (Size{0, 0}));

  const auto display = AppStateTarget::fullDisplay({7, "Built-in Display", {0, 0, 1512, 982}});
  EXPECT_EQ(display.kindName(), "display");
  EXPECT_EQ(display.description(), "Display: Built-in Display");
  EXPECT_EQ(display.size(), (Size{1512, 982}));

  const auto win = AppStateTarget::window(window("Atlas", "Map"));
  EXPECT_EQ(win.kindName(), "window");
  EXPECT_EQ(win.description(), "Window: Atlas - Map");

  EXPECT_NE(area, AppStateTarget::area({100.7, -20.9, 640.5, 361}));
  // Only the identifier 7 counts; the new name and empty frame do not matter.
  EXPECT_EQ(display, AppStateTarget::fullDisplay({7, "Renamed", {}}));
  EXPECT_NE(display, win);

  const auto previewing = AppState::previewingTarget(area, {1, 2, 3, 4});
  EXPECT_EQ(previewing, AppState::previewingTarget(area, {1, 2, 3, 4}));
  EXPECT_NE(previewing, AppState::previewingTarget(area, {1, 2, 3, 5}));
  EXPECT_NE(AppState::role(AppState::Role::controlBar), AppState::role(AppState::Role::videoEditor));
}

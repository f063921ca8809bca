#include "model/KeyboardOverlayTimeline.h"

#include <gtest/gtest.h>

#include <cmath>

namespace qf {
namespace {

TEST(ShortcutKeystroke, CommandOrControlAlwaysOptionOnlyWithNavigationKeys) {
  constexpr std::uint64_t command = 0x100000, control = 0x40000, option = 0x80000, shift = 0x20000;
  struct Case {
    std::uint16_t keyCode;
    std::uint64_t flags;
    bool shortcut;
  };
  const Case cases[] = {
      {8, command, true},       // Command-C
      {0, 0, false},            // a
      {0, shift, false},        // A
      {123, option, true},      // Option-Left Arrow
      {0, option, false},       // Option-A
      {53, option, true},       // Option-Escape
      {122, option, true},      // Option-F1
      {104, option, false},     // not in the Option table
      {56, shift, false},       // Shift itself
      {55, command, false},     // Command itself
      {0, control, true},       // Control-A
      {123, 0, false},          // a bare arrow
  };
  for (const auto& c : cases) EXPECT_EQ(isShortcutKeystroke(c.keyCode, c.flags), c.shortcut) << c.keyCode << " " << c.flags;
}

TEST(KeyboardOverlayTimeline, MovesKeysOntoTheMoviesTimeline) {
  const std::vector<KeyboardEvent> events{
      {105.0, KeyboardEventType::down, 1, 0, "s", "s", false},
      {99.0, KeyboardEventType::down, 2, 0, std::nullopt, std::nullopt, false},  // before the first frame
      {102.0, KeyboardEventType::up, 3, 0, std::nullopt, std::nullopt, false},
      {NAN, KeyboardEventType::up, 4, 0, std::nullopt, std::nullopt, false},
      KeyboardEvent::reset(102.0),
  };
  const std::vector<CursorTimelinePauseSegment> pauses{{104.0, 1.5}};
  auto mapped = KeyboardOverlayTimeline::eventsInOutputTime(events, 100.0, pauses);
  ASSERT_EQ(mapped.size(), 3u);
  EXPECT_EQ(mapped[0].timestamp, 2.0);
  EXPECT_EQ(mapped[0].keyCode, 3);
  EXPECT_EQ(mapped[1].eventType, KeyboardEventType::reset);  // equal times keep their order
  EXPECT_EQ(mapped[2].timestamp, 3.5);
  EXPECT_EQ(mapped[2].characters, "s");
  EXPECT_TRUE(KeyboardOverlayTimeline::eventsInOutputTime(events, std::nullopt, pauses).empty());
}

}  // namespace
}  // namespace qf

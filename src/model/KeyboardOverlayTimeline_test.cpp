/*
 * Checks the path a recorded key takes to the overlay: whether it counts as a shortcut, how its
 * host time becomes movie time, which cut hides it, and what is drawn at a given moment. The
 * resolver cases build a timeline from literal events and ask for the state at chosen times.
 * Through `expectStates` each time is resolved twice, by a resolver carried along the list and by
 * a new one, so carried state and replay must agree. The expected opacities are 1 while pressed,
 * 0.92 while lingering and 0.65 in the release flash.
 */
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
  // The same flags can go either way, because the key code decides too: command passes with 8 but
  // not with 55, and option passes with 123 but not with 0 or 104.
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
  // The loop reports every failure from one source line, so the key code and flags are printed to
  // tell the rows apart.
  for (const auto& c : cases) EXPECT_EQ(isShortcutKeystroke(c.keyCode, c.flags), c.shortcut) << c.keyCode << " " << c.flags;
}

TEST(KeyboardOverlayTimeline, MovesKeysOntoTheMoviesTimeline) {
  // The input is deliberately out of order. With the origin at 100, the key at 99 would land at -1
  // and is dropped, as is the NaN time, which leaves three of five.
  const std::vector<KeyboardEvent> events{
      {105.0, KeyboardEventType::down, 1, 0, "s", "s", false},
      {99.0, KeyboardEventType::down, 2, 0, std::nullopt, std::nullopt, false},  // before the first frame
      {102.0, KeyboardEventType::up, 3, 0, std::nullopt, std::nullopt, false},
      {NAN, KeyboardEventType::up, 4, 0, std::nullopt, std::nullopt, false},
      KeyboardEvent::reset(102.0),
  };
  // A pause of 1.5 s from host time 104 shifts only what follows it: 105 becomes 105 - 100 - 1.5 =
  // 3.5, while 102 stays at 102 - 100 = 2. These values are exact in binary, so the checks below
  // can compare without a tolerance.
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

namespace qf {
namespace {

// Control makes a keystroke a shortcut and Shift does not, so the two flags drive both outcomes of
// `shortcutOnly`.
constexpr std::uint64_t kShiftFlag = 0x20000, kControlFlag = 0x40000;

// The one text fills both character fields, so a case does not depend on which of them the
// resolver reads.
KeyboardEvent keyEvent(double t, KeyboardEventType type, std::uint16_t code, std::uint64_t flags = 0, std::string characters = "a",
                       bool repeat = false) {
  return {t, type, code, flags, characters, characters, repeat};
}

// Cases that pass no linger rely on the default of 1 s; the remaining settings keep their own
// defaults.
KeyboardOverlaySettings overlay(KeyboardOverlayDisplayMode mode, double linger = 1.0) {
  KeyboardOverlaySettings settings;
  settings.isVisible = true;
  settings.displayMode = mode;
  settings.lingerDurationSeconds = linger;
  return settings;
}

// Visibility has no field of its own, since `expectStates` derives it from an opacity above 0.
struct Expect {
  double t;
  double opacity;  // 0: nothing shown
  bool pressed;
};

// Resolves each case with a floor of 0, so no event is cut away. `forward` keeps its state from
// one case to the next; list the times in ascending order to exercise frame-by-frame play rather
// than a jump back.
void expectStates(const std::vector<KeyboardEvent>& events, const KeyboardOverlaySettings& settings, std::initializer_list<Expect> cases) {
  const auto timeline = KeyboardOverlayTimeline::build(events);
  KeyboardOverlayTimelineResolver forward;
  for (const auto& c : cases) {
    const auto state = forward.resolve(timeline, settings, c.t, 0);
    // Opacity against the written number gets a tolerance, but the two resolvers are compared
    // exactly further down, tokens included.
    EXPECT_NEAR(state.opacity, c.opacity, 1e-12) << c.t;
    EXPECT_EQ(state.isVisible, c.opacity > 0) << c.t;
    EXPECT_EQ(state.isPressed, c.pressed) << c.t;
    // A resolver that starts at this frame answers the same.
    KeyboardOverlayTimelineResolver fresh;
    EXPECT_EQ(fresh.resolve(timeline, settings, c.t, 0), state) << c.t;
  }
}

TEST(KeyboardOverlayResolver, ATapShowsPressedThenLingersWithoutAFlashAfterwards) {
  // Linger runs from the down at 0, not from the release at 0.1: with 1 s the key is gone at 1.05,
  // although 0.1 + 1 would reach 1.1. At 0.15 the release flash would also still be running, and
  // the linger's 0.92 wins over the flash's 0.65.
  expectStates({keyEvent(0.0, KeyboardEventType::down, 0), keyEvent(0.1, KeyboardEventType::up, 0)},
               overlay(KeyboardOverlayDisplayMode::allKeys, 1.0),
               {{0.05, 1.0, true}, {0.15, 0.92, false}, {0.99, 0.92, false}, {1.05, 0, false}, {1.2, 0, false}});
}

TEST(KeyboardOverlayResolver, ALongHoldEndsInAReleaseFlashOnlyWhereItCounts) {
  const std::vector<KeyboardEvent> held{keyEvent(0.0, KeyboardEventType::down, 40, kControlFlag, "k"),
                                        keyEvent(3.0, KeyboardEventType::up, 40, kControlFlag, "k")};
  // The linger ended at 0.5, long before the release at 3.0, so only the 0.12 s flash is left:
  // 3.05 is inside it and 3.2 is past 3.12.
  expectStates(held, overlay(KeyboardOverlayDisplayMode::allKeys, 0.5), {{2.9, 1.0, true}, {3.05, 0.65, false}, {3.2, 0, false}});
  // A shortcut intent older than 0.3 s keeps the flash away.
  expectStates(held, overlay(KeyboardOverlayDisplayMode::shortcutOnly, 0.5), {{2.9, 1.0, true}, {3.05, 0, false}});
}

TEST(KeyboardOverlayResolver, AHeldKeyShowsForFourSecondsAfterItsLatestRepeat) {
  // The hold times out 4 s after the down at 0. By then the 1 s linger is over as well, so nothing
  // remains at 4.1.
  expectStates({keyEvent(0.0, KeyboardEventType::down, 0)}, overlay(KeyboardOverlayDisplayMode::allKeys), {{3.9, 1.0, true}, {4.1, 0, false}});
  // The repeat at 3.0 restarts the 4 s, which moves the end to 7.0: 5.0 is still pressed and 7.1
  // is blank.
  expectStates({keyEvent(0.0, KeyboardEventType::down, 0), keyEvent(3.0, KeyboardEventType::down, 0, 0, "a", true)},
               overlay(KeyboardOverlayDisplayMode::allKeys), {{5.0, 1.0, true}, {7.1, 0, false}});
}

TEST(KeyboardOverlayResolver, ModifiersShowOnlyWithAKeyAndAResetClearsEverything) {
  // No key up is sent, so the reset alone must release the key. Without it the key down at 0.5
  // would still show as pressed at 1.01.
  const auto timeline = KeyboardOverlayTimeline::build({keyEvent(0.0, KeyboardEventType::flagsChanged, 56, kShiftFlag, ""),
                                                        keyEvent(0.5, KeyboardEventType::down, 0, kShiftFlag, "a"),
                                                        keyEvent(1.0, KeyboardEventType::reset, 0, 0, "")});
  KeyboardOverlayTimelineResolver all;
  const auto settings = overlay(KeyboardOverlayDisplayMode::allKeys);
  EXPECT_EQ(all.resolve(timeline, settings, 0.2, 0), KeyboardOverlayRenderState::empty());
  const auto both = all.resolve(timeline, settings, 0.6, 0);
  // The modifier symbol comes before the key, and the recorded "a" is drawn as a capital.
  EXPECT_EQ(both.tokens, (std::vector<std::string>{"\u21E7", "A"}));
  EXPECT_TRUE(both.isPressed);
  EXPECT_EQ(all.resolve(timeline, settings, 1.01, 0), KeyboardOverlayRenderState::empty());  // gone at once, no linger
  // Shift is no shortcut modifier.
  KeyboardOverlayTimelineResolver shortcuts;
  EXPECT_EQ(shortcuts.resolve(timeline, overlay(KeyboardOverlayDisplayMode::shortcutOnly), 0.6, 0), KeyboardOverlayRenderState::empty());
}

TEST(KeyboardOverlayResolver, FloorsHideKeysFromBeforeACutAndOddInputsShowNothing) {
  const auto timeline = KeyboardOverlayTimeline::build({keyEvent(1.0, KeyboardEventType::down, 0), keyEvent(1.1, KeyboardEventType::up, 0)});
  const auto settings = overlay(KeyboardOverlayDisplayMode::allKeys);
  // One resolver serves the calls that follow, so changes of floor, timeline and settings must not
  // leave keys from an earlier call behind.
  KeyboardOverlayTimelineResolver resolver;
  EXPECT_TRUE(resolver.resolve(timeline, settings, 1.5, 0).isVisible);
  // Both events, at 1.0 and 1.1, lie before the floor of 1.2. The time is the same as in the call
  // before, so a changed floor alone has to rebuild the state.
  EXPECT_FALSE(resolver.resolve(timeline, settings, 1.5, 1.2).isVisible);  // a cut after the key
  EXPECT_TRUE(resolver.resolve(timeline, settings, 1.5, 0).isVisible);     // back: replayed from the floor
  EXPECT_EQ(resolver.resolve(timeline, settings, std::nan(""), 0), KeyboardOverlayRenderState::empty());
  EXPECT_EQ(resolver.resolve(KeyboardOverlayTimeline::build({}), settings, 1.5, 0), KeyboardOverlayRenderState::empty());
  auto hidden = settings;
  hidden.isVisible = false;
  EXPECT_EQ(resolver.resolve(timeline, hidden, 1.5, 0), KeyboardOverlayRenderState::empty());
  // Linger is held to 0.4…2.0 s.
  KeyboardOverlayTimelineResolver shortLinger, longLinger;
  // An unlimited linger of 0.1 would end at 1.1; held to 0.4 it lasts from the down at 1.0 until
  // 1.4, so 1.35 still shows.
  EXPECT_TRUE(shortLinger.resolve(timeline, overlay(KeyboardOverlayDisplayMode::allKeys, 0.1), 1.35, 0).isVisible);
  // A linger of 5 is held to 2.0 and ends at 3.0, between the two times checked here.
  EXPECT_TRUE(longLinger.resolve(timeline, overlay(KeyboardOverlayDisplayMode::allKeys, 5), 2.95, 0).isVisible);
  EXPECT_FALSE(longLinger.resolve(timeline, overlay(KeyboardOverlayDisplayMode::allKeys, 5), 3.05, 0).isVisible);
}

TEST(KeyboardOverlaySegmentBoundary, ASpeedChangeKeepsTheFloorACutStartsANewOne) {
  // The second segment plays source 2 to 4 at double speed in output 2 to 3. It starts where the
  // first one stops in the source, so it joins that run; the third starts at source 10 instead of
  // 4 and is a cut.
  const std::vector<SegmentMapping> mappings{{0, 0, 2, 2, 1}, {2, 2, 2, 1, 2}, {10, 3, 1, 1, 1}};
  const KeyboardOverlaySegmentBoundary boundary(mappings);
  // One floor per segment: the first two share the run's start at 0, and the cut opens a new run
  // at 10.
  EXPECT_EQ(boundary.eventFloors, (std::vector<double>{0, 0, 10}));
  EXPECT_EQ(boundary.outputEnds, (std::vector<double>{2, 3, 4}));
  EXPECT_EQ(boundary.eventFloor(1.0), 0);
  EXPECT_EQ(boundary.eventFloor(2.5), 0);
  EXPECT_EQ(boundary.eventFloor(3.0), 10);  // a segment's end belongs to the next one
  EXPECT_EQ(boundary.eventFloor(9.0), 10);  // past the end: the last floor
  EXPECT_EQ(KeyboardOverlaySegmentBoundary(std::vector<SegmentMapping>{}).eventFloor(5), 0);
  // Of a down, its repeat and its release, only the first counts as a press.
  EXPECT_EQ(KeyboardOverlayTimeline::keyPressCount(std::vector<KeyboardEvent>{keyEvent(0, KeyboardEventType::down, 0),
                                                                             keyEvent(0.1, KeyboardEventType::down, 0, 0, "a", true),
                                                                             keyEvent(0.2, KeyboardEventType::up, 0)}),
            1);
}

}  // namespace
}  // namespace qf

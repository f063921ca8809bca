#include "platform/screen/InputEventMonitor.h"

#include <gtest/gtest.h>
#include <xkbcommon/xkbcommon-keysyms.h>

#include "platform/screen/InputTestDriver.h"
#include "platform/system/Clock.h"

namespace qf {
namespace {

using Buttons = test::Inbox<MonitoredPointerButton>;

struct MonitorFixture : ::testing::Test {
  test::InputTestDriver driver;
  test::Inbox<MonitoredPointerMotion> motions;
  Buttons buttons;
  test::Inbox<MonitoredKey> keys;
  std::unique_ptr<InputEventMonitor> monitor;

  void startMonitor(bool withKeys) {
    InputEventMonitor::Handlers handlers;
    handlers.motion = [this](const MonitoredPointerMotion& m) { motions.push(m); };
    handlers.button = [this](const MonitoredPointerButton& b) { buttons.push(b); };
    handlers.key = [this](const MonitoredKey& k) { keys.push(k); };
    auto started = InputEventMonitor::start({.keys = withKeys}, std::move(handlers));
    ASSERT_TRUE(started) << toString(started.error());
    monitor = std::move(*started);
  }
};

TEST_F(MonitorFixture, RelativeMovesArriveWithTheirRootPositionOnTheHostClock) {
  startMonitor(false);
  const double before = hostTimeSeconds();
  driver.movePointerTo(400, 300);
  auto seen = motions.waitUntil([](const auto& v) { return !v.empty() && v.back().x == 400 && v.back().y == 300; });
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back().x, 400);
  EXPECT_EQ(seen.back().y, 300);
  EXPECT_GE(seen.back().hostTimeSeconds, before - 0.05);
  EXPECT_LE(seen.back().hostTimeSeconds, hostTimeSeconds());
}

TEST_F(MonitorFixture, AnAbsoluteWarpAloneProducesNoMotion) {
  startMonitor(false);
  xcb_warp_pointer(driver.get(), XCB_WINDOW_NONE, driver.root(), 0, 0, 0, 0, 50, 60);
  driver.sync();
  driver.moveRelative(1, 0);
  auto seen = motions.waitUntil([](const auto& v) { return !v.empty(); });
  ASSERT_EQ(seen.size(), 1u);  // only the XTest move
  EXPECT_EQ(seen[0].x, 51);
}

TEST_F(MonitorFixture, ButtonsAreNumberedLeftRightMiddleAndCarryClickCounts) {
  startMonitor(false);
  driver.movePointerTo(200, 150);
  driver.click(1);
  driver.click(1);  // a double click: well within 400 ms and 0 px
  driver.click(3);
  driver.click(2);
  auto seen = buttons.waitUntil([](const auto& v) { return v.size() >= 8; });
  ASSERT_EQ(seen.size(), 8u);
  const int64_t expectedButtons[] = {0, 0, 0, 0, 1, 1, 2, 2};
  const int expectedCounts[] = {1, 1, 2, 2, 1, 1, 1, 1};
  for (size_t i = 0; i < seen.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(seen[i].buttonNumber, expectedButtons[i]);
    EXPECT_EQ(seen[i].clickCount, expectedCounts[i]);
    EXPECT_EQ(seen[i].phase, i % 2 == 0 ? MonitoredPointerButton::Phase::press : MonitoredPointerButton::Phase::release);
    EXPECT_EQ(seen[i].x, 200);
    EXPECT_EQ(seen[i].y, 150);
  }
}

TEST_F(MonitorFixture, APressFarFromThePreviousOneStartsANewSeries) {
  startMonitor(false);
  driver.movePointerTo(200, 150);
  driver.click(1);
  // Raw events carry no position; it is read when the event is handled, so the next move waits
  // until the click has been seen, as a hand would take longer than that.
  buttons.waitUntil([](const auto& v) { return v.size() >= 2; });
  driver.moveRelative(10, 0);
  motions.waitUntil([](const auto& v) { return !v.empty() && v.back().x == 210; });
  driver.click(1);
  auto seen = buttons.waitUntil([](const auto& v) { return v.size() >= 4; });
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[2].clickCount, 1);
  EXPECT_EQ(seen[2].x, 210);
}

TEST_F(MonitorFixture, WheelStepsAreNotButtons) {
  startMonitor(false);
  driver.click(4);
  driver.click(5);
  driver.click(1);
  auto seen = buttons.waitUntil([](const auto& v) { return v.size() >= 2; });
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].buttonNumber, 0);
}

TEST_F(MonitorFixture, ControlCGivesItsKeyCodeWithTheControlFlag) {
  startMonitor(true);
  auto translation = KeyTranslation::create(driver.connection());
  ASSERT_TRUE(translation);
  const auto control = translation->keycodeFor(XKB_KEY_Control_L);
  const auto c = translation->keycodeFor(XKB_KEY_c);
  ASSERT_TRUE(control && c);
  driver.key(static_cast<uint8_t>(*control), true);
  driver.key(static_cast<uint8_t>(*c), true);
  driver.key(static_cast<uint8_t>(*c), false);
  driver.key(static_cast<uint8_t>(*control), false);
  auto seen = keys.waitUntil([](const auto& v) { return v.size() >= 4; });
  ASSERT_EQ(seen.size(), 4u);
  using Kind = TranslatedKey::Kind;
  EXPECT_EQ(seen[0].key.kind, Kind::flagsChanged);
  EXPECT_EQ(seen[0].key.keyCode, 59);
  EXPECT_EQ(seen[0].key.modifierFlags, ModifierFlag::control);
  EXPECT_EQ(seen[1].key.kind, Kind::down);
  EXPECT_EQ(seen[1].key.keyCode, 8);
  EXPECT_EQ(seen[1].key.modifierFlags, ModifierFlag::control);
  EXPECT_EQ(seen[1].key.charactersIgnoringModifiers, "c");
  EXPECT_FALSE(seen[1].key.isRepeat);
  EXPECT_EQ(seen[2].key.kind, Kind::up);
  EXPECT_EQ(seen[2].key.keyCode, 8);
  EXPECT_EQ(seen[3].key.kind, Kind::flagsChanged);
  EXPECT_EQ(seen[3].key.modifierFlags, 0u);
}

TEST_F(MonitorFixture, ShiftedKeysKeepTheirCodeAndAPressOfAHeldKeyIsARepeat) {
  startMonitor(true);
  auto translation = KeyTranslation::create(driver.connection());
  ASSERT_TRUE(translation);
  const auto shift = translation->keycodeFor(XKB_KEY_Shift_L);
  const auto one = translation->keycodeFor(XKB_KEY_1);
  ASSERT_TRUE(shift && one);
  driver.key(static_cast<uint8_t>(*shift), true);
  driver.key(static_cast<uint8_t>(*one), true);
  driver.key(static_cast<uint8_t>(*one), true);
  driver.key(static_cast<uint8_t>(*one), false);
  driver.key(static_cast<uint8_t>(*shift), false);
  auto seen = keys.waitUntil([](const auto& v) { return v.size() >= 5; });
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen[1].key.keyCode, 18);
  EXPECT_EQ(seen[1].key.modifierFlags, ModifierFlag::shift);
  EXPECT_EQ(seen[1].key.characters, "!");
  EXPECT_EQ(seen[1].key.charactersIgnoringModifiers, "!");
  EXPECT_FALSE(seen[1].key.isRepeat);
  EXPECT_TRUE(seen[2].key.isRepeat);
  EXPECT_FALSE(seen[3].key.isRepeat);
}

TEST_F(MonitorFixture, KeysAreNotSeenUnlessAskedFor) {
  startMonitor(false);
  auto translation = KeyTranslation::create(driver.connection());
  ASSERT_TRUE(translation);
  const auto a = translation->keycodeFor(XKB_KEY_a);
  driver.key(static_cast<uint8_t>(*a), true);
  driver.key(static_cast<uint8_t>(*a), false);
  driver.click(1);
  buttons.waitUntil([](const auto& v) { return v.size() >= 2; });
  EXPECT_TRUE(keys.snapshot().empty());
}

}  // namespace
}  // namespace qf

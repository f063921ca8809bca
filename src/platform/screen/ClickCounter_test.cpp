#include "platform/screen/ClickCounter.h"

#include <gtest/gtest.h>

namespace qf {
namespace {

TEST(ClickCounter, CountsSeriesByButtonTimeAndDistance) {
  struct Press {
    int64_t button;
    double time;
    double x;
    double y;
    int expected;
  };
  const Press presses[] = {
      {0, 1.000, 100, 100, 1},
      {0, 1.300, 103, 96, 2},   // within 400 ms and 4 px on both axes
      {0, 1.650, 103, 96, 3},   // the interval counts from the previous press
      {0, 2.100, 103, 96, 1},   // 450 ms later: a new series
      {1, 2.200, 103, 96, 1},   // another button never continues a series
      {0, 2.300, 103, 96, 1},
      {0, 2.400, 108, 96, 1},   // 5 px away
      {0, 2.800, 108, 96, 2},   // exactly 400 ms still counts
  };
  ClickCounter counter;
  for (const auto& press : presses)
    EXPECT_EQ(counter.press(press.button, press.time, press.x, press.y), press.expected) << "press at " << press.time;
}

TEST(ClickCounter, UsesTheSessionValuesWhenGiven) {
  ClickCounter counter(DoubleClickSettings{.intervalSeconds = 0.2, .distancePixels = 10});
  EXPECT_EQ(counter.press(0, 0.0, 0, 0), 1);
  EXPECT_EQ(counter.press(0, 0.15, 9, 9), 2);
  EXPECT_EQ(counter.press(0, 0.40, 9, 9), 1);
  counter.reset();
  EXPECT_EQ(counter.press(0, 0.45, 9, 9), 1);
}

TEST(DoubleClickSettings, DefaultsToTheUsualDesktopValuesWithoutASettingsManager) {
  auto connection = InputDisplayConnection::open();
  ASSERT_TRUE(connection) << "the tests need an X display";
  const auto settings = DoubleClickSettings::fromSession(*connection);
  EXPECT_DOUBLE_EQ(settings.intervalSeconds, 0.4);
  EXPECT_DOUBLE_EQ(settings.distancePixels, 4.0);
}

}  // namespace
}  // namespace qf

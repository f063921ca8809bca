/*
 * Checks that host time never runs backwards, that dates survive formatting and parsing, and that
 * malformed texts are refused.
 */
#include "platform/system/Clock.h"

#include <gtest/gtest.h>

using namespace qf;

TEST(Clock, HostTimeIsMonotonicSeconds) {
  const double a = hostTimeSeconds();
  const double b = hostTimeSeconds();
  EXPECT_GT(a, 0.0);
  // Equal readings are allowed, since both calls may fall in the same clock tick.
  EXPECT_GE(b, a);
}

TEST(Clock, IsoDatesRoundTripInWholeSeconds) {
  using namespace std::chrono;
  const Date date = sys_days{2026y / December / 16} + 18h + 34min + 9s;
  EXPECT_EQ(formatIsoDate(date), "2026-12-16T18:34:09Z");
  EXPECT_EQ(parseIsoDate("2026-12-16T18:34:09Z"), date);
  EXPECT_EQ(parseIsoDate("2024-02-29T00:00:00Z"), sys_days{2024y / February / 29});
  const Date now = currentDate();
  EXPECT_EQ(parseIsoDate(formatIsoDate(now)), now);
}

TEST(Clock, MalformedDatesAreRefused) {
  // The texts fail at different stages: "20x6" has the right layout but a bad digit, while
  // 2025-02-29 has good digits but no such day.
  for (const char* text : {"2026-12-16T18:34:09.123Z", "2026-12-16T18:34:09+00:00", "2026-12-16 18:34:09Z",
                           "2026-12-16T18:34:09", "2025-02-29T00:00:00Z", "2026-13-01T00:00:00Z",
                           "2026-12-16T24:00:00Z", "2026-12-16T18:60:00Z", "20x6-12-16T18:34:09Z", ""}) {
    EXPECT_FALSE(parseIsoDate(text).has_value()) << text;
  }
}

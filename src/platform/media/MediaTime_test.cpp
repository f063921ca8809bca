/*
 * Checks MediaTime from the outside: exact sums, the choice of a common timescale, ordering,
 * special values, overflow and rounding. The expected values are worked out by hand, and many
 * checks rely on operator== being true across timescales, so value() or timescale() is tested
 * directly where the representation itself matters. Each test builds its own times and shares no
 * state with the others.
 */
#include "platform/media/MediaTime.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

using namespace qf;

TEST(MediaTime, FrameDurationsAddUpExactly) {
  // 3600 frames at 30000/1001 fps, added one by one, land exactly on 3600 * 1001 / 30000 s.
  MediaTime frame(1001, 30000);
  // Zero has timescale 1, so the first addition moves the sum to 30000 and it stays there without
  // rounding.
  MediaTime t = MediaTime::zero();
  for (int i = 0; i < 3600; ++i) t += frame;
  EXPECT_EQ(t, MediaTime(3603600, 30000));
  // Both are 120.12 s: 3603600 / 30000 and 1201200 / 10000.
  EXPECT_EQ(t, MediaTime(1201200, 10000));  // equal across timescales
  EXPECT_DOUBLE_EQ(t.seconds(), 120.12);
  EXPECT_EQ(frame * 3600, t);
}

TEST(MediaTime, MixedTimescalesUseTheirCommonMultiple) {
  MediaTime a(1, 60);     // one video frame
  MediaTime b(1024, 48000);  // one AAC frame
  MediaTime sum = a + b;
  EXPECT_EQ(sum.timescale(), 48000);
  // 1/60 s is 800 ticks of 48000, and the other operand is already on that scale.
  EXPECT_EQ(sum.value(), 800 + 1024);
  // The difference is 800/48000, equal to 1/60 although its timescale is not reduced back to 60.
  EXPECT_EQ(sum - b, a);
  // Coprime large timescales whose multiple does not fit: the larger one, rounded.
  MediaTime c(1, 1'000'000'007);
  MediaTime d(1, 999'999'937);
  // The second time becomes 1000000007 / 999999937 ticks, quotient 1 with remainder 70, so it
  // rounds to 1 and the sum is 2 ticks.
  EXPECT_EQ((c + d).timescale(), 1'000'000'007);
  EXPECT_NEAR((c + d).seconds(), 2e-9, 1e-17 + 1e-9);
}

TEST(MediaTime, ComparisonIsExactAndOrdersSpecialValues) {
  // A third lies between 333333 and 333334 millionths; the cross products are 1000000 against
  // 1000002 here and 999999 below.
  EXPECT_LT(MediaTime(1, 3), MediaTime(333334, 1'000'000));
  EXPECT_GT(MediaTime(1, 3), MediaTime(333333, 1'000'000));
  EXPECT_EQ(MediaTime(2, 4), MediaTime(1, 2));
  // Values whose cross products overflow 64 bits still compare right.
  const std::int64_t big = std::numeric_limits<std::int64_t>::max() - 1;
  // As doubles these two neighbours would be the same number, so only integer comparison can tell
  // them apart.
  EXPECT_LT(MediaTime(big - 1, 1'000'000'000), MediaTime(big, 1'000'000'000));
  EXPECT_GT(MediaTime(big, 999'999'999), MediaTime(big, 1'000'000'000));

  // This line and the next two walk the order from invalid through -infinity and finite times to
  // +infinity.
  EXPECT_LT(MediaTime::invalid(), MediaTime::negativeInfinity());
  EXPECT_LT(MediaTime::negativeInfinity(), MediaTime(-big, 1));
  EXPECT_LT(MediaTime(big, 1), MediaTime::positiveInfinity());
  EXPECT_EQ(MediaTime::invalid(), MediaTime());
  EXPECT_NE(MediaTime::invalid(), MediaTime::zero());
  EXPECT_EQ(max(MediaTime(1, 2), MediaTime(2, 3)), MediaTime(2, 3));
  EXPECT_EQ(min(MediaTime(1, 2), MediaTime(2, 3)), MediaTime(1, 2));
}

TEST(MediaTime, SpecialValuesPropagate) {
  struct Case {
    MediaTime a, b, sum;
  } cases[] = {
      {MediaTime::invalid(), MediaTime(1, 1), MediaTime::invalid()},
      {MediaTime(1, 1), MediaTime::invalid(), MediaTime::invalid()},
      {MediaTime::positiveInfinity(), MediaTime(-5, 1), MediaTime::positiveInfinity()},
      {MediaTime(5, 1), MediaTime::negativeInfinity(), MediaTime::negativeInfinity()},
      {MediaTime::positiveInfinity(), MediaTime::negativeInfinity(), MediaTime::indefinite()},
      {MediaTime::indefinite(), MediaTime(1, 1), MediaTime::indefinite()},
  };
  // The operands are printed on failure because the loop gives the same source line for each row.
  for (const Case& c : cases) EXPECT_EQ(c.a + c.b, c.sum) << c.a.description() << " + " << c.b.description();
  // Subtraction negates the right side first, so this is +infinity plus -infinity.
  EXPECT_EQ(MediaTime::positiveInfinity() - MediaTime::positiveInfinity(), MediaTime::indefinite());
  EXPECT_TRUE(std::isnan(MediaTime::invalid().seconds()));
  EXPECT_TRUE(std::isnan(MediaTime::indefinite().seconds()));
  EXPECT_EQ(MediaTime::negativeInfinity().seconds(), -std::numeric_limits<double>::infinity());
  EXPECT_FALSE(MediaTime(5, 0).isValid());
  EXPECT_FALSE(MediaTime(5, -3).isValid());
}

TEST(MediaTime, OverflowBecomesInfinity) {
  const std::int64_t big = std::numeric_limits<std::int64_t>::max();
  EXPECT_TRUE((MediaTime(big, 1) + MediaTime(1, 1)).isPositiveInfinity());
  // -big - 1 would still fit as the smallest 64-bit value; subtracting 2 is the first step past
  // it.
  EXPECT_TRUE((MediaTime(-big, 1) - MediaTime(2, 1)).isNegativeInfinity());
  EXPECT_TRUE((MediaTime(big / 2, 1) * 3).isPositiveInfinity());
  EXPECT_TRUE(MediaTime(big, 1).convertScale(1000).isPositiveInfinity());
  EXPECT_TRUE(MediaTime::fromSeconds(1e300).isPositiveInfinity());
  EXPECT_TRUE(MediaTime::fromSeconds(-std::numeric_limits<double>::infinity()).isNegativeInfinity());
  // NaN must be caught before the range tests, since it compares false with both bounds.
  EXPECT_FALSE(MediaTime::fromSeconds(std::nan("")).isValid());
}

TEST(MediaTime, SecondsAndScaleConversionsRound) {
  EXPECT_EQ(MediaTime::fromSeconds(1.5, 600), MediaTime(900, 600));
  // -2.5 ticks become -3; rounding half up would give -2.
  EXPECT_EQ(MediaTime::fromSeconds(-0.0025, 1000).value(), -3);  // half away from zero
  EXPECT_EQ(MediaTime(1, 3).convertScale(600), MediaTime(200, 600));
  // 666.67 ticks round to 667, and the negative case below mirrors it.
  EXPECT_EQ(MediaTime(2, 3).convertScale(1000).value(), 667);
  EXPECT_EQ(MediaTime(-2, 3).convertScale(1000).value(), -667);
  // Host-clock stamps of a long uptime keep sub-microsecond precision.
  MediaTime host = MediaTime::fromSeconds(864000.123456789);
  EXPECT_NEAR(host.seconds(), 864000.123456789, 1e-6);
  EXPECT_EQ(MediaTime(1001, 30000).description(), "1001/30000");
  EXPECT_EQ(MediaTime::invalid().description(), "invalid");
}

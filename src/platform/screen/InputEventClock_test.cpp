#include "platform/screen/InputEventClock.h"

#include <gtest/gtest.h>

namespace qf {
namespace {

TEST(InputEventClock, MapsServerTimeOntoHostTimeWithTheFastestDeliverySeen) {
  InputEventClock clock;
  // Received 30 ms after it happened: the first offset guess is that late.
  EXPECT_DOUBLE_EQ(clock.hostTimeSeconds(10'000, 110.030), 110.030);
  // A faster delivery (5 ms) lowers the offset; later events use it.
  EXPECT_NEAR(clock.hostTimeSeconds(10'100, 110.105), 110.105, 1e-9);
  EXPECT_NEAR(clock.hostTimeSeconds(10'200, 110.250), 110.205, 1e-9);
}

TEST(InputEventClock, NeverPlacesAnEventAfterItsReceipt) {
  InputEventClock clock;
  clock.hostTimeSeconds(5'000, 50.0);
  EXPECT_LE(clock.hostTimeSeconds(5'500, 50.4), 50.4);
}

TEST(InputEventClock, UnfoldsTheThirtyTwoBitWrap) {
  InputEventClock clock;
  const uint32_t beforeWrap = 0xFFFFFF00u;  // 256 ms before the counter wraps
  const double first = clock.hostTimeSeconds(beforeWrap, 1000.0);
  const double second = clock.hostTimeSeconds(0x00000100u, 1000.512);
  EXPECT_NEAR(second - first, 0.512, 1e-6);
  // An event slightly older than the last one is not taken for a wrap.
  const double older = clock.hostTimeSeconds(0x000000F0u, 1000.6);
  EXPECT_NEAR(older - first, 0.496, 1e-6);
}

}  // namespace
}  // namespace qf

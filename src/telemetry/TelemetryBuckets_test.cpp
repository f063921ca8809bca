/*
 * Pins the bucket edges, where a mistaken < or <= would change the label, and the inputs with
 * labels of their own, such as absent or NaN. A new bucket needs its limit added to these tables.
 */
#include "telemetry/TelemetryBuckets.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace qf {
namespace {

TEST(TelemetryBuckets, Boundaries) {
  // A negative count shares the label "0", while a negative age below is "unknown".
  struct { std::int64_t count; const char* label; } counts[] = {{-1, "0"}, {0, "0"}, {1, "1"}, {9, "2_to_9"},
                                                               {10, "10_to_99"}, {999, "100_to_999"}, {1000, "1000_plus"}};
  for (const auto& c : counts) EXPECT_EQ(countMagnitudeBucket(c.count), c.label);
  struct { double ms; const char* label; } ages[] = {{-1, "unknown"}, {0, "none"}, {49.9, "lt_50ms"},
                                                     {250, "250ms_to_1s"}, {4999, "1_to_5s"}, {5000, "gte_5s"}};
  for (const auto& c : ages) EXPECT_EQ(callbackAgeBucket(c.ms), c.label);
  EXPECT_EQ(eventRecencyBucket(std::nullopt), "never_received");
  EXPECT_EQ(eventRecencyBucket(0.2), "lt_250ms");
  EXPECT_EQ(eventRecencyBucket(15), "gte_15s");
  EXPECT_EQ(eventRecencyBucket(std::numeric_limits<double>::quiet_NaN()), "unknown");
}

}  // namespace
}  // namespace qf

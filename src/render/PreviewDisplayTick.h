#pragma once
// One display refresh as the frame driver publishes it. Host times are seconds of the monotonic
// host clock (`hostTimeSeconds`), shared by ticks, the player's clock and the pacing recorder.
#include <cstdint>

namespace qf {

struct PreviewDisplayTick {
  // Flags of `validityFlags`.
  static constexpr std::uint64_t kHostTimeValid = 2;
  static constexpr std::uint64_t kRefreshPeriodValid = 8;
  static constexpr std::uint64_t kRateScalarValid = 16;

  std::uint64_t sequence = 0;  // 1, 2, … within a run generation; 0 before the bridge numbers it
  std::uint64_t runGeneration = 0;
  double callbackHostTimeSeconds = 0;
  double outputHostTimeSeconds = 0;  // when the frame being prepared is shown
  std::int64_t videoTime = 0;
  std::int32_t videoTimeScale = 0;
  std::int64_t videoRefreshPeriod = 0;
  double rateScalar = 1.0;
  std::uint64_t validityFlags = 0;
  bool outputHostTimeIsValid = false;
  bool operator==(const PreviewDisplayTick&) const = default;
};

}  // namespace qf

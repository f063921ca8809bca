/*
 * Maps each frame-rate mode to its text and back, and holds a requested rate to the mode's cap.
 */
#include "model/FrameRateMode.h"

namespace qf {

std::string_view toString(FrameRateMode mode) {
  switch (mode) {
    case FrameRateMode::automatic: return "auto";
    case FrameRateMode::fps30: return "fps30";
    case FrameRateMode::fps60: return "fps60";
  }
  return "auto";
}

std::optional<FrameRateMode> frameRateModeFromString(std::string_view text) {
  // Searches with toString, so matching is exact and case-sensitive, and a mode missing from the
  // list is never found.
  for (FrameRateMode mode : allFrameRateModes())
    if (toString(mode) == text) return mode;
  return std::nullopt;
}

const std::vector<FrameRateMode>& allFrameRateModes() {
  static const std::vector<FrameRateMode> modes = {FrameRateMode::automatic, FrameRateMode::fps30,
                                                   FrameRateMode::fps60};
  return modes;
}

int clampedFrameRate(FrameRateMode mode, int requestedFramesPerSecond) {
  const int cap = mode == FrameRateMode::fps30 ? 30 : 60;
  // With fps30, 24 stays 24, while 0 or 45 gives 30.
  if (requestedFramesPerSecond >= 1 && requestedFramesPerSecond < cap) return requestedFramesPerSecond;
  return cap;
}

}  // namespace qf

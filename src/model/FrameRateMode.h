#pragma once
// The user's capture frame-rate preference, stored by its raw text.
#include <optional>
#include <string_view>
#include <vector>

namespace qf {

enum class FrameRateMode { automatic, fps30, fps60 };
std::string_view toString(FrameRateMode mode);  // "auto", "fps30", "fps60"
std::optional<FrameRateMode> frameRateModeFromString(std::string_view text);
const std::vector<FrameRateMode>& allFrameRateModes();
// The rate capture uses for a requested rate: below the mode's cap (30 or 60) and at least 1 it
// is kept, otherwise the cap.
int clampedFrameRate(FrameRateMode mode, int requestedFramesPerSecond);

}  // namespace qf

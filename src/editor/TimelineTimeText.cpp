/*
 * Turns seconds into the timeline's texts. Values that are not finite are handled before a cast,
 * since converting NaN or infinity to an integer is undefined.
 */
#include "editor/TimelineTimeText.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace qf {

std::string formatTimelineTimecode(double seconds) {
  if (!std::isfinite(seconds)) return "00:00:00";
  const auto whole = static_cast<long long>(std::trunc(seconds));
  // Counted over the whole time and reduced modulo 60 when printed: 75.5 s gives 4530, hence 30.
  const auto sixtieths = static_cast<long long>(std::trunc(seconds * 60));
  char text[48];
  std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", whole / 60, whole % 60, sixtieths % 60);
  return text;
}

std::string formatVisibleDuration(double seconds) {
  if (!std::isfinite(seconds) || seconds <= 0) return "0s";
  char text[48];
  if (seconds < 1) {
    std::snprintf(text, sizeof text, "%.1fs", seconds);
  } else if (seconds < 60) {
    // Rounding comes after the branch is chosen, so 59.6 prints as "60s".
    std::snprintf(text, sizeof text, "%llds", static_cast<long long>(std::round(seconds)));
  } else if (seconds < 3600) {
    const auto minutes = static_cast<long long>(seconds / 60);
    const auto rest = static_cast<long long>(std::fmod(seconds, 60));
    if (rest != 0) std::snprintf(text, sizeof text, "%lldm %llds", minutes, rest);
    else std::snprintf(text, sizeof text, "%lldm", minutes);
  } else {
    const auto hours = static_cast<long long>(seconds / 3600);
    const auto minutes = static_cast<long long>(std::fmod(seconds, 3600) / 60);
    if (minutes == 0) std::snprintf(text, sizeof text, "%lldh", hours);
    else std::snprintf(text, sizeof text, "%lldh %lldm", hours, minutes);
  }
  return text;
}

std::string formatSectionTime(double seconds) {
  // Rounds to tenths before splitting off the minutes, so the carry reaches them: 59.97 becomes
  // 60.0 and prints "1:00.0", not "0:60.0".
  const double x = std::isfinite(seconds) ? std::round(std::max(seconds, 0.0) / 0.1) * 0.1 : 0.0;
  char text[48];
  std::snprintf(text, sizeof text, "%lld:%04.1f", static_cast<long long>(x) / 60, std::fmod(x, 60));
  return text;
}

}  // namespace qf

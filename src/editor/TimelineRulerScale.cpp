/*
 * Turns a visible span into a tick interval and label style through a threshold table, then
 * formats tick times in that style and works out how many ticks to pass between labels.
 */
#include "editor/TimelineRulerScale.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace qf {

TimelineRulerScale TimelineRulerScale::forVisibleSpan(double visibleSeconds) {
  using enum LabelStyle;
  static constexpr struct {
    double upTo;
    TimelineRulerScale scale;
  } kRows[] = {{1, {0.1, decimalSeconds}},   {10, {0.5, decimalSeconds}},   {30, {1, wholeSeconds}},
               {60, {5, wholeSeconds}},      {300, {15, minutesSeconds}},   {900, {30, wholeMinutes}},
               {1800, {60, wholeMinutes}},   {3600, {300, wholeMinutes}},   {7200, {600, hoursMinutes}},
               {21600, {1800, wholeHours}}};
  // The rows must stay in ascending order of upTo, because the first that fits wins: 45 visible
  // seconds fail the 30 row and take the 60 row, a tick every 5 s.
  for (const auto& row : kRows)
    if (visibleSeconds <= row.upTo) return row.scale;
  return {3600, wholeHours};
}

std::string TimelineRulerScale::label(double seconds) const {
  const auto whole = static_cast<long long>(std::trunc(seconds));
  char text[48];
  switch (style) {
    case LabelStyle::decimalSeconds: std::snprintf(text, sizeof text, "%.1fs", seconds); break;
    case LabelStyle::wholeSeconds: std::snprintf(text, sizeof text, "%llds", whole); break;
    case LabelStyle::minutesSeconds: std::snprintf(text, sizeof text, "%lldm%02llds", whole / 60, whole % 60); break;
    case LabelStyle::wholeMinutes: std::snprintf(text, sizeof text, "%lldm", whole / 60); break;
    case LabelStyle::hoursMinutes:
      // 600 s reads 10m, 5400 s reads 1h30m and 7200 s reads 2h.
      if (whole < 3600) std::snprintf(text, sizeof text, "%lldm", whole / 60);
      else if ((whole % 3600) / 60 >= 1) std::snprintf(text, sizeof text, "%lldh%lldm", whole / 3600, (whole % 3600) / 60);
      else std::snprintf(text, sizeof text, "%lldh", whole / 3600);
      break;
    case LabelStyle::wholeHours: std::snprintf(text, sizeof text, "%lldh", whole / 3600); break;
  }
  return text;
}

int TimelineRulerScale::labelStride(double pixelsPerSecond) const {
  // At 2 px per second and a 5 s interval, ticks are 10 px apart, so 72 / 10 rounds up to 8. The
  // 0.001 floor prevents a division by zero.
  return std::max(1, static_cast<int>(std::ceil(kMinimumLabelSpacing / std::max(pixelsPerSecond * interval, 0.001))));
}

}  // namespace qf

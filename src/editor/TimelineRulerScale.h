#pragma once
// The ruler's scale for a visible span: the interval between major ticks, how their labels read,
// and which of them carry one (labels at least 72 px apart).
#include <string>

namespace qf {

struct TimelineRulerScale {
  enum class LabelStyle { decimalSeconds, wholeSeconds, minutesSeconds, wholeMinutes, hoursMinutes, wholeHours };
  double interval = 3600;
  LabelStyle style = LabelStyle::wholeHours;

  static constexpr double kMinimumLabelSpacing = 72;

  // For the seconds the viewport shows (86400 / zoom level).
  static TimelineRulerScale forVisibleSpan(double visibleSeconds);
  std::string label(double seconds) const;
  // Every n-th major tick is labelled, at `pixelsPerSecond`.
  int labelStride(double pixelsPerSecond) const;
};

}  // namespace qf

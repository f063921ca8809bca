/*
 * Places the enabled segments one after another on the output time axis and turns their seconds
 * into pixel widths.
 */
#include "editor/SegmentBlockLayout.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace qf {

std::vector<SegmentBlockLayout> SegmentBlockLayout::build(std::span<const VideoSegment> enabledSegments) {
  std::vector<SegmentBlockLayout> blocks;
  blocks.reserve(enabledSegments.size());
  double output = 0;
  for (const auto& segment : enabledSegments) {
    const double duration = segment.sourceDuration() / static_cast<double>(segment.playbackSpeed);
    blocks.push_back({segment.id, output, duration, segment.playbackSpeed});
    // 10 s of source at 2x lasts 5 s, so the next block starts 5 s later.
    output += duration;
  }
  return blocks;
}

// At 10 px per second a 0.3 s block is 3 px, which the gap uses up, so it is raised to 4 px and
// reaches 1 px past its own end.
double SegmentBlockLayout::width(double pixelsPerSecond) const { return std::max(duration * pixelsPerSecond - kGap, kMinimumWidth); }

std::string speedBadgeText(float speed) {
  char text[32];
  // "%.2g" alone turns 100 into "1e+02".
  if (std::abs(speed) >= 10) std::snprintf(text, sizeof text, "%.0fx", static_cast<double>(speed));
  else std::snprintf(text, sizeof text, "%.2gx", static_cast<double>(speed));
  return text;
}

}  // namespace qf

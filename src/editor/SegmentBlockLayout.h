#pragma once
// The video lane's blocks: the enabled segments end to end in output time, each as long as its
// source length divided by its speed, with the speed badge of those that play at another speed.
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "model/VideoSegment.h"

namespace qf {

struct SegmentBlockLayout {
  Uuid id;
  double startTime = 0;  // output seconds
  double duration = 0;   // output seconds
  float playbackSpeed = 1;

  static constexpr double kGap = 3;       // px left free at each block's right end
  static constexpr double kMinimumWidth = 4;

  static std::vector<SegmentBlockLayout> build(std::span<const VideoSegment> enabledSegments);
  double left(double pixelsPerSecond) const { return startTime * pixelsPerSecond; }
  double width(double pixelsPerSecond) const;
  bool hasBadge() const { return playbackSpeed != 1.0f; }

  bool operator==(const SegmentBlockLayout&) const = default;
};

// "2x", "0.5x", "1.2x", "16x", "100x": two significant digits below 10, whole numbers from 10 on.
std::string speedBadgeText(float speed);

}  // namespace qf

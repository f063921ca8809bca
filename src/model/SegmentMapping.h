#pragma once
// One enabled segment placed on the output timeline (what the viewer sees after cuts and speed
// changes). Built on demand from the segment list and never stored.
#include "model/VideoSegment.h"

#include <optional>
#include <span>
#include <vector>

namespace qf {

struct SegmentMapping {
  double sourceStartTime = 0;
  double outputStartTime = 0;
  double sourceDuration = 0;
  double outputDuration = 0;
  float playbackSpeed = 1;

  // The enabled segments sorted by source start (stable), laid end to end from output time 0.
  static std::vector<SegmentMapping> build(std::span<const VideoSegment> segments);

  // The source time shown at `outputTime`: the first mapping whose half-open output interval
  // holds it; `outputTime` itself when there are no mappings; otherwise (before the start or at
  // or past the end) the source end of the last mapping.
  static double sourceTimeForOutputTime(std::span<const SegmentMapping> mappings, double outputTime);

  // The end of the output timeline, or nothing when there are no mappings.
  static std::optional<double> totalOutputDuration(std::span<const SegmentMapping> mappings);

  bool operator==(const SegmentMapping&) const = default;
};

}  // namespace qf

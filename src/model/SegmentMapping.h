#pragma once
// One enabled segment placed on the output timeline (what the viewer sees after cuts and speed
// changes), in seconds. Built on demand from the segment list through SegmentTimeMap, which puts
// every boundary on the same ticks the export's composition uses, and never stored.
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

  // Inside this mapping, source and output scale by the ratio of its lengths (by its speed when it
  // has none), the ratio the export's composition plays it at.
  double outputTimeAt(double sourceTime) const;
  double sourceTimeAt(double outputTime) const;
  double sourceEndTime() const { return sourceStartTime + sourceDuration; }
  double outputEndTime() const { return outputStartTime + outputDuration; }

  // The first mapping whose half-open source interval holds `sourceTime`, if any.
  static const SegmentMapping* holdingSourceTime(std::span<const SegmentMapping> mappings, double sourceTime);

  // The source time shown at `outputTime`: the last mapping whose half-open output interval
  // holds it; `outputTime` itself when there are no mappings; otherwise (before the start or at
  // or past the end) the source end of the last mapping.
  static double sourceTimeForOutputTime(std::span<const SegmentMapping> mappings, double outputTime);

  // How a source time outside the half-open source interval of every mapping is answered.
  struct SourceLookup {
    bool includesSegmentEnd = false;     // a mapping's source end is its output end
    bool cutsMoveToNextSegment = false;  // in a cut: the next mapping's output start; past the last: the end
    bool noMappingsIsIdentity = false;   // no mappings: a time ≥ 0 is its own output time
  };
  // The output time showing `sourceTime` (the first mapping that holds it), nothing when the time
  // is not finite or the lookup gives no answer.
  static std::optional<double> outputTimeForSourceTime(std::span<const SegmentMapping> mappings, double sourceTime,
                                                       SourceLookup lookup);

  // The end of the output timeline, or nothing when there are no mappings.
  static std::optional<double> totalOutputDuration(std::span<const SegmentMapping> mappings);

  bool operator==(const SegmentMapping&) const = default;
};

}  // namespace qf

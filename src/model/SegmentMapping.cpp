#include "model/SegmentMapping.h"

#include <algorithm>

namespace qf {

std::vector<SegmentMapping> SegmentMapping::build(std::span<const VideoSegment> segments) {
  std::vector<const VideoSegment*> enabled;
  enabled.reserve(segments.size());
  for (const auto& segment : segments)
    if (segment.isEnabled) enabled.push_back(&segment);
  std::stable_sort(enabled.begin(), enabled.end(),
                   [](const VideoSegment* a, const VideoSegment* b) { return a->sourceStartTime < b->sourceStartTime; });

  std::vector<SegmentMapping> mappings;
  mappings.reserve(enabled.size());
  double outputTime = 0.0;
  for (const VideoSegment* segment : enabled) {
    const double sourceDuration = segment->sourceEndTime - segment->sourceStartTime;
    const double outputDuration = sourceDuration / static_cast<double>(segment->playbackSpeed);
    mappings.push_back({segment->sourceStartTime, outputTime, sourceDuration, outputDuration, segment->playbackSpeed});
    outputTime += outputDuration;
  }
  return mappings;
}

double SegmentMapping::sourceTimeForOutputTime(std::span<const SegmentMapping> mappings, double outputTime) {
  if (mappings.empty()) return outputTime;
  for (const auto& mapping : mappings) {
    if (mapping.outputStartTime <= outputTime && outputTime < mapping.outputStartTime + mapping.outputDuration)
      return mapping.sourceStartTime + (outputTime - mapping.outputStartTime) * static_cast<double>(mapping.playbackSpeed);
  }
  const auto& last = mappings.back();
  return last.sourceStartTime + last.sourceDuration;
}

std::optional<double> SegmentMapping::totalOutputDuration(std::span<const SegmentMapping> mappings) {
  if (mappings.empty()) return std::nullopt;
  return mappings.back().outputStartTime + mappings.back().outputDuration;
}

}  // namespace qf

/*
 * Converts times between the source recording and the edited output. Mappings come from
 * SegmentTimeMap in source order, and the lookups over a list pick one mapping and leave the
 * arithmetic to its outputTimeAt or sourceTimeAt. They rely on that order, since the last mapping
 * is taken as the end of the timeline.
 */
#include "model/SegmentMapping.h"

#include "model/SegmentTimeMap.h"

#include <cmath>

namespace qf {

std::vector<SegmentMapping> SegmentMapping::build(std::span<const VideoSegment> segments) {
  return SegmentTimeMap(segments).mappings();
}

double SegmentMapping::outputTimeAt(double sourceTime) const {
  const double offset = sourceTime - sourceStartTime;
  // For source 10 to 20 played in 5 seconds from output 10, source 14 gives 10 + 4 × 5 / 10 = 12.
  // The length check keeps a zero-length mapping from dividing by zero.
  if (sourceDuration > 0) return outputStartTime + offset * outputDuration / sourceDuration;
  return outputStartTime + offset / static_cast<double>(playbackSpeed);
}

double SegmentMapping::sourceTimeAt(double outputTime) const {
  const double offset = outputTime - outputStartTime;
  if (outputDuration > 0) return sourceStartTime + offset * sourceDuration / outputDuration;
  return sourceStartTime + offset * static_cast<double>(playbackSpeed);
}

// The pointer is into the caller's span and lasts only as long as its storage.
const SegmentMapping* SegmentMapping::holdingSourceTime(std::span<const SegmentMapping> mappings, double sourceTime) {
  for (const auto& mapping : mappings)
    if (mapping.sourceStartTime <= sourceTime && sourceTime < mapping.sourceEndTime()) return &mapping;
  return nullptr;
}

double SegmentMapping::sourceTimeForOutputTime(std::span<const SegmentMapping> mappings, double outputTime) {
  if (mappings.empty()) return outputTime;
  // From the end: a mapping's end, summed in seconds, can land a hair past the next one's start,
  // and a time on that start belongs to the next mapping, as it does in the composition.
  for (auto mapping = mappings.rbegin(); mapping != mappings.rend(); ++mapping)
    if (mapping->outputStartTime <= outputTime && outputTime < mapping->outputEndTime()) return mapping->sourceTimeAt(outputTime);
  return mappings.back().sourceEndTime();
}

std::optional<double> SegmentMapping::outputTimeForSourceTime(std::span<const SegmentMapping> mappings, double t, SourceLookup lookup) {
  if (!std::isfinite(t)) return std::nullopt;
  if (mappings.empty()) return lookup.noMappingsIsIdentity && t >= 0 ? std::optional(t) : std::nullopt;
  // With includesSegmentEnd, a time where two mappings meet goes to the earlier one, as the search
  // runs forwards.
  for (const auto& m : mappings)
    if (m.sourceStartTime <= t && (t < m.sourceEndTime() || (lookup.includesSegmentEnd && t == m.sourceEndTime())))
      return m.outputTimeAt(t);
  if (!lookup.cutsMoveToNextSegment) return std::nullopt;
  // Source order makes the first later start the next segment: with 0 to 10 and 20 to 30 kept,
  // source 15 gives output 10.
  for (const auto& m : mappings)
    if (t < m.sourceStartTime) return m.outputStartTime;
  return mappings.back().outputEndTime();
}

std::optional<double> SegmentMapping::totalOutputDuration(std::span<const SegmentMapping> mappings) {
  if (mappings.empty()) return std::nullopt;
  return mappings.back().outputEndTime();
}

}  // namespace qf

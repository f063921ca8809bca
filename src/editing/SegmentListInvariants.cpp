/*
 * Walks the list once, carrying the end of the previous segment, and stops at the first broken
 * rule; whether a segment is enabled is asked last.
 */
#include "editing/SegmentListInvariants.h"

#include <algorithm>

namespace qf {

std::optional<std::string> SegmentListInvariants::violation(std::span<const VideoSegment> segments) {
  if (segments.empty()) return "the list is empty";
  double end = 0;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const VideoSegment& segment = segments[i];
    const std::string which = "segment " + std::to_string(i);
    // Compared exactly, without tolerance: a split gives both halves the same double as their
    // boundary.
    if (segment.sourceStartTime != end)
      return which + (segment.sourceStartTime < end ? " overlaps or precedes the one before" : " leaves a gap after the one before");
    // Negated so that a NaN end also counts as no length.
    if (!(segment.sourceEndTime > segment.sourceStartTime)) return which + " has no length";
    if (!VideoSegment::isValidPlaybackSpeed(segment.playbackSpeed)) return which + " has an invalid speed";
    end = segment.sourceEndTime;
  }
  if (std::none_of(segments.begin(), segments.end(), [](const VideoSegment& s) { return s.isEnabled; })) return "no segment is enabled";
  return std::nullopt;
}

}  // namespace qf

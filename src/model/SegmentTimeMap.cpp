/*
 * Turns an edit's segments into pieces on whole ticks. The constructor filters and sorts the
 * segments, has piece() round each one alone, then sets its output start from a running integer
 * sum. Seconds appear only when mappings() converts the finished pieces, so rounding doesn't build
 * up along the timeline.
 */
#include "model/SegmentTimeMap.h"

#include <algorithm>
#include <cmath>

namespace qf {

namespace {
// About 240,000 years of ticks: sums of a few thousand such lengths still fit in 64 bits.
constexpr std::int64_t kMaximumTicks = 4'500'000'000'000'000;

std::int64_t saturatedTicks(double ticks) {
  // NaN would pass through the clamp, and llround has no defined result for it or for values
  // beyond 64 bits, so both steps come first.
  if (std::isnan(ticks)) return 0;
  return static_cast<std::int64_t>(std::llround(std::clamp(ticks, -static_cast<double>(kMaximumTicks), static_cast<double>(kMaximumTicks))));
}
}  // namespace

std::int64_t SegmentTimeMap::ticks(double seconds) { return saturatedTicks(seconds * kTicksPerSecond); }

SegmentTimeMap::Piece SegmentTimeMap::piece(const VideoSegment& segment) {
  const std::int64_t start = ticks(segment.sourceStartTime);
  // Source 1.0004 to 2.0012 becomes ticks 600 to 1201, length 601; at speed 3 that is 200.33,
  // rounded to 200.
  const std::int64_t length = ticks(segment.sourceEndTime) - start;
  const std::int64_t outputLength =
      segment.playbackSpeed == 1.0f ? length : saturatedTicks(static_cast<double>(length) / static_cast<double>(segment.playbackSpeed));
  return {start, length, 0, outputLength, segment.playbackSpeed};
}

SegmentTimeMap::SegmentTimeMap(std::span<const VideoSegment> segments) {
  std::vector<const VideoSegment*> enabled;
  enabled.reserve(segments.size());
  for (const auto& segment : segments)
    if (segment.isEnabled) enabled.push_back(&segment);
  std::stable_sort(enabled.begin(), enabled.end(),
                   [](const VideoSegment* a, const VideoSegment* b) { return a->sourceStartTime < b->sourceStartTime; });

  pieces_.reserve(enabled.size());
  std::int64_t outputTicks = 0;
  for (const VideoSegment* segment : enabled) {
    Piece placed = piece(*segment);
    placed.outputStart = outputTicks;
    pieces_.push_back(placed);
    // Both terms stay within kMaximumTicks, so the sum can't overflow before it is clamped.
    outputTicks = std::clamp<std::int64_t>(outputTicks + placed.outputLength, -kMaximumTicks, kMaximumTicks);
  }
}

std::vector<SegmentMapping> SegmentTimeMap::mappings() const {
  std::vector<SegmentMapping> mappings;
  mappings.reserve(pieces_.size());
  for (const Piece& piece : pieces_)
    mappings.push_back({seconds(piece.sourceStart), seconds(piece.outputStart), seconds(piece.sourceLength), seconds(piece.outputLength),
                        piece.playbackSpeed});
  return mappings;
}

}  // namespace qf

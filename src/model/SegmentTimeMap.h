#pragma once
// The one source↔output time map of an edit. Every enabled segment's source range is put on whole
// ticks (its ends rounded, so neighbours stay joined), its output length is its source ticks ÷ its
// speed rounded once, and output positions are sums of those whole lengths. The export's
// composition takes its ranges from here and everything else (pointer, clicks, zooms, layouts,
// preview) maps through the mappings this builds, so a cut after hundreds of segments falls on the
// same instant in the pictures and in what is drawn over them.
//
//   SegmentTimeMap map(segments);
//   for (const auto& piece : map.pieces()) composition.add(piece.sourceStart, piece.sourceLength, piece.outputStart, ...);
//   auto mappings = map.mappings();  // the same map in seconds
#include "model/SegmentMapping.h"
#include "model/VideoSegment.h"

#include <cstdint>
#include <span>
#include <vector>

namespace qf {

class SegmentTimeMap {
public:
  // 600 ticks a second: 24, 25, 30, 50 and 60 fps frames are each a whole number of ticks, so
  // export frame times and cuts land on ticks exactly.
  static constexpr std::int32_t kTicksPerSecond = 600;

  // One enabled segment on the output, in ticks. Within it, source and output scale by
  // sourceLength ÷ outputLength.
  struct Piece {
    std::int64_t sourceStart = 0;
    std::int64_t sourceLength = 0;
    std::int64_t outputStart = 0;
    std::int64_t outputLength = 0;
    float playbackSpeed = 1;
    bool operator==(const Piece&) const = default;
  };

  // One segment alone, from output tick 0, as it would be laid in a map.
  static Piece piece(const VideoSegment& segment);

  SegmentTimeMap() = default;
  // The enabled segments, stably sorted by source start, laid end to end from output tick 0.
  // Segments are taken as they are (overlaps and zero lengths included); speeds are not checked.
  explicit SegmentTimeMap(std::span<const VideoSegment> segments);

  const std::vector<Piece>& pieces() const { return pieces_; }
  std::int64_t totalOutputTicks() const { return pieces_.empty() ? 0 : pieces_.back().outputStart + pieces_.back().outputLength; }
  double totalOutputSeconds() const { return seconds(totalOutputTicks()); }
  // The same map in seconds, for the consumers that work in seconds.
  std::vector<SegmentMapping> mappings() const;

  // Nearest tick; saturates far outside any recording's length instead of overflowing.
  static std::int64_t ticks(double seconds);
  static double seconds(std::int64_t ticks) { return static_cast<double>(ticks) / kTicksPerSecond; }

private:
  std::vector<Piece> pieces_;
};

}  // namespace qf

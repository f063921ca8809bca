#pragma once
// What every segment list must hold after an edit, an undo or a redo: segments in source order,
// each starting where the one before ends, from 0, so that together they cover the recording with
// no gap and no overlap; each longer than nothing; at least one enabled; every speed one the time
// map accepts. The segment manager checks its own edits against it in debug builds, and the tests
// check every step.
#include "model/VideoSegment.h"

#include <optional>
#include <span>
#include <string>

namespace qf {

struct SegmentListInvariants {
  // The first rule `segments` breaks, as a sentence naming the segment; nothing when it holds them all.
  static std::optional<std::string> violation(std::span<const VideoSegment> segments);
};

}  // namespace qf

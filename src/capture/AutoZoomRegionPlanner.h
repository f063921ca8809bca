#pragma once
// Proposes the automatic zoom regions of a recording from its clicks: each region starts at a
// click and normally lasts 4 s; clicks close in time and place share a region. The recorder runs
// it at stop over the clicks inside the capture; the camera-motion planning runs it over bare
// interaction points. Pure.
#include <optional>
#include <span>
#include <vector>

#include "model/Geometry.h"

namespace qf::AutoZoomRegionPlanner {

struct Candidate {
  double timestamp = 0;                             // seconds in the recording
  std::optional<Rect> normalizedTargetRect;         // 0…1 frame coordinates
  std::optional<Point> normalizedInteractionPoint;  // 0…1 frame coordinates
  bool operator==(const Candidate&) const = default;
};

struct RegionDraft {
  double startTime = 0;
  double duration = 0;
  std::optional<Rect> normalizedTargetRect;
  bool operator==(const RegionDraft&) const = default;
};

inline constexpr double kRegionLengthSeconds = 4.0;
// No region may run into the last 0.7 s, where the recording's stop gesture happens.
inline constexpr double kEndMarginSeconds = 0.7;
inline constexpr double kMergeGapSeconds = 0.4;
inline constexpr double kMergeExtent = 0.4;
inline constexpr double kMergeWindowSeconds = 2.0;

// Drafts in time order for `candidates` over a recording of `durationSeconds`.
std::vector<RegionDraft> plan(std::span<const Candidate> candidates, double durationSeconds);

}  // namespace qf::AutoZoomRegionPlanner

#pragma once
// The dips and morphs at the section boundaries of the selected format, in output time. Built once
// from the render input, the segment mappings and the source duration; sampled per frame with one
// bisection and no look-up in the layout document.
#include "layouts/LayoutRenderAdapter.h"

#include <optional>
#include <span>
#include <vector>

namespace qf {

struct LayoutTransitionPlan {
  struct Dip {
    double start = 0;
    double boundary = 0;
    double end = 0;
    bool operator==(const Dip&) const = default;
  };
  struct Morph {
    double start = 0;
    double boundary = 0;
    double end = 0;
    PresentationSpec outgoing;
    PresentationSpec incoming;
    bool operator==(const Morph&) const = default;
  };

  // Each side of an event is at most this long, and at most half the room to its neighbour.
  static constexpr double maximumDipHalfSeconds = 0.16;
  static constexpr double maximumMorphHalfSeconds = 0.225;

  std::vector<Dip> dips;
  std::vector<Morph> morphs;
  bool operator==(const LayoutTransitionPlan&) const = default;

  static LayoutTransitionPlan build(const SelectedVariantRenderInput& input, std::span<const SegmentMapping> mappings,
                                    double sourceDuration);
  // 1 where no dip is in effect, 0 at a dip's boundary.
  static double dipOpacity(std::span<const Dip> dips, double outputTime);
  static std::optional<LayoutMorphState> morph(std::span<const Morph> morphs, double outputTime);
};

}  // namespace qf

#pragma once
// When pointer movement over the timeline may seek the preview: a drag at most 15 times a second;
// a hover only after it has rested 0.15 s on the timeline, and then at most 15 times a second.
// The playhead and the hover marker themselves follow every movement; only the preview's decoding
// is spared.
#include <optional>

namespace qf {

class TimelineSeekThrottle {
public:
  static constexpr double kInterval = 1.0 / 15;
  static constexpr double kHoverDwell = 0.15;

  explicit TimelineSeekThrottle(double now) : lastSeekTime_(now) {}

  // A drag moved at `now`: true when the preview should be seeked now.
  bool dragMoved(double now);
  // The pointer hovers at `now`: true when the hovered frame should be shown now.
  bool hoverMoved(double now);
  void hoverEnded() { hoverStartTime_.reset(); }
  bool isHovering() const { return hoverStartTime_.has_value(); }

private:
  double lastSeekTime_;
  std::optional<double> hoverStartTime_;
};

}  // namespace qf

/*
 * Grants or refuses preview seeks; drags and hovers share lastSeekTime_, so a seek granted to one
 * also delays the other.
 */
#include "editor/TimelineSeekThrottle.h"

namespace qf {

bool TimelineSeekThrottle::dragMoved(double now) {
  if (now - lastSeekTime_ <= kInterval) return false;
  lastSeekTime_ = now;
  return true;
}

bool TimelineSeekThrottle::hoverMoved(double now) {
  // The first movement of a hover starts the dwell; later ones keep that start until hoverEnded
  // clears it.
  if (!hoverStartTime_) hoverStartTime_ = now;
  if (now - *hoverStartTime_ < kHoverDwell || now - lastSeekTime_ <= kInterval) return false;
  lastSeekTime_ = now;
  return true;
}

}  // namespace qf

/*
 * Polynomial easing for progress from 0 to 1; both curves pass through 0.5 at 0.5 and neither
 * clamps its input.
 */
#include "model/AnimationCurves.h"

namespace qf::AnimationCurves {

double easeInOutQuint(double t) {
  if (t < 0.5) return 16 * t * t * t * t * t;
  const double u = t - 1;
  return 16 * u * u * u * u * u + 1;
}

double smootherstep(double s) { return s * s * s * (s * (6 * s - 15) + 10); }

}  // namespace qf::AnimationCurves

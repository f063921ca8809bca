#pragma once
// The easing curves that preview and export must share exactly: the quintic ease of zoom ramps
// and the smootherstep of layout morphs.
namespace qf::AnimationCurves {

// 16·t⁵ for t < 0.5, else 16·(t − 1)⁵ + 1; flat at both ends.
double easeInOutQuint(double t);

// s³(6s² − 15s + 10), for s in [0, 1].
double smootherstep(double s);

}  // namespace qf::AnimationCurves

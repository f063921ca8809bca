// The per-frame reading of a click-effect timeline: press scale and visible ripples at one output
// time. Runs for every frame of export and preview, so both effect lists are searched, not scanned.
#include <algorithm>
#include <cmath>

#include "capture/CursorClickEffectTimeline.h"

namespace qf {

namespace {
// Starts fast and settles slowly: half the progress already gives 1 - 0.5 * 0.5 * 0.5 = 0.875.
// Callers clamp `p` to 0..1, which keeps the result in that range too.
double easeOutCubic(double p) { return 1 - std::pow(1 - p, 3); }
}  // namespace

const CursorClickEffectFramePlan& CursorClickEffectFramePlan::identity() {
  static const CursorClickEffectFramePlan plan{};
  return plan;
}

// `pressScale` and `activeRipples` check neither the style flag nor a non-finite time; that
// happens here, before either is called.
CursorClickEffectFramePlan CursorClickEffectTimeline::framePlan(double t, bool pressEnabled, bool rippleEnabled) const {
  if (!std::isfinite(t) || !isStyleSupported) return CursorClickEffectFramePlan::identity();
  CursorClickEffectFramePlan plan;
  plan.pressScale = pressEnabled ? pressScale(t) : 1.0;
  if (rippleEnabled) plan.ripples = activeRipples(t);
  return plan;
}

// With the default style, a press down at 1.0 and released at 1.05 is held until 1.12 by the dwell
// and recovers until 1.23. At 1.0225 the attack is half done: 1 - 0.06 * 0.875 = 0.9475.
double CursorClickEffectTimeline::pressScale(double t) const {
  const double floor = style.pressFloor;
  const double attack = style.pressAttackDuration;
  const double dwell = style.minimumPressDwell;
  const double recovery = style.pressRecoveryDuration;
  // Every press before the first prefix maximum above t has visually ended.
  const auto first = std::upper_bound(pressPrefixMaximumEndTimes.begin(), pressPrefixMaximumEndTimes.end(), t);
  if (presses.empty() || first == pressPrefixMaximumEndTimes.end()) return 1.0;
  double result = 1.0;
  for (size_t i = static_cast<size_t>(first - pressPrefixMaximumEndTimes.begin()); i < presses.size(); ++i) {
    const ProjectedPress& press = presses[i];
    // Relies on `presses` being sorted by down time: no later press can have started either.
    if (press.outputDownTime > t) break;
    const double holdEnd = std::max(press.outputReleaseTime, press.outputDownTime + dwell);
    // The search skips only a leading block, so a short press after a long one may have ended
    // already. The presentation end cuts the recovery off where the run ends.
    if (!(t < holdEnd + recovery && t < press.outputPresentationEnd)) continue;
    double scale;
    if (t < press.outputDownTime + attack) {
      const double p = attack <= 0 ? 1.0 : std::clamp((t - press.outputDownTime) / attack, 0.0, 1.0);
      scale = 1 - (1 - floor) * easeOutCubic(p);
    } else if (t >= holdEnd) {
      const double q = recovery <= 0 ? 1.0 : std::clamp((t - holdEnd) / recovery, 0.0, 1.0);
      scale = floor + (1 - floor) * easeOutCubic(q);
    } else {
      scale = floor;
    }
    result = std::min(result, scale);  // overlapping presses: the deepest wins
  }
  return result;
}

std::vector<CursorClickEffectFramePlan::Ripple> CursorClickEffectTimeline::activeRipples(double t) const {
  std::vector<CursorClickEffectFramePlan::Ripple> visible;
  const double duration = style.rippleDuration;
  // Ripples share one duration, so sorting by down time also sorts them by end, and no prefix
  // maxima are needed here.
  const auto first = std::lower_bound(ripples.begin(), ripples.end(), t - duration,
                                      [](const ProjectedRipple& r, double time) { return r.outputDownTime < time; });
  for (auto it = first; it != ripples.end() && it->outputDownTime <= t; ++it) {
    const double e = t - it->outputDownTime;
    if (!(e >= 0 && e < duration && t < it->outputPresentationEnd)) continue;
    const double p = duration <= 0 ? 1.0 : std::clamp(e / duration, 0.0, 1.0);
    const double radius = style.rippleStartRadius + (style.rippleEndRadius - style.rippleStartRadius) * easeOutCubic(p);
    // Opacity holds for the first 40 % of the ripple, then falls ever faster: at `p` 0.7 `fade` is
    // 0.5 and the factor 0.875.
    const double fade = std::clamp((p - 0.4) / 0.6, 0.0, 1.0);
    const double opacity = style.rippleStartOpacity * (1 - fade * fade * fade);
    visible.push_back({it->sequence, it->captureLocalPoint, radius, opacity, style.rippleForegroundLineWidth,
                       style.rippleContrastLineWidth});
  }
  return visible;
}

}  // namespace qf

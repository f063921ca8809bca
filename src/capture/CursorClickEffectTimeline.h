#pragma once
// The clicks of a recording as press and ripple effects placed in output time (the edited video,
// after cuts and speed changes). Built whenever the pointer layer's render data is assembled
// (export, editor, preview) and asked per frame for the press scale and the visible ripples
// (`framePlan`). Every timeline carries diagnostics with a fingerprint of the whole plan, so two
// builds of one project (preview and export) can be compared by one string. Pure values.
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "model/CursorClickEffectsSettings.h"
#include "model/Geometry.h"
#include "model/RecordedPointerEvent.h"
#include "model/SegmentMapping.h"

namespace qf {

struct CursorClickPlanDiagnostics {
  enum class Source { exact, legacy, none };
  struct DropReasons {
    int64_t outsideCapture = 0;
    int64_t unmappedOrRemovedInterval = 0;
    int64_t orphanRelease = 0;
    int64_t nonFinite = 0;
    bool operator==(const DropReasons&) const = default;
  };

  Source source = Source::none;
  std::string styleVersion;  // "signatureV1", or "unsupported"
  bool isStyleSupported = true;
  bool isPressEnabled = false;
  bool isRippleEnabled = false;
  int64_t inputDowns = 0;
  int64_t plannedPresses = 0;
  int64_t plannedRipples = 0;
  int64_t mappingCount = 0;
  DropReasons drops;
  int64_t inferredReleases = 0;
  int64_t fallbackReleases = 0;
  std::string fingerprint;  // "fnv1a64:" and 16 lower-case hexadecimal digits
  bool operator==(const CursorClickPlanDiagnostics&) const = default;
};
std::string_view toString(CursorClickPlanDiagnostics::Source source);
std::optional<CursorClickPlanDiagnostics::Source> clickPlanSourceFromString(std::string_view text);

struct CursorClickEffectFramePlan {
  struct Ripple {
    uint64_t sequence = 0;
    Point captureLocalPoint;
    double radius = 0;
    double opacity = 0;
    double foregroundLineWidth = 0;
    double contrastLineWidth = 0;
    bool operator==(const Ripple&) const = default;
  };
  double pressScale = 1.0;  // never below the style's press floor
  std::vector<Ripple> ripples;
  static const CursorClickEffectFramePlan& identity();
  bool operator==(const CursorClickEffectFramePlan&) const = default;
};

class CursorClickEffectTimeline {
public:
  struct Style {
    double pressFloor = 0.94;
    double pressAttackDuration = 0.045;
    double minimumPressDwell = 0.12;
    double pressRecoveryDuration = 0.11;
    double corruptHoldFallback = 2.0;
    double rippleDuration = 0.3;
    double rippleStartRadius = 8;
    double rippleEndRadius = 27;
    double rippleStartOpacity = 0.85;
    double rippleForegroundLineWidth = 2;
    double rippleContrastLineWidth = 4;
    static const Style& signatureV1();
    bool operator==(const Style&) const = default;
  };
  struct ProjectedPress {
    uint64_t sequence = 0;
    double outputDownTime = 0;
    double outputReleaseTime = 0;
    double outputPresentationEnd = 0;
    bool operator==(const ProjectedPress&) const = default;
  };
  struct ProjectedRipple {
    uint64_t sequence = 0;
    double outputDownTime = 0;
    double outputPresentationEnd = 0;
    Point captureLocalPoint;
    bool operator==(const ProjectedRipple&) const = default;
  };
  struct ProjectedTime {
    double outputTime = 0;
    std::optional<size_t> presentationRunIndex;  // absent without segment mappings
    double presentationRunOutputEnd = std::numeric_limits<double>::max();
  };
  struct PresentationRuns {
    std::vector<SegmentMapping> mappings;  // empty for an absent or empty list
    std::vector<size_t> runIndexes;
    std::vector<double> runOutputEnds;
  };

  Style style = Style::signatureV1();
  bool isStyleSupported = true;
  std::vector<ProjectedPress> presses;
  std::vector<double> pressPrefixMaximumEndTimes;
  std::vector<ProjectedRipple> ripples;
  CursorClickPlanDiagnostics diagnostics;

  // `legacyClickTimestamps` are used only for `timingOnly` data; the caller filters them.
  static CursorClickEffectTimeline build(PointerEventCapability capability,
                                         const std::optional<std::vector<RecordedPointerEvent>>& pointerEvents,
                                         std::span<const double> legacyClickTimestamps,
                                         const std::optional<std::vector<SegmentMapping>>& segmentMappings,
                                         const CursorClickEffectsSettings& settings);
  // The neutral timeline (source "none", no mappings).
  static CursorClickEffectTimeline empty(const CursorClickEffectsSettings& settings);

  static PresentationRuns presentationRuns(const std::optional<std::vector<SegmentMapping>>& mappings);
  static std::optional<ProjectedTime> projectToOutputTime(double sourceTime, const PresentationRuns& runs);

  // Per frame: how the cursor and the ripples look at output time `t`.
  CursorClickEffectFramePlan framePlan(double t, bool pressEnabled, bool rippleEnabled) const;
  double pressScale(double t) const;
  std::vector<CursorClickEffectFramePlan::Ripple> activeRipples(double t) const;
};

}  // namespace qf

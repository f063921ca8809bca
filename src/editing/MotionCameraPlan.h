#pragma once
// The planned path of the virtual camera over a project, in output time: segments that move the
// camera from one pose (scale, focus, zoom progress, pointer following) to another, and the rest
// pose wherever no segment applies. `build` makes a plan from zoom regions, pointer samples and
// presses; `sample` evaluates it per frame (pure arithmetic, no allocation). Plans are values:
// callers rebuild on every input change and keep the old plan when the new one compares equal.
//
// Coordinates: capture points for positions, normalised capture coordinates (fractions of the
// capture's width and height) for focus points.
#include "looks/MotionSettings.h"
#include "model/CursorDataPackage.h"
#include "model/RecordedPointerEvent.h"
#include "model/SegmentMapping.h"
#include "model/SourceCropSettings.h"
#include "model/ZoomRegion.h"

#include <functional>
#include <optional>
#include <set>
#include <span>
#include <vector>

namespace qf {

// Smootherstep t³(6t² − 15t + 10) on t clamped to [0, 1].
double smootherstep(double t);

// A pane-follow path sampled every `interval` seconds (built by `PaneFollowCameraPlan::build`).
struct PaneFollowCameraPlan {
  struct PaneFrame {
    Size size;         // fractions of the source
    Point homeCenter;  // normalised
    Size margin;       // fractions of the window
  };

  std::vector<Point> centers;
  std::vector<bool> follows;
  double interval = 0;

  std::optional<Point> center(double time) const;
  bool operator==(const PaneFollowCameraPlan&) const = default;

  static constexpr double kInterval = 1.0 / 60.0;
  static constexpr std::size_t kMaximumSamples = 1'000'000;  // about 4.6 hours of output
  static std::optional<PaneFollowCameraPlan> build(MotionResponse response, double panSpeedFactor, double duration,
                                                   const std::function<std::optional<PaneFrame>(double)>& paneFrame,
                                                   const std::function<std::optional<Point>(double)>& pointer);
  static Point clampCenter(Point center, Size window);
  static Point clampCenterStoppingVelocity(Point center, Size window, Vector& velocity);
};

struct MotionCameraPlan {
  struct Target {
    double scale = 1;
    Point focus{0.5, 0.5};
    double progress = 0;
    bool followsCursor = false;
    bool operator==(const Target&) const = default;
  };

  struct Segment {
    double start = 0;
    double end = 0;
    Target from;
    Target to;
    bool linear = false;
    bool operator==(const Segment&) const = default;
  };

  struct AimEvent {
    double time = 0;
    Point point;
  };

  struct CursorAimEvent {
    double time = 0;
    std::optional<Point> point;
  };

  struct Clip {
    double start = 0;
    double end = 0;
    int epoch = 0;
    Uuid id;
    Target target;
    bool automatic = false;
    bool generated = false;
    std::vector<AimEvent> clicks;
    std::vector<CursorAimEvent> cursorSamples;
    int connectionGroup = 0;
    double edgeRevealFraction = 0;

    bool canFollowCursor() const;
    bool matches(const Uuid& regionId, int epoch, double end) const;
  };

  struct Sample {
    double scale = 1;
    Point focus{0.5, 0.5};
    Vector pan;
    double progress = 0;
    std::optional<Point> followWindowCenter;
    bool followsCursorWithinSafeZone = false;
    bool allowsBackgroundReveal = false;
    bool operator==(const Sample&) const = default;
  };

  struct Tuning {
    double zoomInDuration = 0.58;
    double zoomOutDuration = 0.7;
    double deadZoneFraction = 0.76;
    double panSpeedFactor = 1;
    double minimumHold = 0.6;
    double retargetTolerance = 0.015;
    double followResponse = 16;

    static Tuning make(MotionSpeed zoomInSpeed, MotionSpeed zoomOutSpeed, MotionSpeed panSpeed, MotionStyle style, MotionResponse response);
  };

  // One click offered to the planner that re-plans proposed clips, and what it proposes.
  struct PlannerCandidate {
    double timestamp = 0;
    std::optional<Rect> normalizedTargetRect;
    std::optional<Point> normalizedInteractionPoint;
  };
  struct PlannerDraft {
    double startTime = 0;
    double duration = 0;
    std::optional<Rect> normalizedTargetRect;
  };
  // The recorder's automatic zoom planner: candidates and a recording duration to drafts.
  using RegionPlanner = std::function<std::vector<PlannerDraft>(const std::vector<PlannerCandidate>&, double)>;

  std::vector<Segment> segments;
  Size captureSize;
  Rect visibleRect;
  Target rest;
  std::set<Uuid> activeRegionIDs;
  std::optional<PaneFollowCameraPlan> paneFollow;

  bool operator==(const MotionCameraPlan&) const = default;

  // --- evaluation ---
  Target target(double time) const;
  Sample makeSample(const Target& pose) const;
  Sample sample(double time) const;

  // --- clips and inputs ---
  static std::vector<Clip> resolveCursorFollow(std::vector<Clip> clips);
  static std::vector<Uuid> regionIDs(const std::vector<Clip>& clips);
  static void sortClips(std::vector<Clip>& clips);
  static void sortCursorAimEvents(std::vector<CursorAimEvent>& events);
  static void sortCursorSamples(std::vector<CursorDataPoint>& samples);
  static void sortPointerEvents(std::vector<RecordedPointerEvent>& events);
  static bool mappingsAreValid(std::span<const SegmentMapping> mappings);
  static bool rectContainsPoint(const Rect& rect, Point point);

  // --- framing of a clip ---
  static std::optional<Point> regionFocusPoint(const ZoomRegion& region, std::span<const CursorDataPoint> insideSamples,
                                               std::span<const RecordedPointerEvent> presses, const std::optional<SourceCropGeometry>& crop,
                                               double a, double b, Size captureSize, const Rect& frame);
  static Point framedFocus(Point aim, double scale, double deadZoneFraction, double edgeRevealFraction, const Rect& frame, Size captureSize);
  static std::optional<std::vector<Segment>> clickPanSegments(const Clip& clip, const Tuning& tuning, double holdStart, double holdEnd,
                                                              const Rect& frame, Size captureSize);
  static Target framingTarget(const Clip& clip, const Rect& frame, Size captureSize);
  static std::vector<Clip> splitGeneratedClip(const Clip& clip, const Tuning& tuning, const Rect& frame, Size captureSize,
                                              const RegionPlanner& planner);

  // --- following the pointer ---
  struct FollowResult {
    std::vector<Segment> segments;
    Vector velocity;
  };
  static std::optional<Point> cursorPoint(std::span<const CursorAimEvent> aims, double time);
  static FollowResult followHold(const std::vector<Segment>& segments, const Clip& clip, const Tuning& tuning, const Rect& frame, Size captureSize,
                                 Vector velocity);
  static FollowResult followBridge(const Target& pose, const Clip& clip, const Tuning& tuning, double targetScale, double start, double end,
                                   const Rect& frame, Size captureSize, Vector velocity);
  static std::vector<Segment> followZoomOut(const Target& pose, const Clip& clip, const Tuning& tuning, double start, double end, const Rect& frame,
                                            Size captureSize, double restScale, Point restFocus, Vector velocity);

  // --- building ---
  struct BuildInput {
    std::vector<ZoomRegion> zoomRegions;
    std::vector<SegmentMapping> segmentMappings;
    std::vector<CursorDataPoint> cursorEvents;
    std::optional<std::vector<RecordedPointerEvent>> pointerEvents;
    Size captureSize;
    std::optional<Rect> visibleContentRectInCapture;
    MotionStyle motionStyle = MotionStyle::steady;
    ZoomLevelUnits zoomLevelUnits = ZoomLevelUnits::area;
    std::optional<SourceCropGeometry> sourceCropGeometry;
    bool eventsInCaptureSpace = false;
    MotionSpeed zoomInSpeed = MotionSpeed::normal;
    MotionSpeed zoomOutSpeed = MotionSpeed::normal;
    MotionSpeed panSpeed = MotionSpeed::normal;
    MotionResponse cameraResponse = MotionResponse::balanced;
    CameraBehaviorMode cameraBehaviorMode = CameraBehaviorMode::smartFraming;
    std::function<bool(double)> edgeRevealAllowed;  // empty: always allowed
    RegionPlanner regionPlanner;                    // empty: proposed clips are never re-planned
  };
  static MotionCameraPlan build(const BuildInput& input);
};

// Pointer data that drives the camera, carried onto the visible source rectangle under a crop.
struct SourceCropMotionInputs {
  std::optional<SourceCropGeometry> geometry;
  std::vector<CursorDataPoint> cameraCursorEvents;
  std::vector<RecordedPointerEvent> cameraPointerEvents;

  static SourceCropMotionInputs make(std::vector<CursorDataPoint> cursorSamples, std::vector<RecordedPointerEvent> pointerEvents,
                                     const std::optional<SourceCropGeometry>& geometry);
  static std::vector<RecordedPointerEvent> pointerEventsForCamera(const std::optional<std::vector<RecordedPointerEvent>>& recorded,
                                                                  PointerEventCapability capability, std::vector<double> clickTimestamps,
                                                                  std::vector<CursorDataPoint> cursorSamples,
                                                                  const std::optional<SourceCropGeometry>& geometry);
  static bool isUsableUnderCrop(const CursorDataPoint& sample, const std::optional<SourceCropGeometry>& geometry);
  static std::optional<std::vector<RecordedPointerEvent>> pointerEventsInsideCrop(const std::optional<std::vector<RecordedPointerEvent>>& events,
                                                                                  PointerEventCapability capability,
                                                                                  const std::optional<SourceCropGeometry>& geometry);
};

}  // namespace qf

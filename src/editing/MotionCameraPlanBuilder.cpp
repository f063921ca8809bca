// Turns zoom regions, pointer samples, presses and segment mappings into a camera plan: clips cut
// along the mappings, zoom-in ramps, holds with click pans or pointer following, pans or bridges
// between neighbouring clips, and zoom-outs to rest.
#include "editing/MotionCameraGeometry.h"
#include "editing/MotionCameraPlan.h"
#include "model/VisibleContentGeometry.h"

#include <algorithm>
#include <cmath>

namespace qf {

namespace {

// Slack in seconds when testing whether two mappings meet; it is applied to their source times and
// their output times separately.
constexpr double kContinuityTolerance = 1e-6;
// Longest output-time gap, in seconds, across which two clips may still be joined without
// returning to rest.
constexpr double kConnectionGapSeconds = 0.35;
constexpr double kEdgeReveal = 0.08;
// A pan that moves at all takes at least this long, so a tiny reframing does not become a jerk.
constexpr double kMinimumPanSeconds = 0.3;
// Smootherstep easing peaks at 1.875 times its average rate (30/16 at the midpoint), so stretching
// the duration by this factor keeps the fastest moment of a pan at the configured speed.
constexpr double kPanDurationFactor = 1.875;

template <class T>
T pick(MotionSpeed speed, T slow, T normal, T fast) {
  return speed == MotionSpeed::slow ? slow : speed == MotionSpeed::normal ? normal : fast;
}

using motion::insideCrop;

bool finite(double value) { return std::isfinite(value); }

}  // namespace

// Zoom speeds pick durations, so fast gives the smaller number, while pan speed picks a rate, so
// fast gives the larger one. The result is filled by position, so the order of the values has to
// match the order of the fields in Tuning.
MotionCameraPlan::Tuning MotionCameraPlan::Tuning::make(MotionSpeed zoomInSpeed, MotionSpeed zoomOutSpeed, MotionSpeed panSpeed, MotionStyle style,
                                                        MotionResponse response) {
  // The numeric value of the style indexes the tables below, and the response is used the same
  // way, so reordering or extending either enum means changing the tables too.
  const int s = static_cast<int>(style);
  constexpr double deadZones[] = {0.76, 0.56, 0.36};
  constexpr double holds[] = {0.6, 0.4, 0.35};
  constexpr double responses[] = {22, 16, 11};
  return Tuning{pick(zoomInSpeed, 1.0, 0.58, 0.45), pick(zoomOutSpeed, 1.1, 0.7, 0.55), deadZones[s], pick(panSpeed, 0.65, 1.0, 1.3), holds[s], 0.015,
                responses[static_cast<int>(response)]};
}

// Regions, samples and presses arrive in source time; step 7 converts them to output time, and
// everything from the clips onward, including the finished segments, stays in output time.
// Positions are capture coordinates until framing turns them into fractions of the capture size.
MotionCameraPlan MotionCameraPlan::build(const BuildInput& in) {
  const Size capture = in.captureSize;
  const double W = capture.width, H = capture.height;
  const Rect bounds(0, 0, W, H);
  const auto& crop = in.sourceCropGeometry;

  // 1. Frame and early exit.
  Rect frame;
  // A source crop takes precedence over the visible content rect. Visible content that misses the
  // capture altogether gives an empty frame, which the check further down turns into a plan
  // without segments.
  if (crop) {
    frame = crop->cropRect;
  } else {
    const Rect visible = in.visibleContentRectInCapture.value_or(bounds);
    frame = visible.intersection(bounds).value_or(Rect(0, 0, 0, 0));
  }
  MotionCameraPlan plan;
  // Set before the checks so that even a plan returned early reports its geometry.
  plan.captureSize = capture;
  plan.visibleRect = frame;
  if (!(finite(W) && W > 0 && finite(H) && H > 0 && finite(frame.width()) && frame.width() > 0 && finite(frame.height()) && frame.height() > 0))
    return plan;

  // 2. Valid regions.
  std::vector<ZoomRegion> regions;
  // The end is tested as well because two finite numbers can add up to infinity. A level of
  // exactly 1 passes here and still counts towards the default mapping's length, but produces no
  // clip later.
  for (const auto& r : in.zoomRegions)
    if (finite(r.startTime) && r.startTime >= 0 && finite(r.duration) && r.duration > 0 && finite(r.startTime + r.duration) && finite(r.zoomLevel) &&
        r.zoomLevel >= 1.0)
      regions.push_back(r);

  // 3. Mappings and the rest pose.
  std::vector<SegmentMapping> mappings = in.segmentMappings;
  // Without mappings the recording is taken as uncut: one identity mapping at speed 1, running
  // from 0 to the end of the last region.
  if (mappings.empty()) {
    double last = 0;
    for (const auto& r : regions) last = std::max(last, r.startTime + r.duration);
    if (!regions.empty() && last > 0) mappings.push_back(SegmentMapping{0, 0, last, last, 1});
  }
  // The rest pose centres the frame, not the capture, but is written as a fraction of the capture
  // like every other focus in the plan.
  const Point restFocus{frame.midX() / W, frame.midY() / H};
  const Target rest{1.0, restFocus, 0, false};
  plan.rest = rest;
  // With unusable mappings the plan still carries its rest pose, so a caller sees a still camera.
  if (!mappingsAreValid(mappings)) return plan;

  // 4. Samples, with their inside flags recomputed.
  std::vector<CursorDataPoint> samples;
  for (const auto& sample : in.cursorEvents) {
    if (!finite(sample.timestamp)) continue;
    bool inside;
    // An explicit false is final. A missing flag with a negative coordinate also means outside.
    // Otherwise, even with an explicit true, the raw position must be finite and within the
    // capture. This has to be decided before the scaling below changes the coordinates.
    if (sample.isInsideCaptureRegion == false) inside = false;
    else if (!sample.isInsideCaptureRegion && (sample.x < 0 || sample.y < 0)) inside = false;
    else inside = finite(sample.x) && finite(sample.y) && 0 <= sample.x && sample.x <= W && 0 <= sample.y && sample.y <= H;
    CursorDataPoint copy = sample;
    if (!in.eventsInCaptureSpace) {
      const Point mapped = scalePointIntoVisibleContent(frame, {sample.x, sample.y}, W, H);
      copy.x = mapped.x;
      copy.y = mapped.y;
    }
    copy.isInsideCaptureRegion = inside;
    samples.push_back(std::move(copy));
  }
  // Outside samples stay in this list, because losing the pointer matters to the clips; the list
  // built next keeps just the usable positions, in the same time order, for choosing a region's
  // focus.
  sortCursorSamples(samples);
  std::vector<CursorDataPoint> insideSamples;
  for (const auto& s : samples)
    if (*s.isInsideCaptureRegion && rectContainsPoint(bounds, {s.x, s.y})) insideSamples.push_back(s);

  // 5. Left-button presses inside the capture.
  std::vector<RecordedPointerEvent> presses;
  if (in.pointerEvents) {
    for (const auto& event : *in.pointerEvents) {
      const Point p = event.locationInCapture;
      // The bounds test uses the raw location, before it is scaled into the visible content.
      if (!finite(event.timestamp) || event.phase != RecordedPointerEventPhase::down || event.buttonNumber != 0 || !event.isInsideCaptureRegion ||
          !rectContainsPoint(bounds, p))
        continue;
      RecordedPointerEvent copy = event;
      if (!in.eventsInCaptureSpace) copy.locationInCapture = scalePointIntoVisibleContent(frame, p, W, H);
      presses.push_back(copy);
    }
  }
  sortPointerEvents(presses);

  // 6. Tuning.
  const Tuning tuning = Tuning::make(in.zoomInSpeed, in.zoomOutSpeed, in.panSpeed, in.motionStyle, in.cameraResponse);

  // 7. Clips, mapping by mapping.
  std::vector<Clip> clips;
  // Counts breaks in the timeline. Clips from different epochs are never connected, so the camera
  // does not pan across a cut.
  int epoch = 0;
  for (std::size_t m = 0; m < mappings.size(); ++m) {
    const auto& mapping = mappings[m];
    if (m > 0) {
      // Both clocks must carry on. With mappings 0–4 to 0–4 and then 5–10 to 4–9, the output is
      // seamless but the source jumps from 4 to 5, so a new epoch starts.
      const auto& p = mappings[m - 1];
      const bool continues = std::abs(mapping.sourceStartTime - (p.sourceStartTime + p.sourceDuration)) <= kContinuityTolerance &&
                             std::abs(mapping.outputStartTime - (p.outputStartTime + p.outputDuration)) <= kContinuityTolerance;
      if (!continues) ++epoch;
    }
    const double s0 = mapping.sourceStartTime, s1 = s0 + mapping.sourceDuration, o0 = mapping.outputStartTime;
    const double speed = static_cast<double>(mapping.playbackSpeed);
    // Source to output time. For a mapping from source 6 to output 5 at speed 2, source time 8
    // becomes 5 + 2 / 2 = 6.
    auto out = [&](double t) { return o0 + (t - s0) / speed; };
    for (const auto& region : regions) {
      if (region.zoomLevel <= 1.0) continue;
      // The part of the region inside this mapping. Ranges are half-open here and for the events
      // below, so an event exactly on a shared boundary belongs to the later piece alone.
      const double a = std::max(region.startTime, s0), b = std::min(s1, region.startTime + region.duration);
      if (!(a < b)) continue;
      std::vector<AimEvent> pieceClicks;
      for (const auto& press : presses)
        if (a <= press.timestamp && press.timestamp < b && insideCrop(crop, press.locationInCapture))
          pieceClicks.push_back({out(press.timestamp), press.locationInCapture});
      std::vector<CursorAimEvent> pieceAims;
      // Unusable samples are kept without a point instead of being skipped; otherwise a pointer
      // lookup would interpolate straight across the time the pointer was away.
      for (const auto& s : samples) {
        if (!(a <= s.timestamp && s.timestamp < b)) continue;
        const Point p{s.x, s.y};
        const bool usable = *s.isInsideCaptureRegion && rectContainsPoint(bounds, p) && insideCrop(crop, p);
        pieceAims.push_back({out(s.timestamp), usable ? std::optional(p) : std::nullopt});
      }
      // A region that runs on over a seamless mapping boundary extends its existing clip. Scale,
      // focus and the provisional follow flag stay as the first piece set them; only the end,
      // clicks and samples grow. This comes before the focus lookup, so a continuing piece needs
      // no aim of its own.
      auto continued = std::find_if(clips.rbegin(), clips.rend(), [&](const Clip& c) { return c.matches(region.id, epoch, out(a)); });
      if (continued != clips.rend()) {
        continued->end = out(b);
        continued->epoch = epoch;
        continued->clicks.insert(continued->clicks.end(), pieceClicks.begin(), pieceClicks.end());
        continued->cursorSamples.insert(continued->cursorSamples.end(), pieceAims.begin(), pieceAims.end());
        continued->connectionGroup = 0;
        continue;
      }
      const auto aim = regionFocusPoint(region, insideSamples, presses, crop, a, b, capture, frame);
      if (!aim) continue;
      // An area level counts magnified area, so its root is the linear scale: level 4 becomes
      // scale 2.
      const double scale = in.zoomLevelUnits == ZoomLevelUnits::linear ? region.zoomLevel : std::sqrt(region.zoomLevel);
      const bool automatic = region.type == ZoomType::auto_;
      // Asked at the middle of the piece, in source time. Without a callback the reveal is
      // allowed.
      const bool revealAllowed = !in.edgeRevealAllowed || in.edgeRevealAllowed((a + b) / 2);
      const double edgeReveal =
          scale > 1.0 && automatic && in.cameraBehaviorMode == CameraBehaviorMode::smartFraming && revealAllowed ? kEdgeReveal : 0;
      // A first guess from this piece alone; resolveCursorFollow settles it after splitting.
      const bool provisionalFollow =
          scale > 1.0 && automatic && std::any_of(pieceAims.begin(), pieceAims.end(), [](const CursorAimEvent& e) { return e.point.has_value(); });
      // Automatic regions may leave the aim off centre within the dead zone; for others a zero
      // dead zone centres the aim as far as the frame permits.
      const Point focus = framedFocus(*aim, scale, automatic ? tuning.deadZoneFraction : 0, edgeReveal, frame, capture);
      Clip clip;
      clip.start = out(a);
      clip.end = out(b);
      clip.epoch = epoch;
      clip.id = region.id;
      clip.target = {scale, focus, 1.0, provisionalFollow};
      clip.automatic = automatic;
      // Generated clips get full-length ramps and are dropped when too short; clips from manual
      // regions are kept at whatever positive length they have.
      clip.generated = automatic && region.origin != ZoomOrigin::manual;
      clip.clicks = std::move(pieceClicks);
      clip.cursorSamples = std::move(pieceAims);
      clip.edgeRevealFraction = edgeReveal;
      clips.push_back(std::move(clip));
    }
  }

  // 8–10. Order, re-plan proposed clips, decide which follow the pointer.
  sortClips(clips);
  // Splitting comes before the follow decision, so that decision is made on the final pieces and
  // not on the clip they came from.
  std::vector<Clip> split;
  for (const auto& clip : clips) {
    auto pieces = splitGeneratedClip(clip, tuning, frame, capture, in.regionPlanner);
    split.insert(split.end(), std::make_move_iterator(pieces.begin()), std::make_move_iterator(pieces.end()));
  }
  clips = resolveCursorFollow(std::move(split));

  // 11. Trimming and connection groups.
  std::vector<Clip> kept;
  int breaks = 0;
  for (auto& clip : clips) {
    // Relies on the clips being sorted: each start is pushed to the end of the last kept clip, so
    // kept clips never overlap.
    if (!kept.empty() && kept.back().end > clip.start) clip.start = kept.back().end;
    // Measured after the trimming. With both zooms at normal speed and a hold of 0.4, a generated
    // clip needs 0.58 + 0.7 + 0.4 = 1.68 seconds. Dropping one starts a new connection group, so
    // its neighbours are not joined across it.
    if (clip.generated && clip.end - clip.start < tuning.zoomInDuration + tuning.zoomOutDuration + tuning.minimumHold) {
      ++breaks;
    } else if (clip.start < clip.end) {
      clip.connectionGroup = breaks;
      kept.push_back(std::move(clip));
    } else if (!clip.clicks.empty()) {
      ++breaks;
    }
  }

  // 12.
  for (const auto& id : regionIDs(kept)) plan.activeRegionIDs.insert(id);

  // 13. Segments.
  std::vector<Segment>& result = plan.segments;
  // State carried from one clip to the next. The pointer refers into `kept`, which must not change
  // during this loop.
  const Clip* previous = nullptr;
  Target previousExit;
  double previousHoldEnd = 0;
  Vector previousVelocity{0, 0};
  // Index of the first segment of the previous clip's zoom-out. Joining to that clip means cutting
  // the list back to here before adding anything.
  std::size_t zoomOutMark = 0;
  auto append = [&](const std::vector<Segment>& segments) { result.insert(result.end(), segments.begin(), segments.end()); };
  for (const auto& clip : kept) {
    const double length = clip.end - clip.start;
    // Limiting each ramp to 40% leaves at least a fifth of the clip for the hold: one second at
    // normal speed gives 0.4 in, 0.2 held and 0.4 out. Generated clips have already passed the
    // length check, so their full ramps fit.
    const double rampIn = clip.generated ? tuning.zoomInDuration : std::min(0.4 * length, tuning.zoomInDuration);
    const double rampOut = clip.generated ? tuning.zoomOutDuration : std::min(0.4 * length, tuning.zoomOutDuration);
    const double hs = clip.start + rampIn, he = clip.end - rampOut;

    // When the click pans do not fit, the hold falls back to one still framing.
    const auto pans = clickPanSegments(clip, tuning, hs, he, frame, capture);
    Target entry = pans ? pans->front().from : framingTarget(clip, frame, capture);
    const bool follows = clip.target.followsCursor;
    std::vector<Segment> middleInput;
    if (follows) {
      entry = {clip.target.scale, clip.target.focus, clip.target.progress, true};
      // Enter aimed at where the pointer will be when the hold begins; if it is unknown then, the
      // clip's own focus stands.
      if (auto pointer = cursorPoint(clip.cursorSamples, hs))
        entry.focus = framedFocus(*pointer, entry.scale, tuning.deadZoneFraction, clip.edgeRevealFraction, frame, capture);
      middleInput = {{hs, he, entry, entry, false}};
    } else {
      entry.followsCursor = false;
      middleInput = pans ? *pans : std::vector<Segment>{{hs, he, entry, entry, false}};
    }
    FollowResult middle = follows ? followHold(middleInput, clip, tuning, frame, capture, {0, 0}) : FollowResult{middleInput, {0, 0}};
    Target exit = middle.segments.empty() ? entry : middle.segments.back().to;

    // Connecting needs the same epoch, the same group and a short enough gap. It only permits a
    // join; a pan that does not fit still falls back to a zoom-in.
    const bool connected = previous && previous->epoch == clip.epoch && previous->connectionGroup == clip.connectionGroup &&
                           clip.start <= previous->end + kConnectionGapSeconds;
    bool zoomIn = !connected;
    if (connected && previousExit.followsCursor && follows) {
      // Both clips follow the pointer, so the previous zoom-out is replaced by following all the
      // way from its hold end to this hold start.
      result.resize(zoomOutMark);
      Clip bridging;
      bridging.start = previousHoldEnd;
      bridging.end = hs;
      bridging.epoch = previous->epoch;
      bridging.id = clip.id;
      bridging.target = previousExit;
      bridging.automatic = true;
      bridging.generated = clip.generated;
      bridging.clicks = previous->clicks;
      bridging.clicks.insert(bridging.clicks.end(), clip.clicks.begin(), clip.clicks.end());
      bridging.cursorSamples = previous->cursorSamples;
      bridging.cursorSamples.insert(bridging.cursorSamples.end(), clip.cursorSamples.begin(), clip.cursorSamples.end());
      sortCursorAimEvents(bridging.cursorSamples);
      bridging.edgeRevealFraction = std::max(previous->edgeRevealFraction, clip.edgeRevealFraction);
      auto bridge = followBridge(previousExit, bridging, tuning, entry.scale, previousHoldEnd, hs, frame, capture, previousVelocity);
      append(bridge.segments);
      const Target joined = bridge.segments.empty() ? previousExit : bridge.segments.back().to;
      // The hold computed earlier began at rest in the entry pose. It is redone from the pose and
      // velocity the bridge ends with, otherwise the camera would jump or stall at the seam.
      middle = followHold({{hs, he, joined, joined, false}}, clip, tuning, frame, capture, bridge.velocity);
      exit = middle.segments.empty() ? joined : middle.segments.back().to;
      append(middle.segments);
    } else if (connected) {
      const Target& from = previousExit;
      // Focus values are fractions of the capture; this rescales them to frame widths and heights,
      // so pan speed does not depend on how much of the capture is visible.
      const double d = std::hypot(W * (entry.focus.x - from.focus.x) / frame.width(), H * (entry.focus.y - from.focus.y) / frame.height());
      // Scale change plus travel in zoomed windows. A shift of 0.3 frame widths at scale 2 with
      // speed factor 1 takes 2 * 0.3 * 1.875 = 1.125 seconds.
      double duration = (std::abs(entry.scale - from.scale) + std::max(entry.scale, from.scale) * d) / tuning.panSpeedFactor * kPanDurationFactor;
      double earliest = previousHoldEnd;
      // The camera stays until the previous clip's last click, even one that falls after its hold.
      // Clicks from before its trimmed start do not count.
      for (auto it = previous->clicks.rbegin(); it != previous->clicks.rend(); ++it)
        if (it->time >= previous->start) {
          earliest = std::max(earliest, it->time);
          break;
        }
      double firstClick = hs;
      // The pan must have arrived by this clip's first click, which may come before the hold
      // starts.
      for (const auto& c : clip.clicks)
        if (c.time >= clip.start) {
          firstClick = c.time;
          break;
        }
      const double latest = std::min(firstClick, hs);
      double needed;
      // Identical poses need no time at all, so they always join when the window is not negative.
      if (duration <= 0) duration = needed = 0;
      else if (duration < kMinimumPanSeconds) duration = needed = kMinimumPanSeconds;
      else needed = duration;
      // Checked before the list is cut, so that a failed fit leaves the previous zoom-out in
      // place.
      if (latest - earliest >= needed) {
        result.resize(zoomOutMark);
        // The pan is placed as late as possible. Still segments fill the time before it and, when
        // an early click ended it, the time up to the hold, so no gap lets the camera fall back to
        // rest.
        const double panStart = latest - duration;
        if (previousHoldEnd < panStart) result.push_back({previousHoldEnd, panStart, from, from, false});
        result.push_back({panStart, latest, from, entry, false});
        if (firstClick < hs) result.push_back({firstClick, hs, entry, entry, false});
        append(middle.segments);
      } else {
        zoomIn = true;
      }
    }
    if (zoomIn) {
      result.push_back({clip.start, hs, rest, entry, false});
      append(middle.segments);
    }

    // Must be taken after this clip's hold and before its zoom-out is appended.
    zoomOutMark = result.size();
    if (exit.followsCursor) {
      append(followZoomOut(exit, clip, tuning, he, clip.end, frame, capture, 1.0, restFocus, middle.velocity));
      previousVelocity = middle.velocity;
    } else {
      result.push_back({he, clip.end, exit, rest, false});
      previousVelocity = {0, 0};
    }
    previous = &clip;
    previousExit = exit;
    previousHoldEnd = he;
  }
  return plan;
}

}  // namespace qf

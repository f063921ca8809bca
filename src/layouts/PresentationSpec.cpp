/*
 * Checks, derives and stores the presentation of a section. decode builds a spec from JSON and
 * fails on a missing required key, but leaves numeric ranges to isValid, so a decoded spec may
 * still be out of range. to_json writes the same keys, leaving out the two optional switches when
 * they are absent. The remaining functions work out the aspect ratio, the presenter's focal point
 * and the starting presentation from the values they are given.
 */
#include "layouts/PresentationSpec.h"

#include <algorithm>
#include <cmath>

namespace qf {
namespace {

bool inUnitRange(double value) { return std::isfinite(value) && value >= 0 && value <= 1; }

// Focal points are stored as {"x", "y"} objects, not the model's [x, y] arrays.
Json pointJson(Point point) { return Json{{"x", point.x}, {"y", point.y}}; }

// Reports a missing point and a malformed one under the owner's key. fail must not return, because
// value and point are dereferenced straight after it.
Point readUnitPoint(const JsonObjectReader& owner, std::string_view key) {
  const Json* value = owner.find(key);
  if (!value) owner.fail(key, {DecodingError::Kind::keyNotFound, {}, "No value associated with key \"" + std::string(key) + "\"."});
  auto point = decodeObject(*value, [](const JsonObjectReader& r) {
    return Point{r.required<double>("x"), r.required<double>("y")};
  });
  if (!point) owner.fail(key, point.error());
  return *point;
}

}  // namespace

double aspect(LayoutRatioID ratio, Size sourceCanvasSize) {
  switch (ratio) {
    // A 1920 by 1080 canvas gives about 1.78; a height of 0 is divided as 1, so the result stays
    // finite for a finite width.
    case LayoutRatioID::automatic: return sourceCanvasSize.width / std::max(sourceCanvasSize.height, 1.0);
    case LayoutRatioID::widescreen16x9: return 16.0 / 9.0;
    case LayoutRatioID::vertical9x16: return 9.0 / 16.0;
    case LayoutRatioID::square1x1: return 1.0;
    case LayoutRatioID::portrait2x3: return 2.0 / 3.0;
    case LayoutRatioID::landscape3x2: return 3.0 / 2.0;
    case LayoutRatioID::classic4x3: return 4.0 / 3.0;
    case LayoutRatioID::portrait4x5: return 4.0 / 5.0;
  }
  // Reached only by a value outside the enumerators, since the switch returns for each of them.
  return 16.0 / 9.0;
}

bool PresentationSpec::isValid() const {
  for (double value : {screenFocalPoint.x, screenFocalPoint.y, presenterFocalPoint.x, presenterFocalPoint.y})
    if (!inUnitRange(value)) return false;
  if (!std::isfinite(screenScale) || !std::isfinite(presenterScale) || !std::isfinite(splitFraction)) return false;
  if (!(screenScale >= 1) || !(presenterScale >= 1)) return false;
  // Both ends are allowed: 0.1 and 0.9 pass, 0.05 fails.
  if (!(splitFraction >= 0.1) || !(splitFraction <= 0.9)) return false;
  const auto& camera = cameraSettings;
  if (!inUnitRange(camera.paddingPercent) || !inUnitRange(camera.roundnessPercent)) return false;
  // Unlike padding and roundness, a size of 0 is refused.
  if (!std::isfinite(camera.sizePercent) || !(camera.sizePercent > 0) || !(camera.sizePercent <= 1)) return false;
  return true;
}

// An exact 0.5, 0.5 is taken as the untouched default and becomes 0.5, 0.35 when a visible camera
// fills a split pane. A point such as 0.5, 0.51 is returned as stored.
Point PresentationSpec::effectivePresenterFocalPoint() const {
  if (!isCameraHidden() && mode == LayoutMode::split && presenterFraming == LayoutFraming::fill &&
      presenterFocalPoint.x == 0.5 && presenterFocalPoint.y == 0.5)
    return {0.5, 0.35};
  return presenterFocalPoint;
}

// The camera settings are copied even when the mode is screen, so switching the mode later finds
// the project's style in place.
PresentationSpec PresentationSpec::defaultFromSettings(const CameraSettings& projectCameraSettings, bool hasCameraTrack) {
  PresentationSpec spec;
  spec.cameraSettings = projectCameraSettings;
  spec.mode = projectCameraSettings.isEnabled && hasCameraTrack ? LayoutMode::floating : LayoutMode::screen;
  return spec;
}

void to_json(Json& json, const PresentationSpec& p) {
  json = {
      {"mode", toString(p.mode)},
      {"screenFraming", toString(p.screenFraming)},
      {"presenterFraming", toString(p.presenterFraming)},
      {"screenFocalPoint", pointJson(p.screenFocalPoint)},
      {"presenterFocalPoint", pointJson(p.presenterFocalPoint)},
      {"screenScale", p.screenScale},
      {"presenterScale", p.presenterScale},
      {"cameraSettings", p.cameraSettings},
      {"splitAxis", toString(p.splitAxis)},
      {"splitOrder", toString(p.splitOrder)},
      {"splitFraction", p.splitFraction},
      {"keepCursorClear", p.keepCursorClear},
      {"shrinkDuringZoom", p.shrinkDuringZoom},
      {"giveScreenRoomDuringZoom", p.giveScreenRoomDuringZoom},
      {"transition", toString(p.transition)},
  };
  // Writing false for an absent switch would make a spec unequal to itself after a round trip.
  if (p.cameraHidden) json["cameraHidden"] = *p.cameraHidden;
  if (p.cameraStyleFollowsDefault) json["cameraStyleFollowsDefault"] = *p.cameraStyleFollowsDefault;
}

Decoded<PresentationSpec> PresentationSpec::decode(const Json& json) {
  return decodeObject(json, [](const JsonObjectReader& r) {
    PresentationSpec p;
    p.mode = r.required<LayoutMode>("mode");
    p.cameraHidden = r.optional<bool>("cameraHidden");
    p.screenFraming = r.required<LayoutFraming>("screenFraming");
    p.presenterFraming = r.required<LayoutFraming>("presenterFraming");
    p.screenFocalPoint = readUnitPoint(r, "screenFocalPoint");
    p.presenterFocalPoint = readUnitPoint(r, "presenterFocalPoint");
    p.screenScale = r.required<double>("screenScale");
    p.presenterScale = r.required<double>("presenterScale");
    p.cameraSettings = r.required<CameraSettings>("cameraSettings");
    p.cameraStyleFollowsDefault = r.optional<bool>("cameraStyleFollowsDefault");
    p.splitAxis = r.required<LayoutSplitAxis>("splitAxis");
    p.splitOrder = r.required<LayoutSplitOrder>("splitOrder");
    p.splitFraction = r.required<double>("splitFraction");
    p.keepCursorClear = r.required<bool>("keepCursorClear");
    p.shrinkDuringZoom = r.required<bool>("shrinkDuringZoom");
    p.giveScreenRoomDuringZoom = r.required<bool>("giveScreenRoomDuringZoom");
    p.transition = r.required<LayoutTransition>("transition");
    return p;
  });
}

}  // namespace qf

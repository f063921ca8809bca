/*
 * Reads, writes and hashes the zoom regions and clicks of a recording. Decoding takes the fields
 * from a JSON object first and then checks what no single field shows, such as whether start and
 * duration add up to a finite end. Writing leaves out absent optional values, so they read back as
 * absent. The hash follows the equality declared with the type, so a new field has to be
 * considered in decoding, writing and hashing alike.
 */
#include "model/ZoomRegion.h"

#include "model/DecodingLimits.h"

#include <cmath>
#include <functional>

namespace qf {

std::string_view descriptionText(FollowStyle style) {
  switch (style) {
    case FollowStyle::tight: return "Fast & responsive. The camera moves quickly to keep the cursor centered.";
    case FollowStyle::balanced: return "Smooth & natural. A balanced follow speed suitable for most recordings.";
    case FollowStyle::loose: return "Slow & cinematic. The camera follows the cursor with a gentle, delayed motion.";
  }
  // Reached only for a value that is none of the enumerators; the caller then gets an empty text.
  return {};
}

ZoomRegion ZoomRegion::make(double startTime, double duration, double zoomLevel, ZoomType type, std::optional<ZoomOrigin> origin,
                            FollowStyle followStyle, std::optional<Rect> normalizedTargetRect) {
  // The values are matched to the fields by position, so this list has to keep the order in which
  // the struct declares them. Nothing is checked here; the range checks belong to decode.
  return {Uuid::random(), startTime, duration, zoomLevel, type, origin, followStyle, normalizedTargetRect};
}

std::string_view ZoomRegion::displayName() const { return type == ZoomType::auto_ ? "Auto Zoom" : "Manual Zoom"; }

Decoded<ZoomRegion> ZoomRegion::decode(const Json& json) {
  return decodeObject(json, [](const JsonObjectReader& reader) {
    ZoomRegion region{reader.required<Uuid>("id"),
                      reader.requiredFinite("startTime"),
                      reader.requiredFinite("duration"),
                      requiredWithin(reader, "zoomLevel", 0, kMaxStoredZoomLevel),
                      reader.required<ZoomType>("type"),
                      reader.optional<ZoomOrigin>("origin"),
                      reader.required<FollowStyle>("followStyle"),
                      reader.optional<Rect>("normalizedTargetRect")};
    // Two finite numbers can still add up to infinity: 1.79e308 plus 1.79e308 overflows a double.
    // The error is put on "duration", although either number may be the large one.
    if (!std::isfinite(region.startTime + region.duration))
      reader.fail("duration", DecodingError::dataCorrupted("The region's end must be a finite number."));
    // Zero passes, so an empty region can be read.
    if (region.duration < 0) reader.fail("duration", DecodingError::dataCorrupted("The region's duration must not be negative."));
    if (const auto& rect = region.normalizedTargetRect) {
      // Origin and size share one bound on their magnitude, so negative values close to the frame
      // are accepted. The comparison is negated so that NaN, which fails every comparison, is
      // refused as well.
      for (double value : {rect->origin.x, rect->origin.y, rect->size.width, rect->size.height})
        if (!(std::fabs(value) <= kMaxStoredNormalizedMagnitude))
          reader.fail("normalizedTargetRect", DecodingError::dataCorrupted("The region's target must lie near the capture."));
    }
    return region;
  });
}

void to_json(Json& json, const ZoomRegion& region) {
  json = Json{{"id", region.id.toString()},
              {"startTime", region.startTime},
              {"duration", region.duration},
              {"zoomLevel", region.zoomLevel},
              {"type", toString(region.type)},
              {"followStyle", toString(region.followStyle)}};
  // The key is left out rather than written as null, which keeps "no origin" apart from both of
  // its named values.
  if (region.origin) json["origin"] = toString(*region.origin);
  if (region.normalizedTargetRect) json["normalizedTargetRect"] = *region.normalizedTargetRect;
}

Decoded<ClickEvent> ClickEvent::decode(const Json& json) {
  return decodeObject(json, [](const JsonObjectReader& reader) {
    return ClickEvent{reader.required<double>("timestamp"), reader.required<Point>("location"), reader.optional<Point>("locationInCapture"),
                      reader.optional<bool>("isInsideCaptureRegion")};
  });
}

void to_json(Json& json, const ClickEvent& click) {
  json = Json{{"timestamp", click.timestamp}, {"location", click.location}};
  if (click.locationInCapture) json["locationInCapture"] = *click.locationInCapture;
  // The test is for presence, not for the value: a known false is written, and only an unknown
  // answer leaves the key out.
  if (click.isInsideCaptureRegion) json["isInsideCaptureRegion"] = *click.isInsideCaptureRegion;
}

}  // namespace qf

std::size_t std::hash<qf::ZoomRegion>::operator()(const qf::ZoomRegion& region) const noexcept {
  auto mix = [](std::size_t seed, std::size_t value) { return seed ^ (value + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2)); };
  // Adding 0.0 folds -0.0 into 0.0, as the two compare equal and must hash alike.
  auto hashDouble = [](double value) { return std::hash<double>{}(value + 0.0); };
  // Mixed in where an optional is empty, so that absence also moves the seed on.
  constexpr std::size_t kAbsent = 0x5bd1e995u;
  std::size_t seed = std::hash<qf::Uuid>{}(region.id);
  seed = mix(seed, hashDouble(region.startTime));
  seed = mix(seed, hashDouble(region.duration));
  seed = mix(seed, hashDouble(region.zoomLevel));
  seed = mix(seed, std::hash<std::string_view>{}(qf::toString(region.type)));
  seed = mix(seed, region.origin ? mix(1, std::hash<std::string_view>{}(qf::toString(*region.origin))) : kAbsent);
  seed = mix(seed, std::hash<std::string_view>{}(qf::toString(region.followStyle)));
  if (region.normalizedTargetRect) {
    // Rectangles compare in standardised form, so they must be hashed in it too: origin 0.2, 0.2
    // with size -0.1, -0.1 is the same area as origin 0.1, 0.1 with size 0.1, 0.1.
    const auto rect = region.normalizedTargetRect->standardized();
    seed = mix(seed, 1);
    for (double value : {rect.origin.x, rect.origin.y, rect.size.width, rect.size.height}) seed = mix(seed, hashDouble(value));
  } else {
    seed = mix(seed, kAbsent);
  }
  return seed;
}

/*
 * Creates, reads, writes and hashes timeline segments. `make` and `decode` share one rule for the
 * playback speed, while `decode` also checks the time range, since stored numbers can be
 * individually valid and still give an unusable length. The hash covers the same fields as the
 * defaulted equality.
 */
#include "model/VideoSegment.h"

#include <cmath>

namespace qf {

// `isnormal` already rejects zero, subnormals, infinities and NaN, so the comparison is there to
// reject negative speeds.
bool VideoSegment::isValidPlaybackSpeed(float speed) { return std::isnormal(speed) && speed > 0; }

std::expected<VideoSegment, SegmentError> VideoSegment::make(Uuid id, double sourceStartTime, double sourceEndTime, bool isEnabled,
                                                             float playbackSpeed) {
  // The speed is the only thing that can fail here; the times are stored as given.
  if (!isValidPlaybackSpeed(playbackSpeed)) return std::unexpected(SegmentError::invalidPlaybackSpeed);
  return VideoSegment{id, sourceStartTime, sourceEndTime, isEnabled, playbackSpeed};
}

Decoded<VideoSegment> VideoSegment::decode(const Json& json) {
  return decodeObject(json, [](const JsonObjectReader& reader) {
    VideoSegment segment{reader.required<Uuid>("id"), reader.requiredFinite("sourceStartTime"), reader.requiredFinite("sourceEndTime"),
                         reader.required<bool>("isEnabled"), reader.required<float>("playbackSpeed")};
    // The speed is checked before it serves as a divisor below. For the length, -1e308 to 1e308
    // spans 2e308, which overflows a double, and 1e300 seconds at speed 1e-30 overflows only after
    // the division.
    if (!isValidPlaybackSpeed(segment.playbackSpeed))
      reader.fail("playbackSpeed", DecodingError::dataCorrupted("Playback speed must be a finite number above zero."));
    // Finite ends can still be so far apart that the length, or the time it plays for, overflows.
    if (!std::isfinite(segment.sourceDuration()) || !std::isfinite(segment.sourceDuration() / segment.playbackSpeed))
      reader.fail("sourceEndTime", DecodingError::dataCorrupted("The segment's length must be a finite number."));
    // Equal start and end times pass, giving a segment of zero length.
    if (segment.sourceDuration() < 0) reader.fail("sourceEndTime", DecodingError::dataCorrupted("The segment must not end before it starts."));
    return segment;
  });
}

void to_json(Json& json, const VideoSegment& segment) {
  json = Json{{"id", segment.id.toString()},
              {"sourceStartTime", segment.sourceStartTime},
              {"sourceEndTime", segment.sourceEndTime},
              {"isEnabled", segment.isEnabled},
              {"playbackSpeed", jsonFloat(segment.playbackSpeed)}};
}

}  // namespace qf

std::size_t std::hash<qf::VideoSegment>::operator()(const qf::VideoSegment& segment) const noexcept {
  // +0.0 turns both zeros into one value so that equal segments hash alike.
  auto mix = [](std::size_t seed, std::size_t value) { return seed ^ (value + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2)); };
  // Each step mixes in the seed so far, so the order of fields matters and swapped start and end
  // times normally hash differently. A field left out of equality must stay out of here too, or
  // equal segments could hash apart.
  std::size_t seed = std::hash<qf::Uuid>{}(segment.id);
  seed = mix(seed, std::hash<double>{}(segment.sourceStartTime + 0.0));
  seed = mix(seed, std::hash<double>{}(segment.sourceEndTime + 0.0));
  seed = mix(seed, std::hash<bool>{}(segment.isEnabled));
  seed = mix(seed, std::hash<float>{}(segment.playbackSpeed + 0.0f));
  return seed;
}

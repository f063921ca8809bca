#pragma once
// One piece of the source recording on the project's timeline. Deleting a segment only clears
// `isEnabled`, so it can be restored; a split replaces a segment by two new ones, so only the
// enabled flag and the speed ever change in place.
#include "model/JsonCoding.h"
#include "platform/system/Uuid.h"

#include <cstddef>
#include <expected>

namespace qf {

enum class SegmentError { invalidPlaybackSpeed };

struct VideoSegment {
  Uuid id;
  double sourceStartTime = 0;
  double sourceEndTime = 0;
  bool isEnabled = true;
  float playbackSpeed = 1;

  // A speed of zero, below zero, not finite or subnormal would give an infinite or negative output
  // length that hangs preview and export, so segments are never made or read with one.
  static bool isValidPlaybackSpeed(float speed);
  static std::expected<VideoSegment, SegmentError> make(Uuid id, double sourceStartTime, double sourceEndTime, bool isEnabled,
                                                        float playbackSpeed);

  double sourceDuration() const { return sourceEndTime - sourceStartTime; }

  static Decoded<VideoSegment> decode(const Json& json);
  bool operator==(const VideoSegment&) const = default;
};

void to_json(Json& json, const VideoSegment& segment);

}  // namespace qf

template <>
struct std::hash<qf::VideoSegment> {
  std::size_t operator()(const qf::VideoSegment& segment) const noexcept;
};

#pragma once
// The timeline's display model: which lanes exist, what they are called, the clips they hold, and
// how long the timeline is when no segments say otherwise. Built from facts the session already
// has about the recording (no file is opened on the main thread for it).
#include <optional>
#include <string>
#include <vector>

#include "platform/system/Uuid.h"

namespace qf {

struct TimelineClip {
  enum class Type { videoSegment, sticker, effect };
  Uuid id = Uuid::random();
  Type type = Type::videoSegment;
  double startTime = 0;
  double duration = 0;
  std::string name;
  std::optional<std::string> emoji;  // sticker only
  bool operator==(const TimelineClip&) const = default;
};

struct TimelineTrack {
  enum class Type { video, sticker, effect };
  Uuid id = Uuid::random();
  std::string name;
  Type type = Type::video;
  std::vector<TimelineClip> clips;
};

struct TimelineProject {
  static constexpr double kFallbackDuration = 60;
  std::vector<TimelineTrack> tracks;
  double totalDuration = kFallbackDuration;

  // No recording: no tracks and 60 s. A recording: one "Video Track" with one clip named after the
  // file, as long as the media says (60 s when it cannot tell).
  static TimelineProject forRecording(const std::optional<std::string>& fileName, std::optional<double> mediaDuration);
  // "Track N" or "Effect N", N counting the tracks there are after it.
  void addTrack(TimelineTrack::Type type);
  const TimelineClip* clip(const Uuid& id) const;
};

}  // namespace qf

#pragma once
// An edit list: what an export or the player plays, made of pieces of movie files placed on an
// output timeline. Each track is a list of segments; a segment maps a range of one source track
// onto a range of the output, and plays faster or slower when the two ranges differ in length.
// A segment without a source is an empty stretch (silence, or no picture). The audio mix says
// how loud each audio track plays over time. Plain values: the export planning builds them, the
// composition reader reads them; times are rational throughout.
//
//   CompositionTrack screen{.trackID = 1, .mediaType = MediaType::video};
//   screen.segments.push_back({.sourcePath = movie, .sourceRange = {MediaTime(0, 1), MediaTime(2, 1)},
//                              .targetRange = {MediaTime(0, 1), MediaTime(1, 1)}});   // 2 s at 2x
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/media/MediaTime.h"
#include "platform/media/MovieWriterInput.h"
#include "platform/media/TrackTransform.h"

namespace qf {

struct MediaTimeRange {
  MediaTime start;
  MediaTime duration;

  MediaTime end() const { return start + duration; }
  bool isEmpty() const { return !duration.isNumeric() || duration <= MediaTime::zero(); }
  bool contains(MediaTime time) const { return time >= start && time < end(); }
  bool operator==(const MediaTimeRange&) const = default;
};

struct CompositionSegment {
  // Empty for an empty stretch of the output.
  std::filesystem::path sourcePath;
  // Which track of the source, counted among its tracks of the segment's media type.
  int sourceTrackIndex = 0;
  MediaTimeRange sourceRange;
  MediaTimeRange targetRange;

  bool isEmpty() const { return sourcePath.empty(); }
  // Source seconds per output second (2.0 plays twice as fast); 1 for an empty stretch.
  double speed() const {
    return isEmpty() || targetRange.isEmpty() ? 1.0 : sourceRange.duration.seconds() / targetRange.duration.seconds();
  }
  bool operator==(const CompositionSegment&) const = default;
};

struct CompositionTrack {
  std::int32_t trackID = 0;  // unique in its composition, > 0
  MediaType mediaType = MediaType::video;
  std::vector<CompositionSegment> segments;  // in output order
  // The role text of an audio track ("system", "microphone", ...), as the recording tagged it.
  std::optional<std::string> role;
  // A video track's turn to upright, as its source track says; its compositor applies it.
  TrackTransform preferredTransform;

  MediaTime duration() const { return segments.empty() ? MediaTime::zero() : segments.back().targetRange.end(); }
  bool operator==(const CompositionTrack&) const = default;
};

struct MediaComposition {
  std::vector<CompositionTrack> tracks;

  MediaTime duration() const {
    MediaTime longest = MediaTime::zero();
    for (const auto& track : tracks) longest = max(longest, track.duration());
    return longest;
  }
  const CompositionTrack* track(std::int32_t trackID) const {
    for (const auto& track : tracks)
      if (track.trackID == trackID) return &track;
    return nullptr;
  }
  bool operator==(const MediaComposition&) const = default;
};

// How loud one audio track plays: a constant volume, changed over time by linear ramps.
struct AudioMixInputParameters {
  struct VolumeRamp {
    MediaTimeRange timeRange;  // on the output timeline
    float startVolume = 1;
    float endVolume = 1;
    bool operator==(const VolumeRamp&) const = default;
  };
  std::int32_t trackID = 0;
  float volume = 1;  // outside every ramp
  std::vector<VolumeRamp> volumeRamps;

  // The gain at an output time: the first ramp covering it, else the constant volume. Players and
  // readers evaluate it per sample so a fade has no steps.
  float volumeAt(MediaTime time) const {
    for (const auto& ramp : volumeRamps) {
      if (ramp.timeRange.isEmpty() || !ramp.timeRange.contains(time)) continue;
      const double fraction = (time - ramp.timeRange.start).seconds() / ramp.timeRange.duration.seconds();
      return static_cast<float>(ramp.startVolume + (ramp.endVolume - ramp.startVolume) * fraction);
    }
    return volume;
  }
  bool operator==(const AudioMixInputParameters&) const = default;
};

struct AudioMix {
  std::vector<AudioMixInputParameters> inputParameters;

  // The first parameters of a track, if any.
  const AudioMixInputParameters* parameters(std::int32_t trackID) const {
    for (const auto& entry : inputParameters)
      if (entry.trackID == trackID) return &entry;
    return nullptr;
  }
  bool operator==(const AudioMix&) const = default;
};

}  // namespace qf

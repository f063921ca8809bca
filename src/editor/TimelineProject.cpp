/*
 * Builds the timeline's starting project, one video track whose single clip spans the recording,
 * and adds or looks up tracks and clips in it.
 */
#include "editor/TimelineProject.h"

#include <cmath>

namespace qf {

TimelineProject TimelineProject::forRecording(const std::optional<std::string>& fileName, std::optional<double> mediaDuration) {
  TimelineProject project;
  if (!fileName) return project;
  // A missing, non-finite or non-positive duration leaves the project's default in place.
  if (mediaDuration && std::isfinite(*mediaDuration) && *mediaDuration > 0) project.totalDuration = *mediaDuration;
  TimelineTrack track{.name = "Video Track", .type = TimelineTrack::Type::video};
  track.clips.push_back({.type = TimelineClip::Type::videoSegment, .startTime = 0, .duration = project.totalDuration, .name = *fileName});
  project.tracks.push_back(std::move(track));
  return project;
}

void TimelineProject::addTrack(TimelineTrack::Type type) {
  // The number counts tracks of every type: an effect added after one video track is "Effect 2".
  const std::string word = type == TimelineTrack::Type::effect ? "Effect" : "Track";
  tracks.push_back({.name = word + " " + std::to_string(tracks.size() + 1), .type = type});
}

const TimelineClip* TimelineProject::clip(const Uuid& id) const {
  for (const auto& track : tracks)
    for (const auto& clip : track.clips)
      if (clip.id == id) return &clip;
  return nullptr;
}

}  // namespace qf

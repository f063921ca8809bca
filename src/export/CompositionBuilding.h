#pragma once
// The small operations an export's edit list is assembled from: clamp the kept segments to the
// media, lay them back to back into a composition track with each one's speed, add the screen's
// video track (whole or cut), add its audio tracks (cut, or whole with their roles and the
// microphone sidecar), and build the audio mix that fades 10 ms out and in at every cut. Segment
// ranges come from SegmentTimeMap, the map the pointer, clicks and zooms are placed by, so the
// tracks, the mix and what is drawn over the pictures agree on every cut exactly.
#include "capture/AudioTrackMapping.h"

#include "model/VideoSegment.h"
#include "platform/media/MediaComposition.h"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qf {

struct CompositionBuildError {
  std::string domain;  // "ExportError" for the refusals made here, else the media error's
  int code = 0;
  std::string message;
  bool operator==(const CompositionBuildError&) const = default;
};

// One composition audio track made from a source track, with the role it plays.
struct TrackRoleRecord {
  std::int32_t compositionTrackID = 0;
  std::filesystem::path sourcePath;
  int sourceTrackIndex = 0;  // among the source's audio tracks
  std::int32_t sourceTrackID = 0;
  AudioTrackRole role = AudioTrackRole::unknown;
  bool operator==(const TrackRoleRecord&) const = default;
};

// Seconds on the composition's timescale, SegmentTimeMap's ticks.
MediaTime compositionTime(double seconds);

std::vector<VideoSegment> clampSegmentsToDuration(const std::vector<VideoSegment>& segments, double duration);
// Appends the segments to `track` from time zero, each lasting its length ÷ speed. Refuses a
// segment whose speed is not positive or whose end precedes its start, leaving the ones before.
std::expected<void, CompositionBuildError> insertScaledSegment(const std::vector<VideoSegment>& segments,
                                                               const std::filesystem::path& sourcePath,
                                                               int sourceTrackIndex, CompositionTrack& track);
// The main movie's first video track over [0, duration).
std::expected<std::int32_t, CompositionBuildError> buildSegmentComposition(MediaComposition& composition,
                                                                           const std::filesystem::path& mainAsset,
                                                                           MediaTime duration, std::int32_t preferredTrackID);
std::expected<std::int32_t, CompositionBuildError> insertSegmentedVideoTrack(MediaComposition& composition,
                                                                             const std::filesystem::path& mainAsset,
                                                                             const std::vector<VideoSegment>& segments,
                                                                             std::int32_t preferredTrackID);
// None when the movie has no audio track. Track id 0 lets the composition choose.
std::expected<std::optional<std::int32_t>, CompositionBuildError> insertSegmentedAudioTrack(
    MediaComposition& composition, const std::filesystem::path& mainAsset, const std::vector<VideoSegment>& segments,
    std::int32_t preferredTrackID);
std::expected<std::vector<TrackRoleRecord>, CompositionBuildError> insertSourceAudioTracks(
    MediaComposition& composition, const std::filesystem::path& mainAsset, const std::optional<std::filesystem::path>& micSidecar);
// A 10 ms linear fade out before and in after every cut of one audio track.
AudioMixInputParameters makeSegmentAudioMix(const std::vector<VideoSegment>& segments, std::int32_t trackID);

// The user's audio choices per source.
struct SourceAudioLevels {
  bool isSystemAudioEnabled = true;
  bool isMicAudioEnabled = true;
  double systemGainPercent = 100;
  double micGainPercent = 100;
};
// The volume of each role track: its source's gain, or silence when the source is switched off.
// A track of unknown role plays as the source it was taken from: the sidecar as the microphone,
// the main movie's as its system audio.
AudioMix sourceAudioTrackVolumes(const std::vector<TrackRoleRecord>& records, const SourceAudioLevels& levels,
                                 const std::optional<std::filesystem::path>& micSidecar);

}  // namespace qf

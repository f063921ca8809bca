/*
 * Turns a list of kept video segments into the tracks and audio mix of an export. A typical caller
 * clamps the segments to the media length, inserts a video track and an audio track cut from that
 * same list, then builds the fades for it. insertScaledSegment and makeSegmentAudioMix each build
 * a SegmentTimeMap from the segments they are given, so both must get the same list for fades to
 * fall on the cuts. Alternatively the movie's audio tracks are added whole with their roles, and
 * the resulting records are turned into volumes. Failures come back as CompositionBuildError
 * values.
 */
#include "export/CompositionBuilding.h"

#include "export/ExportLogs.h"
#include "model/SegmentTimeMap.h"

#include "platform/media/MovieAsset.h"

#include <cmath>
#include <cstdio>

namespace qf {

namespace fs = std::filesystem;

namespace {

// Domain and code pass through unchanged, so a caller can tell a media failure from a refusal made
// here, which carries "ExportError".
CompositionBuildError fromMedia(const MediaError& error) { return {error.domain, error.code, error.message}; }

CompositionBuildError noVideoTrack() { return {"ExportError", 10, "No video track found in main asset."}; }

// The preferred id wins only if it is positive and free; otherwise the lowest free id from 1 is
// taken. With tracks 1 and 2 present, a preference of 1 gives 3. Nothing is reserved, so a caller
// must append its track before asking for another id.
std::int32_t chooseTrackID(const MediaComposition& composition, std::int32_t preferred) {
  if (preferred > 0 && !composition.track(preferred)) return preferred;
  std::int32_t id = 1;
  while (composition.track(id)) ++id;
  return id;
}

// Keeps the matching tracks in the order the movie lists them. A movie without any gives an empty
// list, not an error, because callers treat that differently: missing video is refused, missing
// audio is accepted.
std::expected<std::vector<MovieAsset::Track>, CompositionBuildError> tracksOf(const fs::path& asset, MediaType type) {
  auto tracks = MovieAsset(asset).loadTracks();
  if (!tracks) return std::unexpected(fromMedia(tracks.error()));
  std::vector<MovieAsset::Track> found;
  for (auto& track : *tracks)
    if (track.mediaType == type) found.push_back(std::move(track));
  return found;
}

// Takes three doubles whatever the format uses; printf ignores surplus arguments, so callers pad
// with 0. Output is cut at 159 characters.
std::string formatted(const char* format, double a, double b, double c) {
  char text[160];
  std::snprintf(text, sizeof text, format, a, b, c);
  return text;
}

}  // namespace

MediaTime compositionTime(double seconds) { return MediaTime::fromSeconds(seconds, SegmentTimeMap::kTicksPerSecond); }

// For counts already in ticks, so ranges from SegmentTimeMap reach the composition without a
// detour through floating-point seconds.
MediaTime compositionTicks(std::int64_t ticks) { return MediaTime(ticks, SegmentTimeMap::kTicksPerSecond); }

// Trims each segment to [0, duration] and drops what has nothing left, keeping the order. With a
// duration of 10, a segment from -1 to 12 becomes 0 to 10, and one from 10 to 11 disappears.
std::vector<VideoSegment> clampSegmentsToDuration(const std::vector<VideoSegment>& segments, double duration) {
  // The negated comparison and the finite check together turn a zero, negative, infinite or NaN
  // duration into an empty result.
  if (!std::isfinite(duration) || !(duration > 0)) return {};
  std::vector<VideoSegment> clamped;
  for (const VideoSegment& segment : segments) {
    // A NaN start fails this comparison and becomes 0, just like a negative one.
    const double start = segment.sourceStartTime >= 0 ? segment.sourceStartTime : 0;
    // A NaN end fails the comparison and is kept as NaN, which the next test then rejects.
    const double end = duration < segment.sourceEndTime ? duration : segment.sourceEndTime;
    // Written as a negation so that NaN is dropped along with empty and reversed ranges.
    if (!(start < end)) continue;
    if (start == segment.sourceStartTime && end == segment.sourceEndTime) {
      clamped.push_back(segment);
      continue;
    }
    // Copying the whole segment preserves its id, speed and enabled flag; only the two bounds
    // change.
    VideoSegment copy = segment;
    copy.sourceStartTime = start;
    copy.sourceEndTime = end;
    clamped.push_back(copy);
    exportlog::diagnostics().info("[SEGMENT] Created segment", {{"id", segment.id.toString().substr(0, 8)},
                                                                {"source", formatted("%.2f-%.2f", start, end, 0)}});
  }
  return clamped;
}

std::expected<void, CompositionBuildError> insertScaledSegment(const std::vector<VideoSegment>& segments,
                                                               const fs::path& sourcePath, int sourceTrackIndex,
                                                               CompositionTrack& track) {
  // All segments are checked before the first one is appended, so a refusal leaves the track as it
  // was passed in. The negated comparisons also refuse a NaN speed or length, while a zero length
  // passes.
  for (const VideoSegment& segment : segments) {
    const double length = segment.sourceEndTime - segment.sourceStartTime;
    if (!(segment.playbackSpeed > 0) || !std::isfinite(segment.playbackSpeed) || !(length >= 0))
      return std::unexpected(CompositionBuildError{"ExportError", 11, "Segment cannot be placed on the timeline."});
  }
  const SegmentTimeMap map(segments);
  for (const auto& piece : map.pieces()) {
    // Speed is not stored on its own: it follows from the source range being longer or shorter
    // than the target range. Two seconds at double speed read 1200 ticks of 600 per second and
    // fill 600.
    track.segments.push_back({.sourcePath = sourcePath, .sourceTrackIndex = sourceTrackIndex,
                              .sourceRange = {compositionTicks(piece.sourceStart), compositionTicks(piece.sourceLength)},
                              .targetRange = {compositionTicks(piece.outputStart), compositionTicks(piece.outputLength)}});
    if (piece.playbackSpeed != 1.0f)
      exportlog::diagnostics().debug("[COMP_BUILD] Scaled segment",
                                     {{"speed", formatted("%.2fx", piece.playbackSpeed, 0, 0)},
                                      {"source", formatted("%.2fs", SegmentTimeMap::seconds(piece.sourceLength), 0, 0)},
                                      {"output", formatted("%.2fs", SegmentTimeMap::seconds(piece.outputLength), 0, 0)}});
  }
  return {};
}

// Places the movie uncut at normal speed, with source and target ranges equal. The given duration
// is used as it stands and is not compared with the length of the movie.
std::expected<std::int32_t, CompositionBuildError> buildSegmentComposition(MediaComposition& composition, const fs::path& mainAsset,
                                                                           MediaTime duration, std::int32_t preferredTrackID) {
  auto video = tracksOf(mainAsset, MediaType::video);
  if (!video) return std::unexpected(video.error());
  if (video->empty()) return std::unexpected(noVideoTrack());
  CompositionTrack track{.trackID = chooseTrackID(composition, preferredTrackID), .mediaType = MediaType::video};
  track.segments.push_back({.sourcePath = mainAsset, .sourceTrackIndex = 0,
                            .sourceRange = {MediaTime::zero(), duration}, .targetRange = {MediaTime::zero(), duration}});
  composition.tracks.push_back(track);
  return track.trackID;
}

std::expected<std::int32_t, CompositionBuildError> insertSegmentedVideoTrack(MediaComposition& composition, const fs::path& mainAsset,
                                                                             const std::vector<VideoSegment>& segments,
                                                                             std::int32_t preferredTrackID) {
  auto video = tracksOf(mainAsset, MediaType::video);
  if (!video) return std::unexpected(video.error());
  if (video->empty()) return std::unexpected(noVideoTrack());
  CompositionTrack track{.trackID = chooseTrackID(composition, preferredTrackID), .mediaType = MediaType::video};
  // The track is filled as a local value and appended only on success, so a refused segment leaves
  // the composition unchanged.
  if (auto inserted = insertScaledSegment(segments, mainAsset, 0, track); !inserted) return std::unexpected(inserted.error());
  composition.tracks.push_back(track);
  return track.trackID;
}

// Has three outcomes: an error when the movie cannot be read or a segment is refused, an empty
// optional when there is no audio, and otherwise the id of the new track. Callers need to test
// both layers.
std::expected<std::optional<std::int32_t>, CompositionBuildError> insertSegmentedAudioTrack(
    MediaComposition& composition, const fs::path& mainAsset, const std::vector<VideoSegment>& segments,
    std::int32_t preferredTrackID) {
  auto audio = tracksOf(mainAsset, MediaType::audio);
  if (!audio) return std::unexpected(audio.error());
  if (audio->empty()) {
    exportlog::diagnostics().info("[COMP_BUILD] No audio track in source asset");
    return std::optional<std::int32_t>();
  }
  CompositionTrack track{.trackID = chooseTrackID(composition, preferredTrackID), .mediaType = MediaType::audio};
  if (auto inserted = insertScaledSegment(segments, mainAsset, 0, track); !inserted) return std::unexpected(inserted.error());
  composition.tracks.push_back(track);
  exportlog::diagnostics().info("[COMP_BUILD] Added audio track", {{"segments", segments.size()}});
  return std::optional<std::int32_t>(track.trackID);
}

// Adds every audio track of the main movie uncut, then the first audio track of the sidecar if one
// is given. The records come back in that order and tie each composition track to its source and
// role.
std::expected<std::vector<TrackRoleRecord>, CompositionBuildError> insertSourceAudioTracks(
    MediaComposition& composition, const fs::path& mainAsset, const std::optional<fs::path>& micSidecar) {
  auto tracks = MovieAsset(mainAsset).loadTracks();
  if (!tracks) return std::unexpected(fromMedia(tracks.error()));
  const auto roles = AudioTrackMapping::resolve(MovieAsset(mainAsset));
  std::vector<TrackRoleRecord> records;
  int audioIndex = 0;
  for (std::size_t position = 0; position < tracks->size(); ++position) {
    const auto& source = (*tracks)[position];
    if (source.mediaType != MediaType::audio) continue;
    // Two numberings run side by side: the source id is the 1-based position among all tracks,
    // while audioIndex counts audio tracks from 0. In a movie with video first and two audio
    // tracks after it, those have ids 2 and 3 but indexes 0 and 1.
    const auto sourceID = static_cast<std::int32_t>(position + 1);
    CompositionTrack track{.trackID = chooseTrackID(composition, 0), .mediaType = MediaType::audio};
    const MediaTime length = source.endTime - source.startTime;
    track.segments.push_back({.sourcePath = mainAsset, .sourceTrackIndex = audioIndex,
                              .sourceRange = {MediaTime::zero(), length}, .targetRange = {MediaTime::zero(), length}});
    auto role = roles.roleByTrackID.find(sourceID);
    // A track the mapping does not list is recorded as unknown; sourceAudioTrackVolumes later
    // settles it by the file it came from.
    track.role = std::string(toString(role == roles.roleByTrackID.end() ? AudioTrackRole::unknown : role->second));
    composition.tracks.push_back(track);
    records.push_back({track.trackID, mainAsset, audioIndex, sourceID,
                       role == roles.roleByTrackID.end() ? AudioTrackRole::unknown : role->second});
    ++audioIndex;
  }
  if (micSidecar) {
    auto audio = tracksOf(*micSidecar, MediaType::audio);
    if (!audio) return std::unexpected(audio.error());
    // A sidecar without audio is no failure: the main movie's records are returned alone.
    if (audio->empty()) return records;
    auto duration = MovieAsset(*micSidecar).loadDuration();
    if (!duration) return std::unexpected(fromMedia(duration.error()));
    CompositionTrack track{.trackID = chooseTrackID(composition, 0), .mediaType = MediaType::audio,
                           .role = std::string(toString(AudioTrackRole::microphone))};
    track.segments.push_back({.sourcePath = *micSidecar, .sourceTrackIndex = 0,
                              .sourceRange = {MediaTime::zero(), *duration}, .targetRange = {MediaTime::zero(), *duration}});
    composition.tracks.push_back(track);
    // Sidecar records carry source id 0, which no main movie track can have because those ids
    // start at 1.
    records.push_back({track.trackID, *micSidecar, 0, 0, AudioTrackRole::microphone});
  }
  return records;
}

AudioMixInputParameters makeSegmentAudioMix(const std::vector<VideoSegment>& segments, std::int32_t trackID) {
  AudioMixInputParameters parameters{.trackID = trackID};
  // Ten milliseconds is 6 ticks at 600 per second.
  const MediaTime fade = compositionTime(0.01);
  const SegmentTimeMap map(segments);
  const auto& pieces = map.pieces();
  bool speedChanges = false;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const auto& piece = pieces[i];
    speedChanges = speedChanges || piece.playbackSpeed != 1.0f;
    const MediaTime start = compositionTicks(piece.outputStart);
    const MediaTime end = compositionTicks(piece.outputStart + piece.outputLength);
    // The first piece has no fade in and the last no fade out, so a single piece gets no ramps.
    // For a cut at tick 600, the earlier piece fades out over 594 to 600 and the later one fades
    // in over 600 to 606.
    if (i >= 1) parameters.volumeRamps.push_back({{start, fade}, 0, 1});
    if (i + 1 < pieces.size()) parameters.volumeRamps.push_back({{end - fade, fade}, 1, 0});
  }
  exportlog::diagnostics().info("[COMP_BUILD] Created audioMix with crossfade",
                                {{"segments", segments.size()}, {"hasSpeedChanges", speedChanges ? "YES" : "NO"}});
  return parameters;
}

AudioMix sourceAudioTrackVolumes(const std::vector<TrackRoleRecord>& records, const SourceAudioLevels& levels,
                                 const std::optional<fs::path>& micSidecar) {
  AudioMix mix;
  for (const TrackRoleRecord& record : records) {
    AudioTrackRole source = record.role;
    if (source == AudioTrackRole::unknown)
      source = micSidecar && record.sourcePath == *micSidecar ? AudioTrackRole::microphone : AudioTrackRole::system;
    // Any role other than microphone follows the system audio switch and gain.
    const bool enabled = source == AudioTrackRole::microphone ? levels.isMicAudioEnabled : levels.isSystemAudioEnabled;
    const double gain = source == AudioTrackRole::microphone ? levels.micGainPercent : levels.systemGainPercent;
    // Percent becomes a factor with a floor of 0 and no ceiling, so 150 gives 1.5. A switched-off
    // source still gets an entry, with volume 0, which keeps one entry per record in the same
    // order.
    mix.inputParameters.push_back({.trackID = record.compositionTrackID,
                                   .volume = enabled ? static_cast<float>(std::max(gain, 0.0) / 100.0) : 0.0f});
  }
  return mix;
}

}  // namespace qf

#pragma once
// Reads back what a movie file holds: whether it can be played, how long it lasts and its
// tracks (codec, size, frame count, sample rate, role text). The recovery of an interrupted
// recording asks it whether the file left on disk is worth keeping; tests ask it what a writer
// wrote. Loads are synchronous (they read the whole file's packet index): call them off the
// main thread.
//
//   MovieAsset asset(path);
//   bool playable = asset.loadIsPlayable().value_or(false);
//   if (auto duration = asset.loadDuration()) keep = duration->seconds() > 0.2;
//
// The duration counts only samples whose data is in the file, so a movie cut off by a crash
// reports what can really be played, not what its last fragment's index promised.
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/media/MediaError.h"
#include "platform/media/MediaTime.h"
#include "platform/media/MovieWriterInput.h"

namespace qf {

class MovieAsset {
public:
  struct Track {
    MediaType mediaType = MediaType::video;
    std::string codecName;  // FFmpeg's short name: "h264", "hevc", "aac"
    int width = 0;
    int height = 0;
    double sampleRate = 0;
    int channelCount = 0;
    std::int64_t sampleCount = 0;  // frames of a video track, packets of an audio track
    MediaTime startTime;           // of the first sample, on the movie's timeline
    MediaTime endTime;             // of the end of the last sample
    std::vector<MetadataItem> metadata;
    // A video track's colour tags as the ColorTag texts (FFmpeg's name for a value those do not
    // cover); a tag the file leaves unspecified is absent.
    ColorAttachments colorTags;
    // A video track's display matrix as (a, b, c, d, tx, ty): x' = a·x + c·y + tx,
    // y' = b·x + d·y + ty; the identity when the file stores none.
    std::array<double, 6> preferredTransform{1, 0, 0, 1, 0, 0};

    // The track's description text, as `MetadataItem::audioRole` wrote it.
    std::optional<std::string> description() const;
  };

  explicit MovieAsset(std::filesystem::path path) : path_(std::move(path)) {}

  const std::filesystem::path& path() const { return path_; }

  // True when the file opens as a movie and its first video frame (or, without video, its
  // first audio packet) decodes. Refused with cannotOpen or a POSIX error when it cannot be read.
  std::expected<bool, MediaError> loadIsPlayable() const;
  // The end of the last complete sample of any audio or video track.
  std::expected<MediaTime, MediaError> loadDuration() const;
  std::expected<std::vector<Track>, MediaError> loadTracks() const;

private:
  std::filesystem::path path_;
};

}  // namespace qf

#pragma once
// Decodes one audio track of a movie file in blocks, at the rate and channel count an analysis
// asks for (32-bit float, interleaved), over the whole track or one time range of the movie's
// timeline; blocks are handed on as they come, so nothing of the track is kept. Blocks the
// calling thread while it decodes.
#include "platform/media/MediaError.h"
#include "platform/media/MovieAsset.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace qf::AudioTrackSamples {

struct TimeRange {
  double startSeconds = 0;
  double durationSeconds = 0;
};

// Handed each block of interleaved samples in order; false stops the reading (cancelled).
using Consumer = std::function<bool(std::span<const float> samples)>;

struct ReadResult {
  std::int64_t frameCount = 0;
  bool cancelled = false;
};

// `audioTrackIndex` counts among the movie's audio tracks only.
std::expected<ReadResult, MediaError> read(const std::filesystem::path& movie, int audioTrackIndex, double sampleRate,
                                           int channelCount, std::optional<TimeRange> range, const Consumer& consume);

// The audio tracks of a movie with their IDs (a track's position among all tracks, from 1, as the
// movie writer numbers them) and their index among the audio tracks.
struct AudioTrackEntry {
  std::int32_t trackID = 0;
  int audioTrackIndex = 0;
  MovieAsset::Track track;
};
std::expected<std::vector<AudioTrackEntry>, MediaError> audioTracks(const MovieAsset& asset);

}  // namespace qf::AudioTrackSamples

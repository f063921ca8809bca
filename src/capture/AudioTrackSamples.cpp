/*
 * Streams one audio track to a consumer and lists which tracks of a movie are audio. Reading opens
 * the movie without its video, seeks to the range's start, then trims decoded buffers to the
 * frames inside the range. A failed open, seek or decode returns the error, while a consumer that
 * returns false ends the reading with a normal result marked cancelled.
 */
#include "capture/AudioTrackSamples.h"

#include "platform/media/MovieReader.h"

#include <algorithm>
#include <cmath>

namespace qf::AudioTrackSamples {

std::expected<ReadResult, MediaError> read(const std::filesystem::path& movie, int audioTrackIndex, double sampleRate,
                                           int channelCount, std::optional<TimeRange> range, const Consumer& consume) {
  auto reader = MovieReader::open(movie, {.readsVideo = false,
                                          .readsAudio = true,
                                          .audioTrackIndex = audioTrackIndex,
                                          .audioSampleRate = sampleRate,
                                          .audioChannelCount = channelCount,
                                          .audioSampleFormat = AudioSampleFormat::float32});
  if (!reader) return std::unexpected(reader.error());
  const double start = range ? std::max(range->startSeconds, 0.0) : 0.0;
  // A negative duration counts as 0: start then equals end and no block is handed on.
  const double end = range ? start + std::max(range->durationSeconds, 0.0) : INFINITY;
  if (range && start > 0)
    if (auto sought = reader->seek(MediaTime::fromSeconds(start)); !sought) return std::unexpected(sought.error());
  ReadResult result;
  const int channels = std::max(reader->audioFormat().channelCount, 1);
  const double rate = reader->audioFormat().sampleRate;
  for (;;) {
    auto next = reader->nextAudioBuffer();
    if (!next) return std::unexpected(next.error());
    if (!*next) break;
    const AudioBuffer& buffer = **next;
    const double bufferStart = buffer.presentationTime().seconds();
    if (bufferStart >= end) break;
    // Only the frames inside the range.
    const auto first = static_cast<std::int64_t>(std::max(0.0, std::ceil((start - bufferStart) * rate - 1e-9)));
    auto last = buffer.frameCount();
    // The end is exclusive, and taking off 1e-9 keeps rounding noise from adding a frame. With a
    // buffer at 0.99 s, an end of 1.0 s and 48000 Hz, the product lands a hair above 480; ceil
    // still gives 480, so frames 0 to 479 remain.
    if (std::isfinite(end)) last = std::min<std::int64_t>(last, static_cast<std::int64_t>(std::ceil((end - bufferStart) * rate - 1e-9)));
    if (last <= first) continue;
    const auto* samples = reinterpret_cast<const float*>(buffer.planeData(0));
    std::span<const float> block(samples + first * channels, static_cast<std::size_t>((last - first) * channels));
    // Counted before the call, so a block the consumer refuses is included.
    result.frameCount += last - first;
    if (!consume(block)) {
      result.cancelled = true;
      break;
    }
  }
  return result;
}

std::expected<std::vector<AudioTrackEntry>, MediaError> audioTracks(const MovieAsset& asset) {
  auto tracks = asset.loadTracks();
  if (!tracks) return std::unexpected(tracks.error());
  std::vector<AudioTrackEntry> entries;
  int audioIndex = 0;
  for (std::size_t position = 0; position < tracks->size(); ++position) {
    const auto& track = (*tracks)[position];
    if (track.mediaType != MediaType::audio) continue;
    // For a movie with video, audio, audio this gives ID 2 with index 0 and ID 3 with index 1.
    entries.push_back({static_cast<std::int32_t>(position + 1), audioIndex++, track});
  }
  return entries;
}

}  // namespace qf::AudioTrackSamples

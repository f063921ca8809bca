#pragma once
// The movie writer's encoders, one per track; used only on the writer's thread. Each turns
// appended samples into packets on its stream's time base and hands them to a sink (the muxer).
// Internal to the media layer.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>

#include "platform/media/AudioBuffer.h"
#include "platform/media/MediaError.h"
#include "platform/media/MovieWriterInput.h"
#include "platform/media/PixelBuffer.h"

struct AVCodecContext;
struct AVPacket;
struct AVStream;

namespace qf::detail {

// Receives each encoded packet with its timestamps already on the stream's time base.
using PacketSink = std::function<std::expected<void, MediaError>(AVPacket* packet)>;

class VideoTrackEncoder {
public:
  // Opens the encoder for buffers of `sourceFormat`; the stream gets the codec parameters. A
  // `realTime` encoder holds few frames back (a short look-ahead, threads within a frame rather
  // than across frames), so a live recording's packets, and with them its fragments, reach the
  // file a fraction of a second after their frames instead of a second or two.
  static std::expected<std::unique_ptr<VideoTrackEncoder>, MediaError> open(const VideoSettings& settings,
                                                                             PixelFormat sourceFormat,
                                                                             AVStream* stream, bool globalHeader,
                                                                             bool realTime = false);
  ~VideoTrackEncoder();

  // `sessionOffset` is the frame's time relative to the session's start.
  std::expected<void, MediaError> encode(const PixelBuffer& buffer, MediaTime sessionOffset, const PacketSink& sink);
  // Key frames are placed by time, never by the encoder's own frame count: the first frame at or
  // after each whole key-frame interval from the session's start is one, and no other frame is
  // (scene cuts add none). Narrows that interval to `interval` when it is shorter, so a movie can
  // be cut into fragments of a whole number of key-frame intervals, each starting at a key frame.
  void forceKeyFrames(MediaTime interval);
  std::expected<void, MediaError> flush(const PacketSink& sink);

  // The encoder's time base: ticks of 1/90000 s place frames of every usual rate exactly.
  static constexpr int kTimescale = 90000;

private:
  VideoTrackEncoder() = default;
  std::expected<void, MediaError> drain(const PacketSink& sink);
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

class AudioTrackEncoder {
public:
  static std::expected<std::unique_ptr<AudioTrackEncoder>, MediaError> open(const AudioSettings& settings,
                                                                             AVStream* stream, bool globalHeader);
  ~AudioTrackEncoder();

  // `sessionOffset` is the buffer's time relative to the session's start; samples before 0
  // are cut, and the position is kept on the timeline within the tolerance.
  std::expected<void, MediaError> encode(const AudioBuffer& buffer, MediaTime sessionOffset, const PacketSink& sink);
  std::expected<void, MediaError> flush(const PacketSink& sink);
  // Samples written so far, on the track's rate (silence included).
  std::int64_t writtenSampleCount() const;

private:
  AudioTrackEncoder() = default;
  std::expected<void, MediaError> encodeFullFrames(const PacketSink& sink, bool includePartial);
  std::expected<void, MediaError> drain(const PacketSink& sink);
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qf::detail

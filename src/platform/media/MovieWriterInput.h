#pragma once
// One track of a movie being written: its media type, its encoder settings and metadata, and
// its readiness. A capture appends to an input only while `isReadyForMoreMediaData` holds; the
// input then queues the sample for the writer's encoder thread and returns at once. A full queue
// (the encoder falls behind) turns readiness off: that is the back pressure the capture path
// counts and sheds, instead of blocking or queueing without bound.
//
//   auto audio = MovieWriterInput::makeAudio({.channelCount = 2, .sampleRate = 48000, .bitRate = 128000});
//   audio->setMetadata({MetadataItem::audioRole("system")});
//   audio->setExpectsMediaDataInRealTime(true);
//   if (writer->canAdd(*audio)) writer->add(audio);
//   ...
//   if (audio->isReadyForMoreMediaData()) audio->append(buffer);
//
// Video is appended through a `PixelBufferAdaptor` on a video input.
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/media/AudioBuffer.h"
#include "platform/media/MediaError.h"
#include "platform/media/MediaTime.h"
#include "platform/media/PixelBuffer.h"

namespace qf {

enum class MediaType { video, audio };

enum class VideoCodec {
  h264,  // libx264
  hevc,  // libx265: only where a measured check shows the machine keeps up
};

struct VideoSettings {
  VideoCodec codec = VideoCodec::h264;
  int width = 0;   // even
  int height = 0;  // even
  // Nominal rate: what the key-frame interval and the encoder's rate control count in.
  int frameRate = 60;
  std::int64_t averageBitRate = 40'000'000;
  // At most this many frames from one key frame to the next; 0 means `frameRate` (one second).
  int maxKeyFrameInterval = 0;
  // The encoder preset. x264 "veryfast" keeps up with 1080p60 on two cores; slower presets
  // drop frames in a live capture.
  std::string preset = "veryfast";
  // The colour the stream is tagged with; tags left empty are written as unspecified.
  ColorAttachments colorProperties;
  bool operator==(const VideoSettings&) const = default;
};

struct AudioSettings {
  int channelCount = 2;
  double sampleRate = 48000;
  std::int64_t bitRate = 128000;
  bool operator==(const AudioSettings&) const = default;
};

// A text attached to a track. The QuickTime container keeps one text per track (its handler
// name), so one `description` item is what survives; the reader returns it under the same key.
struct MetadataItem {
  static constexpr std::string_view descriptionKey = "description";
  std::string key = std::string(descriptionKey);
  std::string value;
  std::string extendedLanguageTag = "und";

  // The item that tells a recording's audio tracks apart: "QuillframeRecorderAudioRole:" + role.
  static MetadataItem audioRole(std::string_view role);
  bool operator==(const MetadataItem&) const = default;
};

class MovieWriterInput : public std::enable_shared_from_this<MovieWriterInput> {
public:
  struct State;

  static std::shared_ptr<MovieWriterInput> makeVideo(const VideoSettings& settings);
  static std::shared_ptr<MovieWriterInput> makeAudio(const AudioSettings& settings);
  ~MovieWriterInput();
  MovieWriterInput(const MovieWriterInput&) = delete;
  MovieWriterInput& operator=(const MovieWriterInput&) = delete;

  MediaType mediaType() const;
  const VideoSettings& videoSettings() const;  // of a video input
  const AudioSettings& audioSettings() const;  // of an audio input
  // Whether the settings describe a stream the encoders can make: even video sizes, positive
  // rates, 1 to 8 audio channels at a rate AAC can carry. A writer refuses other inputs.
  bool hasSupportedSettings() const;

  // Before the writer starts. Real-time inputs keep a short queue, so a slow encoder shows as
  // lost readiness within a few frames rather than as growing latency.
  void setExpectsMediaDataInRealTime(bool realTime);
  bool expectsMediaDataInRealTime() const;
  void setMetadata(std::vector<MetadataItem> metadata);
  std::vector<MetadataItem> metadata() const;

  // True while the writer is writing, the input is not finished and its queue has room. Any thread.
  bool isReadyForMoreMediaData() const;
  // Waits until the input is ready, for at most `timeout`; returns the readiness then. Any thread
  // but the writer's own.
  bool waitUntilReadyForMoreMediaData(std::chrono::milliseconds timeout) const;

  // Queues audio for encoding (audio inputs only). Refused with: invalidState (writer not
  // writing; a failed writer's own error instead), sessionNotStarted, inputFinished,
  // notReadyForMoreData, invalidBuffer, invalidTimestamp (an invalid time). Any thread.
  // Samples before the session's start are trimmed; gaps and overlaps of more than
  // `kAudioTimingToleranceSeconds` against the samples already written are filled with
  // silence or cut, so the track stays on the timeline the times describe.
  std::expected<void, MediaError> append(const AudioBuffer& buffer);

  // No more samples will come; later appends are refused with inputFinished. Idempotent.
  void markAsFinished();

  // Samples the input took (appends that returned success).
  std::int64_t appendedSampleCount() const;

  // Timing jitter of live audio stamps that is absorbed without inserting or cutting samples.
  static constexpr double kAudioTimingToleranceSeconds = 0.020;

private:
  friend class MovieWriter;
  friend class PixelBufferAdaptor;
  explicit MovieWriterInput(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

}  // namespace qf

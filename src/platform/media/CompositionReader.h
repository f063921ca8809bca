#pragma once
// Plays a MediaComposition the way an export reads it: output video frames at a steady frame
// duration, each composed by the caller's compositor from the source frames its tracks show at
// that moment, and the audio tracks decoded, played at their segments' speeds and mixed with the
// audio mix's volumes and ramps into one stream. Times stay rational from the source files to
// the buffers handed out. Its states are those the export is written against:
//
//   unknown ──startReading──▶ reading ──every output ended──▶ completed
//                               │  └── decode or compositor error ──▶ failed
//                               └──────cancelReading─────────────────▶ cancelled
//
//   auto reader = CompositionReader::create(composition);
//   reader->setVideoOutput({.width = 1920, .height = 1080, .frameDuration = MediaTime(1, 30),
//                           .compositor = compose});
//   reader->setAudioOutput({.audioMix = mix});
//   reader->startReading();
//   while (auto frame = reader->copyNextVideoFrame()) writer.append(frame->pixels, frame->presentationTime);
//   if (reader->status() == CompositionReader::Status::failed) report(*reader->error());
//
// One thread at a time; the two outputs may be read in any interleaving. Decoding happens in the
// calls, so a caller that stops asking holds the reader back (that is the back pressure).
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "platform/media/AudioBuffer.h"
#include "platform/media/MediaComposition.h"
#include "platform/media/MediaError.h"
#include "platform/media/MediaTime.h"
#include "platform/media/PixelBuffer.h"

namespace qf {

class CompositionReader {
public:
  enum class Status { unknown = 0, reading = 1, completed = 2, failed = 3, cancelled = 4 };

  // What one video track shows at an output time; absent tracks (a gap, or past their end) are
  // not listed.
  struct SourceFrame {
    std::int32_t trackID = 0;
    PixelBuffer pixels;     // at the source's own size, in the output settings' source format (or BGRA)
    MediaTime sourceTime;   // of the decoded frame, on its file's timeline
  };
  // Composes the output frame at `outputTime` (BGRA at the output size). An error fails the reader.
  using Compositor =
      std::function<std::expected<PixelBuffer, MediaError>(MediaTime outputTime, std::span<const SourceFrame> sources)>;
  // A frame's composition split in two: the part called in output order on the reading thread
  // (what carries from frame to frame), which hands back the rest, run on a thread of its own while
  // the next frames are read. An error of either part fails the reader when that frame is due.
  using FrameJob = std::function<std::expected<PixelBuffer, MediaError>()>;
  using FramePreparer =
      std::function<std::expected<FrameJob, MediaError>(MediaTime outputTime, std::span<const SourceFrame> sources)>;

  struct VideoOutputSettings {
    int width = 0;
    int height = 0;
    MediaTime frameDuration = MediaTime(1, 30);
    Compositor compositor;
    // When set, frames are composed this way instead, up to `framesInFlight` at once; they are
    // still handed out one by one, in output order.
    FramePreparer preparer;
    int framesInFlight = 4;
    // How source frames reach the compositor. A compositor that reads NV12 is spared a full-size
    // conversion to BGRA per frame; frames of a matrix other than BT.709 still come as BGRA.
    PixelFormat sourcePixelFormat = PixelFormat::bgra;
  };

  struct AudioOutputSettings {
    double sampleRate = 44100;
    int channelCount = 2;
    std::optional<AudioMix> audioMix;
  };

  struct VideoFrame {
    PixelBuffer pixels;
    MediaTime presentationTime;
    MediaTime duration;
  };

  // Refused with invalidState for a composition without tracks.
  static std::expected<std::unique_ptr<CompositionReader>, MediaError> create(MediaComposition composition);
  ~CompositionReader();
  CompositionReader(const CompositionReader&) = delete;
  CompositionReader& operator=(const CompositionReader&) = delete;

  const MediaComposition& composition() const;
  // Before startReading; false otherwise, or when the composition has no track of that type.
  bool setVideoOutput(VideoOutputSettings settings);
  bool setAudioOutput(AudioOutputSettings settings);
  bool hasVideoOutput() const;
  bool hasAudioOutput() const;

  // Opens nothing yet (sources open as their segments come up). False when the status is not
  // unknown, or when no output was set (status failed).
  bool startReading();
  Status status() const;
  std::optional<MediaError> error() const;
  // Stops: later calls return nothing, status cancelled. Nothing happens once completed or failed.
  void cancelReading();

  // The next output frame; nullopt at the end (the output has ended) or when the reader stopped.
  std::optional<VideoFrame> copyNextVideoFrame();
  // The next block of mixed audio (1024 frames, interleaved 32-bit float, the last block shorter).
  std::optional<AudioBuffer> copyNextAudioBuffer();

  // Audio frames per block handed out.
  static constexpr int kAudioBlockFrames = 1024;

private:
  struct State;
  explicit CompositionReader(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

std::string_view toString(CompositionReader::Status status);

// `offset` × `numerator` ÷ `denominator`, exact to a tick of `offset`'s timescale (rounded half away
// from zero); what maps an output time into a sped-up source. Invalid for non-numeric inputs or a
// zero denominator.
MediaTime scaleMediaTime(MediaTime offset, MediaTime numerator, MediaTime denominator);

}  // namespace qf

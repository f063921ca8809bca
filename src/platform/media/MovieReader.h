#pragma once
// Decodes a movie file: its first video track as pictures in the format the caller asks for, and
// one of its audio tracks as PCM in the caller's format. The export, the GIF writer, the
// compositor's tests and the player read movies through it. One reader serves one thread at a
// time; open several readers of the same file to read tracks on separate threads.
//
//   auto reader = MovieReader::open(path, {.readsVideo = true, .readsAudio = true});
//   if (!reader) return reader.error();
//   reader->seek(MediaTime(42, 10));                           // exact: the frame showing 4.2 s comes next
//   while (auto frame = reader->nextVideoFrame()) {
//     if (!*frame) break;                                      // end of the track
//     draw((*frame)->pixels, (*frame)->presentationTime);
//   }
//
// Times are the movie's own timestamps (rational, never rounded to doubles), with the file's start
// offset removed, so the first frame of a recording is at zero.
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/media/AudioBuffer.h"
#include "platform/media/MediaError.h"
#include "platform/media/MediaTime.h"
#include "platform/media/PixelBuffer.h"
#include "platform/media/TrackTransform.h"

namespace qf {

class MovieReader {
public:
  struct Options {
    bool readsVideo = true;
    bool readsAudio = false;
    // Pictures are converted to this format (the YUV formats need an even output size).
    PixelFormat videoPixelFormat = PixelFormat::bgra;
    // With a YUV format above: pictures of another matrix than BT.709 come as BGRA (their reader
    // reads YUV as BT.709), and a full-range picture asked for as NV12 comes as full-range NV12.
    bool yuvOnlyForBT709 = false;
    // Output size; 0 keeps the track's size. Scaled with a bicubic filter.
    int videoWidth = 0;
    int videoHeight = 0;
    // Which audio track, counted among the audio tracks only.
    int audioTrackIndex = 0;
    // Output audio; the rate and channels of the track when 0.
    double audioSampleRate = 0;
    int audioChannelCount = 0;
    AudioSampleFormat audioSampleFormat = AudioSampleFormat::float32;
  };

  struct VideoTrackInfo {
    std::string codecName;  // FFmpeg's short name: "h264", "hevc"
    int width = 0;          // of the track (before any scaling the options ask for)
    int height = 0;
    double nominalFrameRate = 0;  // the track's average rate; 0 when the file does not say
    MediaTime startTime;          // of the first frame
    MediaTime endTime;            // end of the last frame
    ColorAttachments colorTags;   // the ColorTag texts of what the file says; absent when unspecified
    // How the pictures are turned to be shown upright; pictures are read as stored, unturned.
    TrackTransform preferredTransform;
  };

  struct AudioTrackInfo {
    std::string codecName;
    double sampleRate = 0;  // of the track
    int channelCount = 0;
    MediaTime startTime;
    MediaTime endTime;
    std::optional<std::string> role;  // the track's description text, when the file has one
  };

  struct VideoFrame {
    PixelBuffer pixels;  // a fresh buffer, owned by the caller
    MediaTime presentationTime;
    MediaTime duration;  // until the next frame (the nominal frame length for the last one)
  };

  // Opens the file and the tracks the options ask for. cannotOpen when the file is no movie or a
  // requested track is missing or cannot be decoded; a POSIX error when the file cannot be read.
  static std::expected<MovieReader, MediaError> open(const std::filesystem::path& path, Options options);
  static std::expected<MovieReader, MediaError> open(const std::filesystem::path& path);

  MovieReader(MovieReader&&) noexcept;
  MovieReader& operator=(MovieReader&&) noexcept;
  ~MovieReader();

  const std::optional<VideoTrackInfo>& videoTrack() const;
  const std::optional<AudioTrackInfo>& audioTrack() const;
  // The output audio format (valid only when audio is read).
  const AudioFormat& audioFormat() const;

  // Positions the tracks being read so that the next video frame is the one showing `time` (the
  // last frame starting at or before it) and the next audio starts exactly at `time`. Decodes from
  // the key frame before `time`; frames before it are dropped.
  std::expected<void, MediaError> seek(MediaTime time);

  // The next frame in presentation order; nullopt at the end of the track.
  std::expected<std::optional<VideoFrame>, MediaError> nextVideoFrame();
  // The next block of samples (about 1024 frames) in the output format; nullopt at the end.
  std::expected<std::optional<AudioBuffer>, MediaError> nextAudioBuffer();

private:
  struct State;
  explicit MovieReader(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace qf

#pragma once
// A reference-counted run of PCM audio: its format, its frame count (one frame = one sample per
// channel) and the presentation time of its first frame. Copies share the samples, which are
// read-only once the buffer has been handed on; `withPresentationTime` moves a buffer on the
// timeline without copying a sample. Audio streams deliver these, stamped on the host clock:
//
//   AudioBuffer buffer = AudioBuffer::create(format, frames, MediaTime::fromSeconds(hostTimeSeconds() - duration));
//   std::memcpy(buffer.mutablePlaneData(0), pcm, buffer.planeByteCount());   // while we hold the only reference
//   systemAudioInput.append(buffer.withPresentationTime(buffer.presentationTime() - ptsOffset));
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/media/MediaTime.h"

namespace qf {

enum class AudioSampleFormat {
  int16,    // signed 16-bit
  float32,  // 32-bit float, nominal range −1…1
};

struct AudioFormat {
  double sampleRate = 48000;
  int channelCount = 2;
  AudioSampleFormat sampleFormat = AudioSampleFormat::float32;
  // Interleaved: one plane, frames of `channelCount` samples. Planar: one plane per channel.
  bool isInterleaved = true;

  int bytesPerSample() const { return sampleFormat == AudioSampleFormat::int16 ? 2 : 4; }
  int bytesPerFrame() const { return bytesPerSample() * channelCount; }
  int planeCount() const { return isInterleaved ? 1 : channelCount; }
  // Positive finite rate and 1 to 32 channels.
  bool isValid() const;
  // The format identifier logged with a buffer's description: always "lpcm" for these buffers.
  static constexpr std::string_view formatId = "lpcm";
  // "48000 Hz 2 ch float32 interleaved"
  std::string description() const;
  bool operator==(const AudioFormat&) const = default;
};

class AudioBuffer {
public:
  // Invalid (no samples, no format).
  AudioBuffer() = default;

  // `frameCount` frames of silence at `presentationTime`; invalid when the format is not valid
  // or the count is negative. Any thread.
  static AudioBuffer create(const AudioFormat& format, std::int64_t frameCount, MediaTime presentationTime);
  // Copies interleaved samples (or planar ones, one span per channel, each `frameCount` long).
  static AudioBuffer copyOf(const AudioFormat& format, std::span<const std::byte> interleaved,
                            MediaTime presentationTime);
  static AudioBuffer copyOfPlanar(const AudioFormat& format, std::span<const std::span<const std::byte>> planes,
                                  MediaTime presentationTime);

  bool isValid() const { return storage_ != nullptr; }
  const AudioFormat& format() const;
  std::int64_t frameCount() const;
  MediaTime presentationTime() const { return presentationTime_; }
  // frameCount / sampleRate, exact on the sample rate's timescale when the rate is whole.
  MediaTime duration() const;
  MediaTime endTime() const { return presentationTime_ + duration(); }

  int planeCount() const;
  const std::byte* planeData(int plane) const;
  std::size_t planeByteCount() const;  // bytes of each plane
  // Writable samples, or null while another reference to these samples exists.
  std::byte* mutablePlaneData(int plane);

  // The same samples at another time (the copy shares them).
  AudioBuffer withPresentationTime(MediaTime presentationTime) const;
  // A copy of frames [start, start + count), its time advanced by `start` frames; clamped to the
  // buffer, invalid when nothing is left.
  AudioBuffer slice(std::int64_t start, std::int64_t count) const;
  // Whether both handles show the same samples.
  bool sharesSamplesWith(const AudioBuffer& other) const { return storage_ && storage_ == other.storage_; }

  // Sample `frame` of `channel` as a float in −1…1, whatever the stored format (tests, level meters).
  float sampleAt(std::int64_t frame, int channel) const;

private:
  struct Storage;
  std::shared_ptr<Storage> storage_;
  MediaTime presentationTime_;
};

}  // namespace qf

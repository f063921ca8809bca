/*
 * Keeps PCM samples in a block that AudioBuffer handles share, while each handle carries its own
 * presentation time. The factories check the format and sizes, then go through create, which
 * allocates zeroed planes; the copying factories and slice fill those planes before handing the
 * buffer out. Readers work on an empty handle too and answer with zero, null or a default. Writing
 * through mutablePlaneData is possible only while a single handle refers to the block, so samples
 * must be filled in before the buffer is copied or retimed.
 */
#include "platform/media/AudioBuffer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace qf {
namespace {

// A buffer longer than this is a caller's mistake, not audio: ten minutes at 384 kHz.
constexpr std::int64_t kMaximumFrameCount = 384000LL * 600;

}  // namespace

// The upper rate limit also matters to slice, which casts a whole rate to a 32-bit timescale
// without checking its range again.
bool AudioFormat::isValid() const {
  return std::isfinite(sampleRate) && sampleRate > 0 && sampleRate <= 1'000'000 && channelCount >= 1 &&
         channelCount <= 32;
}

std::string AudioFormat::description() const {
  // std::to_string prints a double with six decimals, so 44100.5 reads "44100.500000"; a whole
  // rate is printed again as an integer to give "48000".
  std::string rate = std::to_string(sampleRate);
  if (sampleRate == std::floor(sampleRate)) rate = std::to_string(static_cast<long long>(sampleRate));
  return rate + " Hz " + std::to_string(channelCount) + " ch " +
         (sampleFormat == AudioSampleFormat::int16 ? "int16" : "float32") +
         (isInterleaved ? " interleaved" : " planar");
}

// Shared by all copies of a buffer. The presentation time stays outside it, which is what lets two
// handles place the same samples at different times.
struct AudioBuffer::Storage {
  AudioFormat format;
  std::int64_t frameCount = 0;
  std::size_t planeBytes = 0;
  std::vector<std::vector<std::byte>> planes;
};

// Zero frames is accepted and gives a valid buffer with empty planes, unlike a refused format or
// count, which gives an invalid one.
AudioBuffer AudioBuffer::create(const AudioFormat& format, std::int64_t frameCount, MediaTime presentationTime) {
  if (!format.isValid() || frameCount < 0 || frameCount > kMaximumFrameCount) return {};
  auto storage = std::make_shared<Storage>();
  storage->format = format;
  storage->frameCount = frameCount;
  // An interleaved plane holds every channel, a planar one a single channel: stereo float32 takes
  // 8 bytes a frame interleaved and 4 bytes in each planar plane.
  std::size_t bytesPerPlaneFrame =
      static_cast<std::size_t>(format.isInterleaved ? format.bytesPerFrame() : format.bytesPerSample());
  storage->planeBytes = bytesPerPlaneFrame * static_cast<std::size_t>(frameCount);
  // The vectors value-initialise their bytes to zero, which is silence in both int16 and float32.
  storage->planes.assign(static_cast<std::size_t>(format.planeCount()), std::vector<std::byte>(storage->planeBytes));
  AudioBuffer buffer;
  buffer.storage_ = std::move(storage);
  buffer.presentationTime_ = presentationTime;
  return buffer;
}

AudioBuffer AudioBuffer::copyOf(const AudioFormat& format, std::span<const std::byte> interleaved,
                                MediaTime presentationTime) {
  if (!format.isValid() || !format.isInterleaved) return {};
  // The format check has to come first: it guarantees at least one channel, so this never divides
  // by zero.
  if (interleaved.size() % static_cast<std::size_t>(format.bytesPerFrame()) != 0) return {};
  AudioBuffer buffer =
      create(format, static_cast<std::int64_t>(interleaved.size() / format.bytesPerFrame()), presentationTime);
  // An empty span may hold a null pointer, which memcpy must not be given even for zero bytes.
  if (buffer.isValid() && !interleaved.empty())
    std::memcpy(buffer.storage_->planes[0].data(), interleaved.data(), interleaved.size());
  return buffer;
}

AudioBuffer AudioBuffer::copyOfPlanar(const AudioFormat& format, std::span<const std::span<const std::byte>> planes,
                                      MediaTime presentationTime) {
  // A valid format has at least one channel, so once the counts match, planes[0] below exists.
  if (!format.isValid() || format.isInterleaved || static_cast<int>(planes.size()) != format.channelCount) return {};
  std::size_t bytes = planes[0].size();
  if (bytes % static_cast<std::size_t>(format.bytesPerSample()) != 0) return {};
  // The frame count comes from the first plane alone, so a shorter one would be read past its end
  // in the copy.
  for (const auto& plane : planes)
    if (plane.size() != bytes) return {};
  AudioBuffer buffer = create(format, static_cast<std::int64_t>(bytes / format.bytesPerSample()), presentationTime);
  if (!buffer.isValid()) return {};
  for (std::size_t i = 0; i < planes.size(); ++i)
    if (bytes) std::memcpy(buffer.storage_->planes[i].data(), planes[i].data(), bytes);
  return buffer;
}

// An empty buffer answers with the default format, 48000 Hz stereo float32, so the format alone
// doesn't tell whether there is audio. Otherwise the reference points into the shared storage and
// lasts only as long as some handle keeps it.
const AudioFormat& AudioBuffer::format() const {
  static const AudioFormat none{};
  return storage_ ? storage_->format : none;
}

std::int64_t AudioBuffer::frameCount() const { return storage_ ? storage_->frameCount : 0; }

MediaTime AudioBuffer::duration() const {
  if (!storage_) return MediaTime::invalid();
  double rate = storage_->format.sampleRate;
  // With a whole rate, the frame count over the rate is the exact time: 1024 frames at 48000 Hz
  // become 1024/48000. A fractional rate can't be an integer timescale and goes through seconds.
  if (rate == std::floor(rate) && rate <= std::numeric_limits<std::int32_t>::max())
    return MediaTime(storage_->frameCount, static_cast<std::int32_t>(rate));
  return MediaTime::fromSeconds(static_cast<double>(storage_->frameCount) / rate);
}

int AudioBuffer::planeCount() const { return storage_ ? static_cast<int>(storage_->planes.size()) : 0; }

const std::byte* AudioBuffer::planeData(int plane) const {
  if (!storage_ || plane < 0 || plane >= planeCount()) return nullptr;
  return storage_->planes[static_cast<std::size_t>(plane)].data();
}

std::size_t AudioBuffer::planeByteCount() const { return storage_ ? storage_->planeBytes : 0; }

std::byte* AudioBuffer::mutablePlaneData(int plane) {
  // A write would show through every handle on the storage, so it is refused until this one is
  // alone.
  if (!storage_ || storage_.use_count() != 1) return nullptr;
  // The storage itself isn't const, only planeData's view of it, so casting the const away is
  // legal.
  return const_cast<std::byte*>(planeData(plane));
}

AudioBuffer AudioBuffer::withPresentationTime(MediaTime presentationTime) const {
  AudioBuffer copy = *this;
  copy.presentationTime_ = presentationTime;
  return copy;
}

AudioBuffer AudioBuffer::slice(std::int64_t start, std::int64_t count) const {
  if (!storage_) return {};
  // The start is clamped first so that the upper bound for the count can't be negative. For 480
  // frames, slice(240, 1000) keeps 240 and slice(480, 10) keeps none.
  start = std::clamp<std::int64_t>(start, 0, storage_->frameCount);
  count = std::clamp<std::int64_t>(count, 0, storage_->frameCount - start);
  if (count == 0) return {};
  const AudioFormat& format = storage_->format;
  MediaTime offset = format.sampleRate == std::floor(format.sampleRate)
                         ? MediaTime(start, static_cast<std::int32_t>(format.sampleRate))
                         : MediaTime::fromSeconds(static_cast<double>(start) / format.sampleRate);
  // The format and count come from a valid buffer, so create accepts them and the planes match the
  // source's in number.
  AudioBuffer part = create(format, count, presentationTime_ + offset);
  std::size_t bytesPerPlaneFrame =
      static_cast<std::size_t>(format.isInterleaved ? format.bytesPerFrame() : format.bytesPerSample());
  for (std::size_t i = 0; i < storage_->planes.size(); ++i)
    std::memcpy(part.storage_->planes[i].data(), storage_->planes[i].data() + bytesPerPlaneFrame * start,
                bytesPerPlaneFrame * count);
  return part;
}

float AudioBuffer::sampleAt(std::int64_t frame, int channel) const {
  if (!storage_ || frame < 0 || frame >= storage_->frameCount || channel < 0 ||
      channel >= storage_->format.channelCount)
    return 0.0f;
  const AudioFormat& format = storage_->format;
  // Interleaved stereo puts frame 10, channel 1 at index 21 of the only plane; planar puts it at
  // index 10 of plane 1.
  std::size_t index = format.isInterleaved ? static_cast<std::size_t>(frame) * format.channelCount + channel
                                           : static_cast<std::size_t>(frame);
  const std::byte* plane = storage_->planes[format.isInterleaved ? 0 : static_cast<std::size_t>(channel)].data();
  if (format.sampleFormat == AudioSampleFormat::int16) {
    std::int16_t value;
    // The planes are raw bytes, so the value is copied out instead of read through a cast pointer.
    std::memcpy(&value, plane + index * 2, 2);
    // Dividing by 32768 maps −32768 to exactly −1, while 32767 stays just below 1. Float samples
    // are returned as stored, without clamping.
    return static_cast<float>(value) / 32768.0f;
  }
  float value;
  std::memcpy(&value, plane + index * 4, 4);
  return value;
}

}  // namespace qf

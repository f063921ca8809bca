/*
 * Builds audio buffers with known content and checks buffers for exact silence. Sample positions
 * are derived from the start time, so separately made tone buffers join without a phase jump when
 * their times line up on frames.
 */
#pragma once
// Test-only: PCM buffers of a sine tone or of a constant, on a frame-exact timeline.
#include "platform/media/AudioBuffer.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>

namespace qf::test {

inline AudioFormat floatFormat(double sampleRate = 48000, int channels = 2, bool interleaved = true) {
  return {.sampleRate = sampleRate, .channelCount = channels, .sampleFormat = AudioSampleFormat::float32,
          .isInterleaved = interleaved};
}

// `frames` frames of a sine of `amplitude` at `frequency`, starting at `seconds`.
inline AudioBuffer toneBuffer(const AudioFormat& format, std::int64_t frames, double seconds, float amplitude = 0.25f,
                              double frequency = 440.0) {
  AudioBuffer buffer = AudioBuffer::create(format, frames, MediaTime::fromSeconds(seconds));
  // At 48000 Hz a start of 0.5 s gives frame 24000, and the sine continues from there instead of
  // restarting at zero.
  const std::int64_t firstFrame = std::llround(seconds * format.sampleRate);
  for (int plane = 0; plane < format.planeCount(); ++plane) {
    std::byte* data = buffer.mutablePlaneData(plane);
    const int perFrame = format.isInterleaved ? format.channelCount : 1;
    for (std::int64_t i = 0; i < frames; ++i) {
      const double value =
          amplitude * std::sin(2 * std::numbers::pi * frequency * double(firstFrame + i) / format.sampleRate);
      for (int c = 0; c < perFrame; ++c) {
        // An interleaved plane holds all channels: in stereo, frame 3 of channel 1 is sample 7, at
        // byte 28 for floats. A planar one has one sample per frame.
        const std::int64_t index = i * perFrame + c;
        if (format.sampleFormat == AudioSampleFormat::float32) {
          const float sample = static_cast<float>(value);
          std::memcpy(data + index * 4, &sample, 4);
        } else {
          // An amplitude of 0.25 peaks at 8192. Amplitudes must stay within 1 to fit 16 bits.
          const auto sample = static_cast<std::int16_t>(std::lround(value * 32767.0));
          std::memcpy(data + index * 2, &sample, 2);
        }
      }
    }
  }
  return buffer;
}

// Every sample of every channel set to `value` (a float buffer).
inline AudioBuffer constantBuffer(const AudioFormat& format, std::int64_t frames, double seconds, float value) {
  AudioBuffer buffer = AudioBuffer::create(format, frames, MediaTime::fromSeconds(seconds));
  for (int plane = 0; plane < format.planeCount(); ++plane) {
    auto* samples = reinterpret_cast<float*>(buffer.mutablePlaneData(plane));
    const std::size_t count = buffer.planeByteCount() / sizeof(float);
    for (std::size_t i = 0; i < count; ++i) samples[i] = value;
  }
  return buffer;
}

// The comparison is exact, so the faintest non-zero sample counts as sound; a buffer without
// frames is silent.
inline bool isDigitalSilence(const AudioBuffer& buffer) {
  for (std::int64_t f = 0; f < buffer.frameCount(); ++f)
    for (int c = 0; c < buffer.format().channelCount; ++c)
      if (buffer.sampleAt(f, c) != 0.0f) return false;
  return true;
}

}  // namespace qf::test

/*
 * Checks AudioBuffer's time arithmetic, its sample layouts and its sharing rules. Buffers are
 * built through the public factories and read back with sampleAt, so one expectation can cover
 * int16 interleaved and float planar storage alike. Times are compared exactly where the sample
 * rate is whole and with a tolerance where it isn't.
 */
#include "platform/media/AudioBuffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace qf;

TEST(AudioBuffer, DurationAndEndAreExactOnTheSampleRate) {
  AudioFormat format{.sampleRate = 48000, .channelCount = 2};
  AudioBuffer buffer = AudioBuffer::create(format, 1024, MediaTime(3, 1));
  ASSERT_TRUE(buffer.isValid());
  EXPECT_EQ(buffer.duration(), MediaTime(1024, 48000));
  // Three seconds is 144000 ticks of 1/48000, so the end is at tick 145024 with no rounding.
  EXPECT_EQ(buffer.endTime(), MediaTime(3 * 48000 + 1024, 48000));
  // Interleaved audio has one plane, so its size covers both channels: 8192 bytes.
  EXPECT_EQ(buffer.planeByteCount(), 1024u * 2 * 4);
  EXPECT_EQ(buffer.sampleAt(10, 1), 0.0f);  // silence
  // A fractional rate takes the path through seconds, hence the tolerance in place of equality.
  AudioFormat odd{.sampleRate = 44100.5, .channelCount = 1};
  EXPECT_NEAR(AudioBuffer::create(odd, 44100, MediaTime::zero()).duration().seconds(), 44100 / 44100.5, 1e-9);
  EXPECT_FALSE(AudioBuffer::create(AudioFormat{.sampleRate = 0}, 10, MediaTime::zero()).isValid());
  EXPECT_FALSE(AudioBuffer::create(format, -1, MediaTime::zero()).isValid());
  EXPECT_EQ(format.description(), "48000 Hz 2 ch float32 interleaved");
}

// Puts the same values through both copying factories, so a mix-up of frame and channel order in
// either layout shows as a wrong value.
TEST(AudioBuffer, CopiesReadEveryLayout) {
  // Frame f of channel c holds (f * 10 + c) / 100.
  const int frames = 6, channels = 3;
  std::vector<std::int16_t> interleaved16;
  std::vector<std::vector<float>> planar(channels);
  for (int f = 0; f < frames; ++f)
    for (int c = 0; c < channels; ++c) {
      float value = static_cast<float>(f * 10 + c) / 100.0f;
      // The cast drops the fraction, losing less than one step of 1/32768, about 0.00003; the 1e-4
      // tolerance below allows for that. The largest value is 0.52, so nothing overflows.
      interleaved16.push_back(static_cast<std::int16_t>(value * 32768.0f));
      planar[c].push_back(value);
    }
  AudioFormat int16{.sampleRate = 16000, .channelCount = channels, .sampleFormat = AudioSampleFormat::int16};
  AudioBuffer a = AudioBuffer::copyOf(int16, std::as_bytes(std::span(interleaved16)), MediaTime::zero());
  AudioFormat planarFloat{.sampleRate = 16000, .channelCount = channels, .isInterleaved = false};
  // These spans only view the vectors in `planar`, which must stay alive and unresized until the
  // copy is made.
  std::vector<std::span<const std::byte>> planes;
  for (auto& p : planar) planes.push_back(std::as_bytes(std::span(p)));
  AudioBuffer b = AudioBuffer::copyOfPlanar(planarFloat, planes, MediaTime::zero());
  // 36 bytes at 6 bytes a frame make 6 frames.
  ASSERT_EQ(a.frameCount(), frames);
  ASSERT_EQ(b.frameCount(), frames);
  EXPECT_EQ(b.planeCount(), channels);
  for (int f = 0; f < frames; ++f)
    for (int c = 0; c < channels; ++c) {
      EXPECT_NEAR(a.sampleAt(f, c), (f * 10 + c) / 100.0, 1e-4);
      EXPECT_FLOAT_EQ(b.sampleAt(f, c), (f * 10 + c) / 100.0f);
    }
  // A byte count that is not whole frames is refused.
  EXPECT_FALSE(AudioBuffer::copyOf(int16, std::as_bytes(std::span(interleaved16)).first(5), MediaTime::zero())
                   .isValid());
}

TEST(AudioBuffer, RetimingSharesSamplesAndSlicesCopyThem) {
  AudioFormat format{.sampleRate = 48000, .channelCount = 1};
  AudioBuffer buffer = AudioBuffer::create(format, 480, MediaTime(10, 1));
  for (int i = 0; i < 480; ++i) {
    float value = static_cast<float>(i) / 480.0f;
    // This works only before the buffer is copied below; from then on mutablePlaneData returns
    // null.
    std::memcpy(buffer.mutablePlaneData(0) + i * 4, &value, 4);
  }
  AudioBuffer moved = buffer.withPresentationTime(MediaTime(7, 1));
  EXPECT_TRUE(moved.sharesSamplesWith(buffer));
  EXPECT_EQ(moved.presentationTime(), MediaTime(7, 1));
  EXPECT_EQ(buffer.presentationTime(), MediaTime(10, 1));
  EXPECT_EQ(buffer.mutablePlaneData(0), nullptr);  // shared now

  // Asks for more than is left, so the count is cut to the 240 frames after the start.
  AudioBuffer tail = buffer.slice(240, 1000);
  ASSERT_EQ(tail.frameCount(), 240);
  EXPECT_EQ(tail.presentationTime(), MediaTime(10 * 48000 + 240, 48000));
  // The first frame of the slice is source frame 240, which holds 240/480.
  EXPECT_FLOAT_EQ(tail.sampleAt(0, 0), 0.5f);
  EXPECT_FALSE(tail.sharesSamplesWith(buffer));
  // A start equal to the frame count leaves nothing, which gives an invalid buffer and not an
  // empty valid one.
  EXPECT_FALSE(buffer.slice(480, 10).isValid());
}

/*
 * Feeds a converter synthetic 44.1 kHz mono sine buffers and checks the 48 kHz stereo that comes
 * out: level, channel copies, length and timestamps, then the restart after a jump in time and the
 * refusal of unsuitable formats. The input comes from a helper whose frame counter sets both the
 * sine's phase and the buffers' times, so no audio server is needed.
 */
#include "platform/audio/AudioConverter.h"

#include "platform/audio/TestTone.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace qf {
namespace {

constexpr AudioFormat kMonoInt16{44100, 1, AudioSampleFormat::int16, true};
constexpr AudioFormat kStereoFloat{48000, 2, AudioSampleFormat::float32, true};

// 10 ms buffers of a 1 kHz sine at half scale, contiguous from `start` seconds.
std::vector<AudioBuffer> tone(double start, int buffers, std::int64_t& frame) {
  std::vector<AudioBuffer> out;
  for (int b = 0; b < buffers; ++b) {
    std::vector<std::int16_t> samples(441);
    // Taken before the loop advances frame, which the caller owns. The third buffer of a run
    // begins at frame 882 and is stamped start + 0.02 s; a new run needs frame back at 0, or it
    // begins late.
    const std::int64_t first = frame;
    for (auto& sample : samples)
      sample = static_cast<std::int16_t>(16384 * std::sin(2 * std::numbers::pi * 1000 * double(frame++) / 44100));
    out.push_back(AudioBuffer::copyOf(kMonoInt16, std::as_bytes(std::span(samples)),
                                      MediaTime::fromSeconds(start) + MediaTime(first, 44100) - MediaTime(0, 44100)));
  }
  return out;
}

TEST(AudioConverter, ResamplesAndRemixesKeepingLevelAndTimeline) {
  AudioConverter converter(kMonoInt16, kStereoFloat);
  ASSERT_TRUE(converter.isValid());
  std::int64_t frame = 0;
  std::vector<AudioBuffer> outputs;
  for (const auto& buffer : tone(100.0, 100, frame))
    if (auto out = converter.convert(buffer); out.isValid()) outputs.push_back(out);
  // The resampler's filter delays some samples; without this tail they would be missing from the
  // total below.
  if (auto tail = converter.flush(); tail.isValid()) outputs.push_back(tail);
  ASSERT_FALSE(outputs.empty());

  EXPECT_NEAR(outputs.front().presentationTime().seconds(), 100.0, 1e-9);
  std::vector<float> left;
  std::int64_t total = 0;
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    EXPECT_EQ(outputs[i].format(), kStereoFloat);
    if (i > 0) EXPECT_EQ(outputs[i].presentationTime(), outputs[i - 1].endTime()) << "output runs on without gaps";
    for (std::int64_t f = 0; f < outputs[i].frameCount(); ++f) {
      left.push_back(outputs[i].sampleAt(f, 0));
      EXPECT_EQ(outputs[i].sampleAt(f, 0), outputs[i].sampleAt(f, 1)) << "mono goes to both channels alike";
    }
    total += outputs[i].frameCount();
  }
  EXPECT_NEAR(double(total), 48000.0, 48.0) << "one second in, one second out";
  // Drops 0.1 s at each end, where the resampler's filter has incomplete input.
  std::vector<float> steady(left.begin() + 4800, left.end() - 4800);
  // 16384 of int16's 32768 is 0.5 as a float, the level expected back.
  EXPECT_NEAR(20 * std::log10(test::toneAmplitude(steady, 48000, 1000) / 0.5), 0.0, 0.2);
}

TEST(AudioConverter, RestartsAtAGapAndRefusesOtherFormats) {
  AudioConverter converter(kMonoInt16, kStereoFloat);
  std::int64_t frame = 0;
  // Twenty 10 ms buffers, so the converter next expects input at 10.2 s; the run at 11.2 s lies
  // far outside the 20 ms it takes for jitter.
  for (const auto& buffer : tone(10.0, 20, frame)) converter.convert(buffer);
  // One second of silence from the source: the converter follows the new time.
  frame = 0;
  AudioBuffer afterGap;
  // Keeps the first valid output only, since the resampler may hold back everything from the first
  // buffer after its restart.
  for (const auto& buffer : tone(11.2, 5, frame))
    if (auto out = converter.convert(buffer); out.isValid() && !afterGap.isValid()) afterGap = out;
  ASSERT_TRUE(afterGap.isValid());
  EXPECT_NEAR(afterGap.presentationTime().seconds(), 11.2, 1e-6);

  AudioBuffer wrong = AudioBuffer::create(kStereoFloat, 480, MediaTime::fromSeconds(12));
  EXPECT_FALSE(converter.convert(wrong).isValid());
  EXPECT_FALSE(AudioConverter(AudioFormat{0, 1}, kStereoFloat).isValid());
}

}  // namespace
}  // namespace qf

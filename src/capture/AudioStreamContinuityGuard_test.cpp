/*
 * Feeds the guard short tone buffers at chosen presentation times and checks both what comes back
 * and what was counted. The tests build their own guards, since a guard carries its format,
 * expected next time and counters from one call to the next. In most of them a first buffer fixes
 * the format and the time the stream should go on from, and a later one brings a gap, an overlap
 * or another format. The returned list is then compared by length, times and samples, and the
 * snapshot shows how the guard accounted for the span.
 */
#include "capture/AudioStreamContinuityGuard.h"

#include "capture/testing/AudioTestBuffers.h"

#include <gtest/gtest.h>

using namespace qf;
using namespace qf::test;

namespace {

// The tables below spell out gaps on either side of 0.15 s, so a new engine value means new rows
// there too.
constexpr double kThreshold = AudioStreamContinuityGuard::kEngineGapThresholdSeconds;

// 10 ms buffers of a stereo float tone at 48 kHz.
AudioBuffer block(double seconds, const AudioFormat& format = floatFormat()) {
  // The frame count follows the rate, so a block lasts 10 ms in whichever format: 480 frames at 48
  // kHz, 441 at 44.1 kHz, 80 at 8 kHz. Rounding keeps a product just under the whole number from
  // losing a frame.
  return toneBuffer(format, std::llround(format.sampleRate * 0.01), seconds);
}

std::vector<double> durations(const std::vector<AudioBuffer>& buffers) {
  std::vector<double> result;
  for (const auto& b : buffers) result.push_back(b.duration().seconds());
  return result;
}

}  // namespace

TEST(AudioStreamContinuityGuard, FirstBufferEstablishesTheFormatAndComesBackUnchanged) {
  AudioStreamContinuityGuard guard("system", kThreshold);
  // A start well after zero shows that the first buffer is not measured against time zero, which
  // would put 37.5 s of silence in front of it.
  const AudioBuffer first = block(37.5);
  auto out = guard.process(first);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_TRUE(out[0].sharesSamplesWith(first));
  EXPECT_EQ(out[0].presentationTime(), first.presentationTime());
  EXPECT_EQ(guard.establishedFormat(), floatFormat());

  // The common path: a contiguous buffer in the same format is passed on without a copy.
  const AudioBuffer second = block(37.51);
  out = guard.process(second);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_TRUE(out[0].sharesSamplesWith(second));
  // A default snapshot is all zeros, so this also proves that the contiguous buffer added nothing
  // to the micro-gap sum.
  EXPECT_EQ(guard.snapshot(), AudioStreamContinuityGuard::Snapshot{});
}

TEST(AudioStreamContinuityGuard, GapsAreFilledOrCountedByTheirLength) {
  struct Case {
    const char* name;
    double gapSeconds;
    std::vector<double> silenceSeconds;
    double microGapSeconds;
  };
  // The comparison with the threshold is strict: 0.15 s is only counted, 0.16 s is filled. A 2 ms
  // hole is small enough to be left out of the sum, and an overlap must not reduce it.
  const Case cases[] = {
      {"jitter", 0.002, {}, 0},
      {"micro gap", 0.01, {}, 0.01},
      {"exactly the threshold", 0.15, {}, 0.15},
      {"just over the threshold", 0.16, {0.16}, 0},
      {"1.2 s stall", 1.2, {0.5, 0.5, 0.2}, 0},
      {"overlap", -0.005, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AudioStreamContinuityGuard guard("mic", kThreshold);
    guard.process(block(10.0));
    // The first block runs from 10.0 to 10.01 s, so the gap is counted from its end, not from its
    // start.
    const AudioBuffer late = block(10.01 + c.gapSeconds);
    auto out = guard.process(late);
    ASSERT_EQ(out.size(), c.silenceSeconds.size() + 1);
    // The late buffer comes after the silence and still shares its samples, so filling a gap costs
    // no copy of the real audio.
    EXPECT_TRUE(out.back().sharesSamplesWith(late));
    for (std::size_t i = 0; i < c.silenceSeconds.size(); ++i) {
      // The tolerance of 0.1 ms is nearly five frames at 48 kHz; exact frame counts are the
      // business of the next test.
      EXPECT_NEAR(out[i].duration().seconds(), c.silenceSeconds[i], 1e-4);
      EXPECT_TRUE(isDigitalSilence(out[i]));
      EXPECT_EQ(out[i].format(), floatFormat());
    }
    if (!c.silenceSeconds.empty()) {
      // The silence starts where the stream left off and runs up to the late buffer.
      EXPECT_NEAR(out.front().presentationTime().seconds(), 10.01, 1e-6);
      // The list ends with the late buffer, so the last silence is the one before it. The
      // enclosing check makes sure that there is one.
      EXPECT_NEAR(out[out.size() - 2].endTime().seconds(), late.presentationTime().seconds(), 1e-4);
    }
    const auto snapshot = guard.snapshot();
    double silence = 0;
    for (double s : c.silenceSeconds) silence += s;
    EXPECT_NEAR(snapshot.infillSecondsTotal, silence, 1e-9);
    EXPECT_EQ(snapshot.infillBufferCount, std::int64_t(c.silenceSeconds.size()));
    EXPECT_NEAR(snapshot.unrepairedMicroGapSeconds, c.microGapSeconds, 1e-6);
  }
}

TEST(AudioStreamContinuityGuard, SilenceChunksHoldEveryFrameOfTheGap) {
  struct Case {
    double gapSeconds;
    std::vector<std::int64_t> frames;
  };
  // 0.7 s leaves 0.19999… s for the last chunk after the subtraction: still 9,600 frames at 48 kHz.
  const Case cases[] = {{0.7, {24000, 9600}}, {1.2, {24000, 24000, 9600}}, {0.3, {14400}}, {0.16, {7680}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.gapSeconds);
    AudioStreamContinuityGuard guard("mic", kThreshold);
    guard.process(block(10.0));
    auto out = guard.process(block(10.01 + c.gapSeconds));
    ASSERT_EQ(out.size(), c.frames.size() + 1);
    // Frames are compared exactly because a truncated last chunk would be one short: 0.7 s must
    // give 24,000 + 9,600 = 33,600 frames, the whole gap at 48 kHz.
    for (std::size_t i = 0; i < c.frames.size(); ++i) EXPECT_EQ(out[i].frameCount(), c.frames[i]) << i;
  }
}

TEST(AudioStreamContinuityGuard, AGapBeyondTheCapIsFilledForTenMinutesOnly) {
  AudioStreamContinuityGuard guard("system", kThreshold);
  const AudioFormat small = floatFormat(8000, 1);  // ten minutes of silence stay small
  guard.process(block(0, small));
  // The gap runs from 0.01 to 700.01 s, 700 s in all. The cap leaves 600 s, which in chunks of 0.5
  // s makes 1,200 buffers, and the late buffer is number 1,201.
  auto out = guard.process(block(700.01, small));
  ASSERT_EQ(out.size(), 1201u);
  EXPECT_NEAR(guard.snapshot().infillSecondsTotal, 600.0, 1e-6);
  // The stream goes on from the buffer, not from the end of the silence.
  out = guard.process(block(700.02, small));
  // Had the guard gone on from the end of the silence at 600.01 s, this buffer would seem to
  // follow a gap of about 100 s and bring more chunks.
  EXPECT_EQ(out.size(), 1u);
  EXPECT_EQ(guard.snapshot().infillBufferCount, 1200);
}

TEST(AudioStreamContinuityGuard, MicroGapsAddUpUntilReset) {
  AudioStreamContinuityGuard guard("mic", kThreshold);
  double t = 0;
  guard.process(block(t));
  // The 120 holes of 10 ms add up to 1.2 s. Each is judged by itself, so no silence is made even
  // though the sum passes the threshold many times over.
  for (int i = 0; i < 120; ++i) {
    t += 0.02;  // 10 ms of audio, then a 10 ms hole
    EXPECT_EQ(guard.process(block(t)).size(), 1u);
  }
  EXPECT_NEAR(guard.snapshot().unrepairedMicroGapSeconds, 1.2, 1e-6);
  guard.reset();
  EXPECT_EQ(guard.snapshot(), AudioStreamContinuityGuard::Snapshot{});
  // The format has to go as well, or the next recording would be converted to the format of the
  // previous one.
  EXPECT_FALSE(guard.establishedFormat());
}

TEST(AudioStreamContinuityGuard, RenegotiatedFormatsAreConvertedToTheFirstOne) {
  AudioStreamContinuityGuard guard("system", kThreshold);
  const AudioFormat cd = floatFormat(44100);
  guard.process(block(0));
  std::vector<AudioBuffer> converted;
  double t = 0.01;
  for (int i = 0; i < 20; ++i, t += 0.01)
    for (auto& out : guard.process(block(t, cd))) converted.push_back(out);
  // The loop leaves `t` at 0.21, right after the last 44.1 kHz block. This block is back in the
  // first format, so it counts as a change but needs no conversion.
  guard.process(block(t));
  const auto snapshot = guard.snapshot();
  // Changes are counted between neighbouring inputs, not against the first format, or the twenty
  // 44.1 kHz blocks would count twenty times.
  EXPECT_EQ(snapshot.formatChangeCount, 2);  // to 44.1 kHz and back
  EXPECT_EQ(snapshot.convertedBufferCount, 20);
  EXPECT_EQ(snapshot.infillBufferCount, 0);
  ASSERT_FALSE(converted.empty());
  // Twenty blocks of 441 frames make 8,820 frames in, and 8,820 × 48,000 / 44,100 gives the 9,600
  // expected out.
  std::int64_t frames = 0;
  for (const auto& b : converted) {
    EXPECT_EQ(b.format(), floatFormat());
    frames += b.frameCount();
  }
  // 0.2 s of 44.1 kHz audio comes out as about 0.2 s at 48 kHz (less what the resampler holds).
  EXPECT_NEAR(double(frames), 9600.0, 64.0);
  EXPECT_NEAR(converted.front().presentationTime().seconds(), 0.01, 1e-3);
  // The tone survives the conversion at its level.
  float peak = 0;
  for (std::int64_t f = 0; f < converted.back().frameCount(); ++f)
    peak = std::max(peak, std::abs(converted.back().sampleAt(f, 0)));
  EXPECT_NEAR(peak, 0.25f, 0.02f);
}

TEST(AudioStreamContinuityGuard, InterleavingCountsAsAChangeOnlyForTwoOrMoreChannels) {
  struct Case {
    int channels;
    std::int64_t expectedChanges;
  };
  // With a single channel, interleaved and planar samples lie in memory in the same way, so there
  // is nothing to convert. With two channels the order differs.
  for (const Case c : {Case{2, 1}, Case{1, 0}}) {
    SCOPED_TRACE(c.channels);
    AudioStreamContinuityGuard guard("mic", kThreshold);
    guard.process(block(0, floatFormat(48000, c.channels, true)));
    auto out = guard.process(block(0.01, floatFormat(48000, c.channels, false)));
    EXPECT_EQ(guard.snapshot().formatChangeCount, c.expectedChanges);
    ASSERT_FALSE(out.empty());
    // The mono buffer may keep its own interleaving flag, so plain equality of the formats would
    // be too strict here.
    EXPECT_TRUE(audioFormatsMatch(*guard.establishedFormat(), out.back().format()));
  }
}

TEST(AudioStreamContinuityGuard, AMonoStreamThatTurnsStereoIsMadeMonoAgain) {
  AudioStreamContinuityGuard guard("mic", kThreshold);
  guard.process(block(0, floatFormat(48000, 1)));
  auto out = guard.process(block(0.01, floatFormat(48000, 2)));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].format().channelCount, 1);
  EXPECT_EQ(guard.snapshot().convertedBufferCount, 1);
}

TEST(AudioStreamContinuityGuard, ABufferThatCannotBeConvertedIsReplacedBySilenceOfItsLength) {
  AudioStreamContinuityGuard guard("mic", kThreshold);
  guard.process(block(0));
  // A rate no resampler accepts: one frame of it lasts 2.5 s.
  const AudioFormat broken{.sampleRate = 0.4, .channelCount = 2};
  auto out = guard.process(AudioBuffer::create(broken, 1, MediaTime::fromSeconds(0.01)));
  double seconds = 0;
  // The 2.5 s are longer than one silence chunk of 0.5 s, so the replacement comes in several
  // buffers and only their sum can be checked.
  for (const auto& b : out) {
    EXPECT_EQ(b.format(), floatFormat());
    EXPECT_TRUE(isDigitalSilence(b));
    seconds += b.duration().seconds();
  }
  EXPECT_NEAR(seconds, 2.5, 1e-4);
  EXPECT_NEAR(out.front().presentationTime().seconds(), 0.01, 1e-6);
  EXPECT_EQ(guard.snapshot().droppedIncompatibleBufferCount, 1);
  // The replaced span counts as infill as well as a dropped buffer, so the total covers more than
  // gaps.
  EXPECT_NEAR(guard.snapshot().infillSecondsTotal, 2.5, 1e-6);
  // The stream continues after the replaced buffer's own length.
  EXPECT_EQ(guard.process(block(2.51)).size(), 1u);
}

TEST(AudioStreamContinuityGuard, TheTailCarriesTheStreamToTheStopTime) {
  AudioStreamContinuityGuard fresh("system", kThreshold);
  // Before the first buffer there is neither a format to make silence in nor a time to start from,
  // so the stop time alone yields nothing.
  EXPECT_TRUE(fresh.fillTail(MediaTime::fromSeconds(5)).empty());

  AudioStreamContinuityGuard guard("system", kThreshold);
  guard.process(block(0));  // the stream should go on at 0.01
  // The stream ends at 0.01 s, which leaves 0.1 s, below the threshold. The tail follows the same
  // limit as a gap between buffers.
  EXPECT_TRUE(guard.fillTail(MediaTime::fromSeconds(0.11)).empty());
  EXPECT_EQ(guard.snapshot().tailInfillSeconds, 0);
  EXPECT_TRUE(guard.fillTail(MediaTime::invalid()).empty());

  auto tail = guard.fillTail(MediaTime::fromSeconds(2.01));
  // Exact comparison of doubles works because 0.5 s is a binary fraction; chunks of 0.2 s would
  // need a tolerance.
  EXPECT_EQ(durations(tail), (std::vector<double>{0.5, 0.5, 0.5, 0.5}));
  EXPECT_NEAR(tail.back().endTime().seconds(), 2.01, 1e-6);
  EXPECT_NEAR(guard.snapshot().tailInfillSeconds, 2.0, 1e-9);
  // The tail moved the stream's end: asking again adds nothing.
  EXPECT_TRUE(guard.fillTail(MediaTime::fromSeconds(2.01)).empty());
}

TEST(AudioStreamContinuityGuard, ASpanSetBackByTheOwnerBecomesSilenceBeforeTheNextBuffer) {
  AudioStreamContinuityGuard guard("mic", kThreshold);
  EXPECT_FALSE(guard.expectedNextPTS().isValid());
  guard.process(block(0));
  guard.process(block(0.01));  // refused by the writer: the owner rewinds to its start
  EXPECT_NEAR(guard.expectedNextPTS().seconds(), 0.02, 1e-9);
  guard.setExpectedNextPTS(MediaTime::fromSeconds(0.01));
  // The next buffer 0.3 s later brings the lost 10 ms with the gap after it.
  const auto out = guard.process(block(0.31));
  ASSERT_EQ(out.size(), 2u);
  EXPECT_NEAR(out[0].presentationTime().seconds(), 0.01, 1e-6);
  // The silence runs from 0.01 to 0.31 s. Without the rewind it would start at 0.02 s and last
  // 0.29 s, which the tolerance of 1 ms tells apart.
  EXPECT_NEAR(out[0].duration().seconds(), 0.3, 1e-3);
  EXPECT_NEAR(out[1].presentationTime().seconds(), 0.31, 1e-9);
}

TEST(AudioStreamContinuityGuard, TelemetryCarriesTheCountersUnderThePrefix) {
  AudioStreamContinuityGuard guard("mic", kThreshold);
  guard.process(block(0));
  guard.process(block(1.21));    // a 1.2 s stall
  guard.process(block(1.2234));  // a 3.4 ms micro-gap
  // The last block ends at 1.2334 s, so the tail is 2.0 s long and comes as four chunks.
  guard.fillTail(MediaTime::fromSeconds(3.2334));
  const auto properties = guard.telemetryProperties("mic_guard_");
  const auto number = [&](const char* key) { return properties.at(std::string("mic_guard_") + key).number().value(); };
  // Seven of these are the snapshot's fields; the eighth is the count of unsupported format
  // buffers, which the snapshot does not carry.
  EXPECT_EQ(properties.size(), 8u);
  // The stall's 1.2 s and the tail's 2.0 s both go into this total, so the tail figure below is a
  // part of it and must not be added again.
  EXPECT_DOUBLE_EQ(number("infill_seconds"), 3.2);
  EXPECT_DOUBLE_EQ(number("tail_infill_seconds"), 2.0);
  EXPECT_DOUBLE_EQ(number("unrepaired_micro_gap_seconds"), 0.0);  // 0.0034 rounds to 0.00
  // Three chunks for the stall (0.5, 0.5, 0.2) and four for the tail.
  EXPECT_EQ(*properties.at("mic_guard_infill_buffers").integer(), 7);
  EXPECT_EQ(*properties.at("mic_guard_format_change_count").integer(), 0);
  EXPECT_EQ(*properties.at("mic_guard_unsupported_format_buffers").integer(), 0);
}

TEST(AudioStreamContinuityGuard, BuffersItCannotJudgePassThroughUntouched) {
  AudioStreamContinuityGuard guard("system", kThreshold);
  guard.process(block(0));
  const AudioBuffer untimed = block(0).withPresentationTime(MediaTime::invalid());
  // Its time of 9 s would look like a gap of almost nine seconds if a buffer without frames were
  // judged.
  const AudioBuffer empty = AudioBuffer::create(floatFormat(), 0, MediaTime::fromSeconds(9));
  for (const AudioBuffer& odd : {untimed, empty, AudioBuffer()}) {
    auto out = guard.process(odd);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].isValid(), odd.isValid());
  }
  // None of the three may leave a trace in the counters, neither as a gap nor as a change of
  // format.
  EXPECT_EQ(guard.snapshot(), AudioStreamContinuityGuard::Snapshot{});
}

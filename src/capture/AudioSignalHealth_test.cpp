/*
 * Checks the signal analysis from its parts up to the whole path: texts, window layout, bucket
 * arithmetic, classification, then a sampler fed with generated buffers. The classification tests
 * use hand-made reports and so do not depend on the measuring code. Many inputs sit exactly on a
 * threshold or just beside it, to pin down which side is inclusive.
 */
#include "capture/AudioSignalHealth.h"

#include "capture/testing/AudioTestBuffers.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace qf;
using namespace qf::test;
namespace A = AudioSignalHealthAnalyzer;
using C = AudioSignalClassification;
using P = AudioSignalSlicePosition;

namespace {

// The bucket ratios are left at 0 because classify does not read them. The sample count is 600
// whatever the status, so a noSamples slice is rejected by its status alone.
AudioSignalSliceReport slice(P position, double rms, double peak, AudioSignalSliceStatus status = AudioSignalSliceStatus::decoded) {
  AudioSignalSliceReport report;
  report.window = {position, 0, 1};
  report.status = status;
  report.statistics = {600, rms, peak, 0, 0};
  return report;
}

// Takes RMS and peak in dBFS for beginning, middle and end, in that order.
std::vector<AudioSignalSliceReport> three(double rmsB, double peakB, double rmsM, double peakM, double rmsE, double peakE) {
  return {slice(P::beginning, rmsB, peakB), slice(P::middle, rmsM, peakM), slice(P::end, rmsE, peakE)};
}

}  // namespace

// The texts are matched exactly, so neither the C++ spelling of an enumerator nor a capital letter
// is accepted.
TEST(AudioSignalHealth, RawTextsRoundTripAndUnknownTextsGiveNothing) {
  for (auto c : {C::signalObserved, C::signalDropoutObserved, C::allSampledNearSilent, C::allSampledDigitalZero,
                 C::analysisInconclusive})
    EXPECT_EQ(audioSignalClassificationFromString(toString(c)), c);
  EXPECT_EQ(toString(C::allSampledDigitalZero), "all_sampled_digital_zero");
  EXPECT_EQ(toString(AudioSignalSliceStatus::noSamples), "no_samples");
  EXPECT_EQ(toString(AudioSignalSource::microphoneSidecar), "microphone_sidecar");
  EXPECT_FALSE(audioSignalClassificationFromString("signalObserved"));
  EXPECT_FALSE(audioSignalSlicePositionFromString("Middle"));
}

TEST(AudioSignalHealth, WindowsSitAtTheStartMiddleAndEndAndNeverExceedTwoSeconds) {
  using W = AudioSignalWindow;
  // 0.3 s is the shortest duration that still gets windows: three of 0.1 s, end to end.
  const auto short_ = A::sampleWindows(0.3);
  ASSERT_EQ(short_.size(), 3u);
  EXPECT_NEAR(short_[1].startSeconds, 0.1, 1e-12);
  EXPECT_NEAR(short_[2].startSeconds, 0.2, 1e-12);
  EXPECT_NEAR(short_[0].durationSeconds, 0.1, 1e-12);
  // Here the 2 s limit applies, since 9 / 3 would be 3; the middle window starts at (9 − 2) / 2 =
  // 3.5.
  EXPECT_EQ(A::sampleWindows(9), (std::vector<W>{{P::beginning, 0, 2}, {P::middle, 3.5, 2}, {P::end, 7, 2}}));
  EXPECT_TRUE(A::sampleWindows(0.29).empty());
  EXPECT_TRUE(A::sampleWindows(std::nan("")).empty());
  EXPECT_TRUE(A::sampleWindows(INFINITY).empty());
}

TEST(AudioSignalHealth, BucketsCloseAtTheirSizeAndAtTheEndWithInclusiveThresholds) {
  // 1,000 samples in buckets of 600: one full bucket and one of 400.
  std::vector<float> samples(1000, 0.5f);
  std::fill(samples.begin() + 600, samples.end(), 0.0f);
  // The 400 zeros left open after the first bucket are closed by statistics() and count as a full
  // bucket, for both near silence and digital zero: 1 of 2 gives 0.5. The loud bucket counts for
  // neither.
  const auto stats = A::statistics(samples, 600);
  EXPECT_EQ(stats.sampleCount, 1000);
  EXPECT_EQ(stats.digitalZeroBucketRatio, 0.5);
  EXPECT_EQ(stats.nearSilentBucketRatio, 0.5);
  EXPECT_NEAR(*stats.peakDBFS, 20 * std::log10(0.5), 1e-9);

  // A bucket at −80 dBFS is near silent (inclusive); one a little above is not.
  EXPECT_EQ(A::statistics(std::vector<float>(600, 0.0001f), 600).nearSilentBucketRatio, 1.0);
  // 0.000102 is about −79.8 dBFS, just above the limit.
  EXPECT_EQ(A::statistics(std::vector<float>(600, 0.000102f), 600).nearSilentBucketRatio, 0.0);
  EXPECT_EQ(A::statistics(std::vector<float>(600, 0.00000009f), 600).digitalZeroBucketRatio, 1.0);

  // No samples means empty optionals, whereas ten zeros, too few to fill a bucket, still give real
  // levels at the −160 floor.
  EXPECT_EQ(A::statistics({}, 600), AudioSignalStatistics{});
  const auto zeros = A::statistics(std::vector<float>(10, 0.0f), 600);
  EXPECT_EQ(zeros.rmsDBFS, -160.0);
  EXPECT_EQ(zeros.peakDBFS, -160.0);
}

// Several cases satisfy more than one test, so they fix the order as well as the thresholds. The
// −155/−150 case would also pass as near silent, and the −90/−60 case shows that peaks do not
// prevent near silence when the RMS is low enough.
TEST(AudioSignalHealth, ClassificationTestsDropoutThenDigitalZeroThenSilence) {
  struct Case {
    std::vector<AudioSignalSliceReport> slices;
    C expected;
  } cases[] = {
      {three(-20, -6, -20, -6, -20, -6), C::signalObserved},
      {three(-20, -6, -150, -150, -150, -140), C::signalDropoutObserved},  // end peak exactly −140
      {three(-80, -70, -150, -150, -150, -150), C::allSampledNearSilent},  // beginning at exactly −80: no dropout
      {three(-155, -150, -155, -150, -155, -150), C::allSampledDigitalZero},
      {three(-90, -60, -90, -60, -90, -60), C::allSampledNearSilent},
      {{slice(P::beginning, -20, -6), slice(P::middle, -20, -6)}, C::analysisInconclusive},
      {{slice(P::beginning, -20, -6), slice(P::middle, -20, -6), slice(P::end, -20, -6, AudioSignalSliceStatus::noSamples)},
       C::analysisInconclusive},
      {{}, C::analysisInconclusive},
  };
  for (const auto& c : cases) EXPECT_EQ(A::classify(c.slices), c.expected) << toString(c.expected);

  // The order of precedence: silence of both kinds weakens to near silent, a dropout beats a
  // signal, and one inconclusive verdict keeps silence from being claimed.
  EXPECT_EQ(A::aggregate({C::allSampledDigitalZero, C::allSampledNearSilent}), C::allSampledNearSilent);
  EXPECT_EQ(A::aggregate({C::signalObserved, C::signalDropoutObserved}), C::signalDropoutObserved);
  EXPECT_EQ(A::aggregate({C::allSampledNearSilent, C::analysisInconclusive}), C::analysisInconclusive);
  EXPECT_EQ(A::aggregate({C::allSampledDigitalZero, C::allSampledDigitalZero}), C::allSampledDigitalZero);
  EXPECT_EQ(A::aggregate({}), C::analysisInconclusive);
}

TEST(AudioSignalHealth, TheSamplerMeasuresOnlyTheWindowsFramesDecimatedToAbout12kHz) {
  // 9 s of 48 kHz stereo: windows 0–2, 3.5–5.5, 7–9; a tone only in the first and last.
  auto sampler = A::makeMixedOutputSampler(9);
  const auto format = floatFormat(48000, 2);
  // Ninety buffers of 4,800 frames cover the 9 s without gaps. The quiet stretch from 3 s to 6 s
  // surrounds the whole middle window, so that window sees only zeros.
  for (int i = 0; i < 90; ++i) {
    const double t = i * 0.1;
    const bool loud = t < 3 || t >= 6;
    A::accumulate(sampler, loud ? toneBuffer(format, 4800, t, 0.5f) : constantBuffer(format, 4800, t, 0.0f));
  }
  const auto reports = A::sliceReports(sampler);
  ASSERT_EQ(reports.size(), 3u);
  // Every 4th frame of 2 s at 48 kHz: 24,000 mono values per window.
  for (const auto& report : reports) EXPECT_EQ(report.statistics.sampleCount, 24000);
  EXPECT_GT(*reports[0].statistics.rmsDBFS, -12);
  EXPECT_EQ(*reports[1].statistics.peakDBFS, -160);
  // A silent middle is no dropout, because the end window is loud again.
  EXPECT_EQ(A::classify(reports), C::signalObserved);

  // A buffer straddling a window's start gives only the frames from the start on.
  auto straddle = A::makeMixedOutputSampler(9);
  A::accumulate(straddle, toneBuffer(format, 48000, 3.0, 0.5f));  // 3.0–4.0 s, window starts at 3.5
  EXPECT_EQ(straddle.entries[1].accumulator.sampleCount, 6000);   // 0.5 s every 4th frame
  EXPECT_EQ(straddle.entries[0].accumulator.sampleCount, 0);
}

// Each format breaks a different rule: the sample type, the interleaving and the 12 kHz minimum.
// The good buffer that follows must not restore the sampler.
TEST(AudioSignalHealth, AnUnmeasurableFormatMakesTheSamplerIncomparableForGood) {
  for (const auto& bad : {AudioFormat{48000, 2, AudioSampleFormat::int16, true}, floatFormat(48000, 2, false),
                          floatFormat(11025, 2)}) {
    auto sampler = A::makeMixedOutputSampler(9);
    A::accumulate(sampler, constantBuffer(bad, 4800, 0, 0.0f));
    A::accumulate(sampler, toneBuffer(floatFormat(), 4800, 0.1, 0.5f));  // still measured…
    EXPECT_GT(sampler.entries[0].accumulator.sampleCount, 0);
    EXPECT_TRUE(A::sliceReports(sampler).empty());  // …but never reported
    EXPECT_EQ(A::classify(A::sliceReports(sampler)), C::analysisInconclusive);
  }
  // Too short for windows, so accumulate returns before it looks at the format, and the reports
  // are empty for lack of entries.
  auto none = A::makeMixedOutputSampler(0.29);
  A::accumulate(none, toneBuffer(floatFormat(), 4800, 0, 0.5f));
  EXPECT_TRUE(none.entries.empty());
  EXPECT_TRUE(A::sliceReports(none).empty());
}

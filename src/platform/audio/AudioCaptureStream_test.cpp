/*
 * Checks device lookup and capture against a running PulseAudio server whose default output must
 * be the sink qf_test_sink. The capture test plays a sine into that output, records the output's
 * monitor, and compares level and timestamps with what was played. The capture callback runs on
 * the stream's own thread and fills vectors that the test thread polls, so both sides go through
 * one mutex.
 */
#include "platform/audio/AudioCaptureStream.h"

#include "platform/audio/AudioDevices.h"
#include "platform/audio/TestTone.h"
#include "platform/system/Clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <numbers>
#include <thread>
#include <vector>

namespace qf {
namespace {

TEST(AudioDevices, ResolveTheDefaultOutputsMonitorAndTheDefaultSource) {
  auto monitor = AudioDevices::defaultSinkMonitorID();
  ASSERT_TRUE(monitor) << monitor.error().message();
  EXPECT_EQ(*monitor, "qf_test_sink.monitor");
  auto defaultSource = AudioDevices::defaultSourceID();
  ASSERT_TRUE(defaultSource);
  auto sources = AudioDevices::sources();
  ASSERT_TRUE(sources);
  auto found = std::find_if(sources->begin(), sources->end(), [&](auto& d) { return d.uniqueID == *monitor; });
  ASSERT_NE(found, sources->end());
  EXPECT_TRUE(found->isMonitor);
  EXPECT_GT(found->nativeFormat.sampleRate, 0);
  EXPECT_GE(found->nativeFormat.channelCount, 1);
  auto missing = AudioDevices::source("no_such_source");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, AudioCaptureError::Code::deviceNotFound);
}

TEST(AudioCaptureStream, CapturesAToneAtItsLevelWithContinuousHostTimes) {
  constexpr float amplitude = 0.25f;  // −12 dBFS
  constexpr double frequency = 997;
  test::TonePlayer tone(frequency, amplitude);
  ASSERT_TRUE(tone.playing());
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));  // the sink settles before recording

  std::mutex mutex;
  std::vector<float> samples;
  std::vector<std::pair<double, double>> spans;  // start, end in host seconds
  std::vector<double> arrivals;
  auto monitor = AudioDevices::defaultSinkMonitorID();
  ASSERT_TRUE(monitor);
  auto stream = AudioCaptureStream::start({.sourceID = *monitor, .sampleRate = 48000.0, .channelCount = 2},
                                          [&](AudioBuffer buffer) {
                                            std::lock_guard lock(mutex);
                                            // Only the left channel is kept, so samples.size()
                                            // counts frames: 48000 entries are one second,
                                            // although the buffers are stereo.
                                            for (std::int64_t i = 0; i < buffer.frameCount(); ++i) samples.push_back(buffer.sampleAt(i, 0));
                                            spans.emplace_back(buffer.presentationTime().seconds(), buffer.endTime().seconds());
                                            arrivals.push_back(hostTimeSeconds());
                                          });
  ASSERT_TRUE(stream) << stream.error().message() << " " << stream.error().detail;
  EXPECT_EQ((*stream)->format().sampleRate, 48000);
  EXPECT_EQ((*stream)->format().channelCount, 2);
  // Up to 200 waits of 20 ms, 4 s in all, for 72000 frames (1.5 s). The lock is taken after the
  // sleep and dropped each round, so the callback can append meanwhile.
  for (int i = 0; i < 200; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::lock_guard lock(mutex);
    if (samples.size() >= 48000 * 1.5) break;
  }
  (*stream)->stop();
  // Locked only after stop(): if stop() waited for a callback that was itself waiting for this
  // mutex, the test would hang.
  std::lock_guard lock(mutex);
  ASSERT_GE(samples.size(), std::size_t(48000));
  // Skip the first 0.2 s, where the stream may still start up.
  std::vector<float> steady(samples.begin() + 9600, samples.end());
  // Relative to the played level: a measured 0.25 gives 0 dB, and the 1 dB tolerance accepts
  // roughly 0.223 to 0.281.
  const double levelDb = 20 * std::log10(test::toneAmplitude(steady, 48000, frequency) / amplitude);
  EXPECT_NEAR(levelDb, 0.0, 1.0) << "captured at the tone's level";

  // After the start-up buffers: stamped with when they were captured (on the host clock, at most a
  // little after arrival when jitter is snapped), and each one following the last.
  int discontinuities = 0;
  for (std::size_t i = 5; i < spans.size(); ++i) {
    EXPECT_LE(spans[i].first, arrivals[i] + 0.1);
    EXPECT_GT(spans[i].first, arrivals[i] - 2.0);
    // The absolute distance between the previous end and this start, so overlaps count as well as
    // gaps.
    if (std::abs(spans[i].first - spans[i - 1].second) > 0.03) ++discontinuities;
  }
  // A loaded machine may delay a callback past the snapping window now and then.
  EXPECT_LE(discontinuities, std::max<int>(2, int(spans.size()) / 10)) << "buffers of a running stream are contiguous";
}

TEST(AudioCaptureStream, RefusesAnUnknownSource) {
  auto stream = AudioCaptureStream::start({.sourceID = "no_such_source"}, [](AudioBuffer) {});
  ASSERT_FALSE(stream);
  // The same code AudioDevices::source gives for a missing name, returned by start() itself and
  // not through an error handler later.
  EXPECT_EQ(stream.error().code, AudioCaptureError::Code::deviceNotFound);
}

}  // namespace
}  // namespace qf

/*
 * Runs the playback stream against a live PulseAudio server and judges it by recording what the
 * sink plays and measuring one frequency in it. It needs `qf_test_sink` to be the server's default
 * output. One test follows a tone through playing, pausing and resuming; the other checks two
 * starts that must fail.
 */
#include "platform/audio/AudioPlaybackStream.h"

#include "platform/audio/AudioCaptureStream.h"
#include "platform/audio/AudioDevices.h"
#include "platform/audio/SinkRecorder.h"
#include "platform/audio/TestTone.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <numbers>
#include <thread>
#include <vector>

namespace qf {
namespace {

using namespace std::chrono_literals;

// A frequency no other test plays into the shared test sink.
constexpr double kFrequency = 1234;
// Well above the 0.05 tolerance and the 0.01 silence limit, so playing and paused cannot be
// confused.
constexpr float kAmplitude = 0.25f;

using test::recordSink;

TEST(AudioPlaybackStream, WhatTheRendererWritesIsHeardAndPausingSilencesIt) {
  // Counts frames across render calls, so the sine carries on in phase from one buffer to the
  // next.
  std::atomic<std::int64_t> frame = 0;
  auto out = AudioPlaybackStream::start({.sampleRate = 48000, .channelCount = 2}, [&](std::span<float> samples) {
    for (std::size_t i = 0; i + 1 < samples.size(); i += 2, ++frame)
      samples[i] = samples[i + 1] =
          kAmplitude * float(std::sin(2 * std::numbers::pi * kFrequency * double(frame.load()) / 48000.0));
  });
  ASSERT_TRUE(out) << out.error().message() << " " << out.error().detail;
  EXPECT_EQ((*out)->sinkID(), "qf_test_sink");
  std::this_thread::sleep_for(300ms);  // the sink settles
  auto playing = recordSink(0.5);
  EXPECT_NEAR(test::toneAmplitude(playing, 48000, kFrequency), kAmplitude, 0.05);
  const double heard = (*out)->playedSeconds();
  EXPECT_GT(heard, 0.0);
  // What was heard cannot exceed what was rendered; the difference is still queued.
  EXPECT_LE(heard, double((*out)->renderedFrameCount()) / 48000.0);

  (*out)->setPaused(true);
  EXPECT_TRUE((*out)->isPaused());
  std::this_thread::sleep_for(200ms);  // what was queued before the cork has been played or dropped
  // Read after the settling time, so a request under way during the cork is already counted.
  const std::int64_t renderedWhilePaused = (*out)->renderedFrameCount();
  auto paused = recordSink(0.5);
  EXPECT_LT(test::toneAmplitude(paused, 48000, kFrequency), 0.01);
  EXPECT_EQ((*out)->renderedFrameCount(), renderedWhilePaused);  // a corked stream asks for nothing

  (*out)->setPaused(false);
  std::this_thread::sleep_for(300ms);
  auto resumed = recordSink(0.5);
  EXPECT_NEAR(test::toneAmplitude(resumed, 48000, kFrequency), kAmplitude, 0.05);
  EXPECT_GT((*out)->playedSeconds(), heard);
}

TEST(AudioPlaybackStream, RefusesAnOutputThatDoesNotExistAndABadFormat) {
  // An empty renderer will do, since the stream does not get as far as playing.
  auto missing = AudioPlaybackStream::start({.sinkID = "no_such_sink"}, {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, AudioCaptureError::Code::deviceNotFound);
  // The format is checked before connecting, so this case does not depend on the server.
  auto format = AudioPlaybackStream::start({.channelCount = 0}, {});
  ASSERT_FALSE(format);
  EXPECT_EQ(format.error().code, AudioCaptureError::Code::invalidFormat);
}

}  // namespace
}  // namespace qf

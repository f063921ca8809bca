#pragma once
// Test-only: records what the test sink plays, from its monitor (mono, 48 kHz), either while the
// test goes on (`SinkRecorder`, stopped with `stop`) or for a stretch of time (`recordSink`).
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/audio/AudioCaptureStream.h"
#include "platform/audio/AudioDevices.h"

namespace qf::test {

class SinkRecorder {
public:
  SinkRecorder() {
    auto monitor = AudioDevices::defaultSinkMonitorID();
    EXPECT_TRUE(monitor);
    if (!monitor) return;
    auto stream = AudioCaptureStream::start({.sourceID = *monitor, .sampleRate = 48000.0, .channelCount = 1}, [this](AudioBuffer buffer) {
      std::lock_guard lock(mutex_);
      for (std::int64_t i = 0; i < buffer.frameCount(); ++i) samples_.push_back(buffer.sampleAt(i, 0));
    });
    EXPECT_TRUE(stream);
    if (stream) stream_ = std::move(*stream);
  }
  std::size_t sampleCount() {
    std::lock_guard lock(mutex_);
    return samples_.size();
  }
  std::vector<float> stop() {
    if (stream_) stream_->stop();
    std::lock_guard lock(mutex_);
    return samples_;
  }

private:
  std::mutex mutex_;
  std::vector<float> samples_;
  std::unique_ptr<AudioCaptureStream> stream_;
};

// Waits (at most 30 s) until `seconds` of the sink's sound are recorded.
inline std::vector<float> recordSink(double seconds) {
  SinkRecorder recorder;
  for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30); std::chrono::steady_clock::now() < deadline;) {
    if (recorder.sampleCount() >= static_cast<std::size_t>(seconds * 48000)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return recorder.stop();
}

// Records `windowSeconds` of the sink again and again until `done` holds for one window (at most
// `timeoutSeconds`), and returns that window, or the last one. What a player was just told to play
// reaches the sink only after its decoded lead and the server's latency, which a loaded machine
// stretches.
inline std::vector<float> recordSinkUntil(const std::function<bool(const std::vector<float>&)>& done, double windowSeconds = 0.3,
                                          double timeoutSeconds = 20) {
  std::vector<float> window;
  for (auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
       std::chrono::steady_clock::now() < deadline;) {
    window = recordSink(windowSeconds);
    if (done(window)) break;
  }
  return window;
}

}  // namespace qf::test

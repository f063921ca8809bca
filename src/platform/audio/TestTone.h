#pragma once
// Test-only: a tone played into the test sink, and the amplitude of one frequency in a run of
// samples (Goertzel), so a tone's level can be checked even when other sounds share the sink.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

namespace qf::test {

// Plays a sine into the test sink (or the sink named `device`) through `pacat` until destroyed.
class TonePlayer {
public:
  TonePlayer(double frequency, float amplitude, const std::string& device = "qf_test_sink") {
    pipe_ = popen(("pacat --raw --format=float32le --rate=48000 --channels=2 --device=" + device).c_str(), "w");
    if (!pipe_) return;
    thread_ = std::thread([this, frequency, amplitude] {
      std::vector<float> chunk(4800 * 2);
      std::int64_t frame = 0;
      while (!stop_) {
        for (std::size_t i = 0; i < chunk.size() / 2; ++i, ++frame) {
          const float value = amplitude * float(std::sin(2 * std::numbers::pi * frequency * double(frame) / 48000.0));
          chunk[2 * i] = chunk[2 * i + 1] = value;
        }
        if (fwrite(chunk.data(), sizeof(float), chunk.size(), pipe_) != chunk.size()) break;
      }
    });
  }
  ~TonePlayer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (pipe_) pclose(pipe_);
  }
  bool playing() const { return pipe_ != nullptr; }

private:
  FILE* pipe_ = nullptr;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

inline double toneAmplitude(const std::vector<float>& samples, double sampleRate, double frequency) {
  const double w = 2 * std::numbers::pi * frequency / sampleRate;
  double s1 = 0, s2 = 0;
  for (float x : samples) {
    const double s0 = x + 2 * std::cos(w) * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  const double power = s1 * s1 + s2 * s2 - 2 * std::cos(w) * s1 * s2;
  return 2 * std::sqrt(std::max(0.0, power)) / double(samples.size());
}

}  // namespace qf::test

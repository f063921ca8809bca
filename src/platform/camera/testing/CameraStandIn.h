#pragma once
// Test-only: a camera stand-in. No camera exists on the machines the tests run on, so this source
// serves generated BGRA frames through the same interface a V4L2 camera does, on its own thread
// at its own rate: a grey level per frame (the caller's function of the frame number) with a
// white square that moves, so consecutive frames differ.
#include "platform/camera/CameraFrameSource.h"
#include "platform/system/Clock.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

namespace qf::test {

class CameraStandIn : public CameraFrameSource {
public:
  // `levelForFrame` gives each frame's grey level (0–255).
  explicit CameraStandIn(int width = 160, int height = 120, double frameRate = 30,
                         std::function<int(std::int64_t frame)> levelForFrame = [](std::int64_t) { return 128; })
      : width_(width), height_(height), frameRate_(frameRate), level_(std::move(levelForFrame)) {}
  ~CameraStandIn() override { stop(); }

  std::expected<void, CameraError> start(FrameHandler onFrame, ErrorHandler = {}) override {
    if (running_) return {};
    stop_ = false;
    running_ = true;
    thread_ = std::thread([this, onFrame = std::move(onFrame)] {
      auto next = std::chrono::steady_clock::now();
      for (std::int64_t index = 0; !stop_; ++index) {
        onFrame({frame(index), hostTimeSeconds()});
        ++delivered_;
        next += std::chrono::microseconds(static_cast<std::int64_t>(1e6 / frameRate_));
        std::this_thread::sleep_until(next);
      }
    });
    return {};
  }
  void stop() override {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    running_ = false;
  }
  bool isRunning() const override { return running_; }
  int width() const override { return width_; }
  int height() const override { return height_; }
  std::int64_t droppedFrameCount() const override { return 0; }
  std::int64_t deliveredFrameCount() const { return delivered_; }

  PixelBuffer frame(std::int64_t index) const {
    PixelBuffer pixels = PixelBuffer::create(width_, height_, PixelFormat::bgra);
    const auto grey = static_cast<std::uint8_t>(std::clamp(level_(index), 0, 255));
    std::uint8_t* data = pixels.mutablePlaneData(0);
    const int stride = pixels.bytesPerRow(0);
    const int square = std::max(2, height_ / 8);
    const int left = static_cast<int>(index * 3 % std::max(1, width_ - square));
    for (int y = 0; y < height_; ++y)
      for (int x = 0; x < width_; ++x) {
        std::uint8_t* p = data + y * stride + x * 4;
        const bool inSquare = grey > 0 && x >= left && x < left + square && y < square;
        p[0] = p[1] = p[2] = inSquare ? 255 : grey;
        p[3] = 255;
      }
    return pixels;
  }

private:
  int width_, height_;
  double frameRate_;
  std::function<int(std::int64_t)> level_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> running_{false};
  std::atomic<std::int64_t> delivered_{0};
};

}  // namespace qf::test

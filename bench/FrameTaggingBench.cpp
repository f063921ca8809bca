// What the video processing queue adds to every written frame: completing its colour tags, and
// the geometry log and visible-content latch of a window capture. Both must stay far below a
// frame's time (16.7 ms at 60 frames per second) and must not copy pixels.
#include "capture/ScreenCaptureColorDiagnostic.h"
#include "recording/ScreenRecorderFrameGeometry.h"

#include <benchmark/benchmark.h>

namespace qf {
namespace {

// A 1080p full-range 4:2:0 frame as the capture delivers it: only the matrix tagged.
void BM_ColourTagsOfAFreshFrame(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    PixelBuffer frame = PixelBuffer::create(1920, 1080, PixelFormat::nv12FullRange);
    frame.setColorAttachments({.yCbCrMatrix = std::string(ColorTag::matrixBT709)});
    state.ResumeTiming();
    benchmark::DoNotOptimize(ScreenCaptureColorDiagnostic::observeFrame(frame, true));
  }
}
BENCHMARK(BM_ColourTagsOfAFreshFrame);

// An idle repeat: the same frame again, already tagged.
void BM_ColourTagsOfARepeatedFrame(benchmark::State& state) {
  PixelBuffer frame = PixelBuffer::create(1920, 1080, PixelFormat::nv12FullRange);
  ScreenCaptureColorDiagnostic::observeFrame(frame, true);
  for (auto _ : state) benchmark::DoNotOptimize(ScreenCaptureColorDiagnostic::observeFrame(frame, true));
}
BENCHMARK(BM_ColourTagsOfARepeatedFrame);

// A single-window capture whose frames agree with the last logged ones (the steady state).
void BM_WindowFrameGeometry(benchmark::State& state) {
  ScreenRecorderFrameGeometry geometry;
  geometry.reset({.targetKindName = std::string("window"),
                  .windowCaptureKind = WindowCaptureKind::single,
                  .captureContentFrame = QRectF(0, 0, 1280, 720)});
  FrameInfo info;
  info.contentRect = QRectF(0, 0, 1280, 720);
  info.boundingRect = QRectF(0, 0, 1280, 720);
  ScreenRecorderFrameGeometry::Frame frame{.info = info, .presentationSeconds = 1, .pixelWidth = 1280, .pixelHeight = 720};
  std::int64_t count = 0;
  for (auto _ : state) {
    frame.receivedCompleteVideoFrames = ++count + 3;
    geometry.recordFrameGeometry(frame);
    benchmark::DoNotOptimize(geometry.latchVisibleContentRect(frame));
  }
}
BENCHMARK(BM_WindowFrameGeometry);

}  // namespace
}  // namespace qf

BENCHMARK_MAIN();

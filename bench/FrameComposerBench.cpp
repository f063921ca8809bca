// How fast export frames are composed with every layer on (wallpaper, rounded card with shadow,
// zoom, click ripple, pointer with its trail, camera card, keyboard overlay, watermark): one frame
// at a time (latency), and through the request pipeline with frames in flight on every core
// (frames per second), at 1080p and 2160p.
#include <benchmark/benchmark.h>

#include <QBuffer>
#include <QGuiApplication>
#include <QPainter>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

#include "render/CursorVideoCompositor.h"

namespace qf {
namespace {

// Draws on a QImage, because Qt can paint text there, then copies the pixels into a PixelBuffer.
// The height must be at least 40: under that the font size rounds down to 0, and under 30 the line
// step does too, so the loop would never end.
PixelBuffer pictureFrame(int width, int height, QColor tint) {
  QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
  image.fill(tint);
  QPainter painter(&image);
  painter.setPen(Qt::black);
  QFont font = painter.font();
  font.setPixelSize(height / 40);
  painter.setFont(font);
  // At 1080 rows the step is 36 and the font 27 pixels high, giving 30 baselines from 0 to 1044.
  for (int y = 0; y < height; y += height / 30) painter.drawText(10, y, "The quick brown fox jumps over the lazy dog 0123456789");
  painter.end();
  PixelBuffer buffer = PixelBuffer::create(width, height, PixelFormat::bgra);
  // Copied row by row because the two images may pad their rows differently; only the width * 4
  // pixel bytes of each row are taken.
  for (int y = 0; y < height; ++y) std::memcpy(buffer.mutablePlaneData(0) + y * buffer.bytesPerRow(0), image.constScanLine(y), width * 4);
  return buffer;
}

// Builds the one scene both benchmarks use. It is returned as shared const data, so every request
// in flight reads the same copy.
std::shared_ptr<const CursorRenderingData> everyLayer(int width, int height) {
  auto data = std::make_shared<CursorRenderingData>();
  const double w = width, h = height;
  data->originalCaptureSize = {w, h};
  data->renderPlan.finalCanvasSize = {w, h};
  // A 5% margin on each side leaves the wallpaper and shadow visible: at 1920x1080 the card starts
  // at (96, 54) and measures 1728x972.
  data->renderPlan.videoContentRect = {w * 0.05, h * 0.05, w * 0.9, h * 0.9};
  data->renderPlan.cornerRadiusPixels = h / 50;
  QImage wallpaper(640, 360, QImage::Format_RGB32);
  QPainter(&wallpaper).fillRect(wallpaper.rect(), QLinearGradient(0, 0, 640, 360));
  data->backgroundType = VideoBackgroundType::wallpaper;
  data->wallpaperImage = wallpaper;
  data->shadowStyle = ShadowStyle::strong;
  MotionCameraPlan plan;
  plan.captureSize = {w, h};
  plan.visibleRect = {0, 0, w, h};
  // Both ends of the segment hold the same 1.5 zoom and centre, so the zoom costs the same in each
  // frame.
  plan.segments = {{0, 1000, {1.5, {0.4, 0.4}, 1, false}, {1.5, {0.4, 0.4}, 1, false}, false}};
  data->motionCameraPlan = plan;
  data->enableCursor = true;
  data->cursorBlur = MotionBlurStrength::strong;
  // 6000 events at 60 per second cover 100 s, well past the 1 s to 7 s that the pipeline benchmark
  // plays. At 1920 wide, x runs from 576 to 1175 and then jumps back.
  for (int i = 0; i < 6000; ++i) data->cursorEvents.emplace_back(i / 60.0, w * 0.3 + (i % 600), h * 0.4 + (i % 300), "arrow", true);
  data->cursorSmoothingTimeline = CursorSmoothingEngine::Timeline::withTrajectory(
      CursorTimeBasedTrajectory::build(data->cursorEvents, MotionLevel::balanced, false, {}, {}, true, std::nullopt));
  // The 1e9 keeps this one ripple going at every output time used here.
  data->clickEffectTimeline.ripples = {{1, 0.0, 1e9, Point{w * 0.5, h * 0.5}}};
  data->cameraSettings = CameraSettings::defaults();
  data->keyboardOverlaySettings.isVisible = true;
  data->keyboardOverlaySettings.style = KeyboardOverlayStyle::keycapsDark;
  data->keyboardOverlaySettings.accentPreset = KeyboardOverlayAccentPreset::teal;
  // A single key press with no release after it.
  data->keyboardTimeline = KeyboardOverlayTimeline::build({{0.0, KeyboardEventType::down, 40, 0x140000, "k", "k", false}});
  QImage mark(400, 100, QImage::Format_ARGB32_Premultiplied);
  // Alpha 180 of 255 makes the mark translucent, so it has to be blended rather than just copied.
  mark.fill(QColor(255, 255, 255, 180));
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  mark.save(&buffer, "PNG");
  data->isWatermarkEnabled = true;
  data->watermarkImageData = bytes;
  return data;
}

const std::filesystem::path& artworkFolder() {
  static const std::filesystem::path folder = std::filesystem::temp_directory_path() / "qf-bench-cursors";
  return folder;
}

// Times one compose call after another on the calling thread. Multiplying before dividing keeps
// the width exact: 1080 gives 1920 and 2160 gives 3840.
void BM_ComposeOneFrame(benchmark::State& state) {
  const int height = static_cast<int>(state.range(0)), width = height * 16 / 9;
  const auto data = everyLayer(width, height);
  const PixelBuffer screen = pictureFrame(width, height, QColor(240, 240, 230));
  const PixelBuffer camera = pictureFrame(1280, 720, QColor(200, 120, 90));
  FrameComposer composer(artworkFolder());
  // The first frame draws the pictures every later frame reuses (background, card shadow).
  if (!composer.compose({.data = data, .screen = screen, .camera = camera, .outputTime = 0.5})) state.SkipWithError("no first frame");
  // Time moves on by one frame per iteration, so the pointer is somewhere new each time.
  double t = 1.0;
  for (auto _ : state) {
    auto frame = composer.compose({.data = data, .screen = screen, .camera = camera, .outputTime = t, .frameIntervalSeconds = 1.0 / 60});
    if (!frame) state.SkipWithError(frame.error().message.c_str());
    benchmark::DoNotOptimize(frame);
    t += 1.0 / 60;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ComposeOneFrame)->Arg(1080)->Arg(2160)->Unit(benchmark::kMillisecond)->UseRealTime();

// A request that serves the same prepared pictures for every frame and drops the result. It owns
// neither the instruction nor the counter and condition, so all three must outlive it.
class BenchRequest : public CompositionRequest {
public:
  BenchRequest(double t, const CursorVideoCompositionInstruction* instruction, const PixelBuffer& screen, const PixelBuffer& camera,
               std::atomic<int>& remaining, std::condition_variable& done)
      : t_(t), instruction_(instruction), screen_(screen), camera_(camera), remaining_(remaining), done_(done) {}
  double compositionTimeSeconds() const override { return t_; }
  const CursorVideoCompositionInstruction* instruction() const override { return instruction_; }
  // Track 1 matches the instruction's screenTrackID; any other number gets the camera picture.
  PixelBuffer sourceFrame(std::int32_t track) override { return track == 1 ? screen_ : camera_; }
  // Each frame gets a new buffer of the canvas size, so allocating it is part of the measured
  // throughput.
  PixelBuffer newOutputBuffer() override {
    const auto& size = instruction_->cursorRenderingData->renderPlan.finalCanvasSize;
    return PixelBuffer::create(int(size.width), int(size.height), PixelFormat::bgra);
  }
  void finish(PixelBuffer) override { end(); }
  // A failed frame counts down like a finished one, so failures are included in the reported rate.
  void finish(const CompositorError&) override { end(); }

private:
  void end() {
    if (--remaining_ == 0) done_.notify_all();
  }
  double t_;
  const CursorVideoCompositionInstruction* instruction_;
  PixelBuffer screen_, camera_;
  std::atomic<int>& remaining_;
  std::condition_variable& done_;
};

// Frames per second through the pipeline: all cores compose, `range(1)` frames in flight.
void BM_PipelineThroughput(benchmark::State& state) {
  const int height = static_cast<int>(state.range(0)), width = height * 16 / 9;
  const int inFlight = static_cast<int>(state.range(1));
  CursorVideoCompositionInstruction instruction;
  instruction.cursorRenderingData = everyLayer(width, height);
  instruction.screenTrackID = 1;
  instruction.cameraTrackID = 2;
  const PixelBuffer screen = pictureFrame(width, height, QColor(240, 240, 230));
  const PixelBuffer camera = pictureFrame(1280, 720, QColor(200, 120, 90));
  // hardware_concurrency may return 0 when the count is unknown, hence the minimum of 1.
  const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  // Declared after the instruction, so it is destroyed before the data its requests point to.
  CursorVideoCompositor compositor({.cursorArtworkFolder = artworkFolder(), .workerThreadCount = cores, .maximumRequestsInFlight = inFlight});
  constexpr int kFrames = 120;
  double t = 1.0;
  {
    // One untimed request at 0.5 s comes first, to keep first-frame work out of the measurement.
    std::atomic<int> remaining = 1;
    std::condition_variable done;
    std::mutex mutex;
    compositor.startRequest(std::make_shared<BenchRequest>(0.5, &instruction, screen, camera, remaining, done));
    std::unique_lock lock(mutex);
    done.wait(lock, [&] { return remaining.load() == 0; });
  }
  for (auto _ : state) {
    // Starts at the full 120 before anything is submitted, so early finishes cannot bring it to
    // zero while requests are still being added.
    std::atomic<int> remaining = kFrames;
    std::condition_variable done;
    std::mutex mutex;
    for (int i = 0; i < kFrames; ++i, t += 1.0 / 60)
      compositor.startRequest(std::make_shared<BenchRequest>(t, &instruction, screen, camera, remaining, done));
    std::unique_lock lock(mutex);
    done.wait(lock, [&] { return remaining.load() == 0; });
  }
  state.SetItemsProcessed(state.iterations() * kFrames);
  // kIsRate divides the frame total, 3 * 120 = 360, by the elapsed time.
  state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations() * kFrames), benchmark::Counter::kIsRate);
  state.counters["cores"] = cores;
}
// Each pair is the height and the frames in flight. Wall time is needed because the main thread
// mostly waits while the workers compose.
BENCHMARK(BM_PipelineThroughput)
    ->Args({1080, 2})
    ->Args({1080, 8})
    ->Args({2160, 2})
    ->Args({2160, 8})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

}  // namespace
}  // namespace qf

int main(int argc, char** argv) {
  // Must run before QGuiApplication is constructed, which picks its platform then; offscreen lets
  // the benchmark run without a display.
  if (!std::getenv("DISPLAY") && !std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // Text drawing in pictureFrame needs this object, so BENCHMARK_MAIN cannot be used here.
  QGuiApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

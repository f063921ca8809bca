#include "export/ExportFrameComposer.h"

#include "platform/media/PixelConversion.h"
#include "render/ExportCursorLayer.h"

#include <QThread>
#include <QThreadPool>

#include <cerrno>
#include <future>

namespace qf {

namespace {

// Runs `work` on a thread of Qt's global pool and waits for it. The painter hands large fills out
// to that pool in pieces unless it already runs on one of the pool's threads: drawn on the reader's
// own threads, every card, shadow and camera fill of a frame went out to the pool and back (some
// 300 thread switches a frame at 1080p) although the frames are already drawn side by side. The
// pool's threads keep their scratch pictures until they retire after their idle time.
template <class Work>
auto onPainterPool(Work work) -> decltype(work()) {
  QThreadPool* pool = QThreadPool::globalInstance();
  if (!pool || pool->contains(QThread::currentThread())) return work();
  std::packaged_task<decltype(work())()> task(std::move(work));
  auto result = task.get_future();
  pool->start([&task] { task(); });
  return result.get();
}

}  // namespace

FrameComposerCompositor::FrameComposerCompositor(std::filesystem::path cursorArtworkFolder,
                                                 std::shared_ptr<const CursorRenderingData> data)
    : composer_(std::move(cursorArtworkFolder), true), data_(std::move(data)) {}

FrameCompositionInput FrameComposerCompositor::frameInput(const ExportCompositionInstruction& instruction,
                                                          std::span<const CompositionReader::SourceFrame> sources, MediaTime outputTime) {
  const double seconds = outputTime.seconds();
  trace_.frameRequest(seconds, instruction.screenTrackID, instruction.cameraTrackID);
  PixelBuffer screen, camera;
  for (const auto& source : sources) {
    if (source.trackID == instruction.screenTrackID) screen = source.pixels;
    if (instruction.cameraTrackID && source.trackID == *instruction.cameraTrackID) camera = source.pixels;
  }
  if (instruction.cameraTrackID) trace_.cameraBuffer(camera, *instruction.cameraTrackID);
  // A frame the reader could not give (a gap at a cut) shows the last one drawn.
  if (screen) lastScreen_ = screen;
  else screen = lastScreen_;
  if (camera) lastCamera_ = camera;
  else if (instruction.cameraTrackID) camera = lastCamera_;
  trace_.screenBuffer(screen);
  if (trace_.enabled()) trace_.zoomState(seconds, data_->motionCameraPlan.sample(seconds));
  trace_.newFrame(seconds);
  // The drawing fills every pixel of the canvas, so a picture the encoder has let go is reused as it is.
  const Size canvas = data_->renderPlan.finalCanvasSize;
  const PixelBufferPool::Attributes attributes{static_cast<int>(canvas.width), static_cast<int>(canvas.height), PixelFormat::bgra, 0};
  if (attributes.width > 1 && attributes.height > 1 && (!outputPool_ || outputPool_->attributes() != attributes))
    outputPool_ = std::make_shared<PixelBufferPool>(attributes);
  return FrameCompositionInput{.data = data_,
                               .screen = screen,
                               .camera = camera,
                               .outputTime = seconds,
                               .cursor = resolveCursorFrame(*data_, cursorState_, data_->sourceTime(seconds)),
                               .frameIntervalSeconds = 1.0 / std::max(1, data_->actualRecordingFPS),
                               .destination = outputPool_ ? outputPool_->createPixelBuffer() : PixelBuffer()};
}

ExportFrameCompositor::FrameWork FrameComposerCompositor::drawing(FrameCompositionInput input, int renderWidth, int renderHeight,
                                                                  PixelBuffer nv12) {
  return [self = shared_from_this(), input = std::move(input), renderWidth, renderHeight,
          nv12 = std::move(nv12)]() mutable -> std::expected<Output, MediaError> {
    // At the output size the frame may be drawn into the NV12 picture straight.
    if (nv12 && input.destination && input.destination.width() == renderWidth && input.destination.height() == renderHeight)
      input.nv12Destination = std::move(nv12);
    auto composed = onPainterPool([&] { return self->composer_.compose(std::move(input)); });
    if (!composed)
      return std::unexpected(MediaError{composed.error().domain, composed.error().code, composed.error().message});
    PixelBuffer pixels = std::move(composed->pixels);
    if (composed->unusedNv12) nv12 = std::move(composed->unusedNv12);
    if (pixels.format() != PixelFormat::bgra) {
      self->trace_.finishedFrame();
      return Output{std::move(pixels), composed->diagnostics};
    }
    if (pixels.width() != renderWidth || pixels.height() != renderHeight) {
      PixelScaler scaler;
      auto scaled = scaler.scale(pixels, renderWidth, renderHeight);
      if (!scaled) return std::unexpected(scaled.error());
      pixels = std::move(*scaled);
    }
    // The BGRA picture goes back to its pool as soon as it is converted.
    if (nv12 && convertBgraToNv12(pixels, nv12)) pixels = std::move(nv12);
    self->trace_.finishedFrame();
    return Output{std::move(pixels), composed->diagnostics};
  };
}

std::optional<std::expected<ExportFrameCompositor::FrameWork, MediaError>> FrameComposerCompositor::prepareFrame(
    const ExportCompositionInstruction& instruction, std::span<const CompositionReader::SourceFrame> sources, MediaTime outputTime,
    int renderWidth, int renderHeight) {
  FrameCompositionInput input = frameInput(instruction, sources, outputTime);
  // The export's stream is always tagged BT.709; an odd size (which 4:2:0 cannot hold) stays BGRA
  // for the writer to handle.
  PixelBuffer nv12;
  const PixelBufferPool::Attributes attributes{renderWidth, renderHeight, PixelFormat::nv12, 0};
  if (renderWidth > 1 && renderHeight > 1 && renderWidth % 2 == 0 && renderHeight % 2 == 0) {
    if (!nv12Pool_ || nv12Pool_->attributes() != attributes) nv12Pool_ = std::make_shared<PixelBufferPool>(attributes);
    nv12 = nv12Pool_->createPixelBuffer();
  }
  return drawing(std::move(input), renderWidth, renderHeight, std::move(nv12));
}

std::expected<ExportFrameCompositor::Output, MediaError> FrameComposerCompositor::composeFrame(
    const ExportCompositionInstruction& instruction, std::span<const CompositionReader::SourceFrame> sources, MediaTime outputTime,
    int renderWidth, int renderHeight) {
  return drawing(frameInput(instruction, sources, outputTime), renderWidth, renderHeight, PixelBuffer())();
}

}  // namespace qf

#include "export/ExportFrameComposer.h"

#include "render/ExportCursorLayer.h"

#include <cerrno>

namespace qf {

FrameComposerCompositor::FrameComposerCompositor(std::filesystem::path cursorArtworkFolder,
                                                 std::shared_ptr<const CursorRenderingData> data)
    : composer_(std::move(cursorArtworkFolder)), data_(std::move(data)) {}

std::expected<ExportFrameCompositor::Output, MediaError> FrameComposerCompositor::composeFrame(
    const ExportCompositionInstruction& instruction, std::span<const CompositionReader::SourceFrame> sources, MediaTime outputTime,
    int renderWidth, int renderHeight) {
  PixelBuffer screen, camera;
  for (const auto& source : sources) {
    if (source.trackID == instruction.screenTrackID) screen = source.pixels;
    if (instruction.cameraTrackID && source.trackID == *instruction.cameraTrackID) camera = source.pixels;
  }
  // A frame the reader could not give (a gap at a cut) shows the last one drawn.
  if (screen) lastScreen_ = screen;
  else screen = lastScreen_;
  if (camera) lastCamera_ = camera;
  else if (instruction.cameraTrackID) camera = lastCamera_;
  const double seconds = outputTime.seconds();
  auto composed = composer_.compose({.data = data_,
                                     .screen = screen,
                                     .camera = camera,
                                     .outputTime = seconds,
                                     .cursor = resolveCursorFrame(*data_, cursorState_, data_->sourceTime(seconds)),
                                     .frameIntervalSeconds = 1.0 / std::max(1, data_->actualRecordingFPS)});
  if (!composed)
    return std::unexpected(MediaError{composed.error().domain, composed.error().code, composed.error().message});
  PixelBuffer pixels = std::move(composed->pixels);
  if (pixels.width() != renderWidth || pixels.height() != renderHeight) {
    auto scaled = scaler_.scale(pixels, renderWidth, renderHeight);
    if (!scaled) return std::unexpected(scaled.error());
    pixels = std::move(*scaled);
  }
  return Output{std::move(pixels), composed->diagnostics};
}

}  // namespace qf

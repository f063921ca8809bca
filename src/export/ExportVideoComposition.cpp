/*
 * Draws unstyled export frames from the screen track and finds the instruction that applies at a
 * given time. Both searches are linear and settle on the first match in list order.
 */
#include "export/ExportVideoComposition.h"

namespace qf {

std::expected<ExportFrameCompositor::Output, MediaError> PassThroughCompositor::composeFrame(
    const ExportCompositionInstruction& instruction, std::span<const CompositionReader::SourceFrame> sources,
    MediaTime, int renderWidth, int renderHeight) {
  for (const auto& source : sources) {
    if (source.trackID != instruction.screenTrackID) continue;
    if (source.pixels.width() == renderWidth && source.pixels.height() == renderHeight) return Output{source.pixels, std::nullopt};
    auto scaled = scaler_.scale(source.pixels, renderWidth, renderHeight);
    if (!scaled) return std::unexpected(scaled.error());
    return Output{std::move(*scaled), std::nullopt};
  }
  // Kept between calls and recreated only when the render size changes.
  if (!black_ || black_.width() != renderWidth || black_.height() != renderHeight)
    black_ = PixelBuffer::create(renderWidth, renderHeight, PixelFormat::bgra);
  if (!black_) return std::unexpected(MediaError::fromErrno(ENOMEM, "black frame"));
  return Output{black_, std::nullopt};
}

const ExportCompositionInstruction* ExportVideoComposition::instructionAt(MediaTime time) const {
  const ExportCompositionInstruction* before = nullptr;
  for (const auto& instruction : instructions) {
    if (instruction.timeRange.contains(time)) return &instruction;
    // With instructions over [0, 2) and [3, 5), time 2.5 gets the first. List order decides, so
    // instructions must be sorted by start.
    if (instruction.timeRange.start <= time) before = &instruction;
  }
  return before;
}

}  // namespace qf

#pragma once
// The export's look: the render layer's frame composer drawing each exported frame (background,
// card, crop, zoom, pointer and clicks, camera card, keyboard overlay, watermark) from the render
// data of ExportVideoCompositionSetup.
#include "export/ExportVideoComposition.h"
#include "model/CursorDataPackage.h"
#include "model/SegmentMapping.h"
#include "model/VideoExportSettings.h"
#include "render/CompositorTrace.h"
#include "render/FrameComposer.h"

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace qf {

class FrameComposerCompositor final : public ExportFrameCompositor, public std::enable_shared_from_this<FrameComposerCompositor> {
public:
  FrameComposerCompositor(std::filesystem::path cursorArtworkFolder, std::shared_ptr<const CursorRenderingData> data);

  // One frame drawn at once, as BGRA.
  std::expected<Output, MediaError> composeFrame(const ExportCompositionInstruction& instruction,
                                                 std::span<const CompositionReader::SourceFrame> sources, MediaTime outputTime,
                                                 int renderWidth, int renderHeight) override;
  // The composer reads NV12 itself (a SIMD conversion of the part it draws).
  PixelFormat sourcePixelFormat() const override { return PixelFormat::nv12; }
  // The pointer and the fallback frames are resolved in order; the drawing runs in parallel and
  // hands NV12 (BT.709 video range, as the writer would convert it), so the conversion runs on the
  // drawing threads instead of the writer's one.
  bool drawsInParallel() const override { return true; }
  std::optional<std::expected<FrameWork, MediaError>> prepareFrame(const ExportCompositionInstruction& instruction,
                                                                   std::span<const CompositionReader::SourceFrame> sources,
                                                                   MediaTime outputTime, int renderWidth, int renderHeight) override;

private:
  // The drawing of one frame, as BGRA at the render size; `nv12`, when given, receives it converted.
  FrameWork drawing(FrameCompositionInput input, int renderWidth, int renderHeight, PixelBuffer nv12);
  FrameCompositionInput frameInput(const ExportCompositionInstruction& instruction,
                                                  std::span<const CompositionReader::SourceFrame> sources, MediaTime outputTime);

  FrameComposer composer_;
  CompositorTrace trace_;
  std::shared_ptr<const CursorRenderingData> data_;
  // What carries between frames when they come in output order.
  CursorSmoothingEngine::State cursorState_;
  PixelBuffer lastScreen_;
  PixelBuffer lastCamera_;
  std::shared_ptr<PixelBufferPool> outputPool_;
  std::shared_ptr<PixelBufferPool> nv12Pool_;
};

}  // namespace qf

#pragma once
// The export's look: the render layer's frame composer drawing each exported frame (background,
// card, crop, zoom, pointer and clicks, camera card, keyboard overlay, watermark) from the render
// data of ExportVideoCompositionSetup.
#include "export/ExportVideoComposition.h"
#include "model/CursorDataPackage.h"
#include "model/SegmentMapping.h"
#include "model/VideoExportSettings.h"
#include "render/FrameComposer.h"

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace qf {

class FrameComposerCompositor final : public ExportFrameCompositor {
public:
  FrameComposerCompositor(std::filesystem::path cursorArtworkFolder, std::shared_ptr<const CursorRenderingData> data);

  std::expected<Output, MediaError> composeFrame(const ExportCompositionInstruction& instruction,
                                                 std::span<const CompositionReader::SourceFrame> sources, MediaTime outputTime,
                                                 int renderWidth, int renderHeight) override;

private:
  FrameComposer composer_;
  std::shared_ptr<const CursorRenderingData> data_;
  PixelScaler scaler_;
  // What carries between frames when they come in output order.
  CursorSmoothingEngine::State cursorState_;
  PixelBuffer lastScreen_;
  PixelBuffer lastCamera_;
};

}  // namespace qf

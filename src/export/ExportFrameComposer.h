#pragma once
// The export's look: the render layer's frame composer drawing each exported frame (background,
// card, crop, zoom, pointer and clicks, camera card, keyboard overlay, watermark) from the render
// data the export builds from its settings and the recording's cursor data.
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

// The render data of one export. `captureSize` is what the pointer positions refer to;
// `sourceSize` the screen movie's own size.
CursorRenderingData makeExportRenderingData(const VideoExportSettings& settings, const std::optional<CursorDataPackage>& cursorData,
                                            Size captureSize, Size sourceSize, double sourceFrameRate,
                                            std::optional<std::vector<SegmentMapping>> segmentMappings);

class FrameComposerCompositor final : public ExportFrameCompositor {
public:
  FrameComposerCompositor(std::filesystem::path cursorArtworkFolder, std::shared_ptr<const CursorRenderingData> data);

  std::expected<Output, MediaError> composeFrame(const ExportCompositionInstruction& instruction,
                                                 std::span<const CompositionReader::SourceFrame> sources, MediaTime outputTime,
                                                 int renderWidth, int renderHeight) override;

private:
  FrameComposer composer_;
  CompositorTrace trace_;
  std::shared_ptr<const CursorRenderingData> data_;
  PixelScaler scaler_;
  // What carries between frames when they come in output order.
  CursorSmoothingEngine::State cursorState_;
  PixelBuffer lastScreen_;
  PixelBuffer lastCamera_;
};

}  // namespace qf

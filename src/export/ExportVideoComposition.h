#pragma once
// How an export draws its frames: the render size and frame duration of the output, the colour
// it is tagged with, the instructions (which source tracks each stretch of the timeline draws
// from), and the compositor that turns one instruction and its source frames into one output
// frame. The frame compositor of the render layer implements `ExportFrameCompositor`; a
// composition without styling is drawn by `PassThroughCompositor`, which fits the screen track's
// frame to the render size.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/media/CompositionReader.h"
#include "platform/media/MediaComposition.h"
#include "platform/media/MediaError.h"
#include "platform/media/PixelBuffer.h"
#include "platform/media/PixelScaler.h"
#include "export/ExportDiagnosticsTracker.h"
#include "render/CursorRenderingData.h"

namespace qf {

struct ExportCompositionInstruction {
  MediaTimeRange timeRange;
  std::optional<std::vector<std::int32_t>> requiredSourceTrackIDs;
  std::int32_t screenTrackID = 0;
  std::optional<std::int32_t> cameraTrackID;
  bool containsTweening = false;
  CardShadowSource cardShadowSource = CardShadowSource::silhouette;
};

class ExportFrameCompositor {
public:
  struct Output {
    // At the render size: BGRA, NV12 a parallel drawing converted itself, or a source frame passed
    // through as it came.
    PixelBuffer pixels;
    // The frame's diagnostics, when the compositor draws click effects.
    std::optional<ExportCompositorFrameDiagnostics> diagnostics;
  };
  virtual ~ExportFrameCompositor() = default;
  // Composes the frame at `outputTime` (on the export's timeline). Called on the export's thread,
  // one frame at a time, in output order.
  virtual std::expected<Output, MediaError> composeFrame(const ExportCompositionInstruction& instruction,
                                                         std::span<const CompositionReader::SourceFrame> sources,
                                                         MediaTime outputTime, int renderWidth, int renderHeight) = 0;
  // The format source frames are best handed in (frames of another matrix still come as BGRA).
  virtual PixelFormat sourcePixelFormat() const { return PixelFormat::bgra; }

  // A compositor whose frames may be drawn in parallel splits `composeFrame` in two: `prepareFrame`
  // runs on the export's thread in output order (what carries between frames) and returns the
  // drawing, which may run on any thread at the same time as other frames'.
  virtual bool drawsInParallel() const { return false; }
  using FrameWork = std::function<std::expected<Output, MediaError>()>;
  virtual std::optional<std::expected<FrameWork, MediaError>> prepareFrame(const ExportCompositionInstruction&,
                                                                           std::span<const CompositionReader::SourceFrame>,
                                                                           MediaTime, int, int) {
    return std::nullopt;
  }
};

// The screen track's frame fitted (stretched) to the render size; black where no screen frame is.
// A frame of the render size goes to the encoder as decoded, untouched and uncopied.
class PassThroughCompositor final : public ExportFrameCompositor {
public:
  std::expected<Output, MediaError> composeFrame(const ExportCompositionInstruction& instruction,
                                                 std::span<const CompositionReader::SourceFrame> sources,
                                                 MediaTime outputTime, int renderWidth, int renderHeight) override;
  PixelFormat sourcePixelFormat() const override { return PixelFormat::nv12; }

private:
  PixelScaler scaler_;
  PixelBuffer black_;
};

struct ExportVideoComposition {
  double renderWidth = 0;
  double renderHeight = 0;
  MediaTime frameDuration = MediaTime(1, 30);
  // 0: automatic (no track sets the frame timing).
  std::int32_t sourceTrackIDForFrameTiming = 0;
  std::vector<ExportCompositionInstruction> instructions;
  // The colour tags given by the export's caller (ColorTag texts); absent when not set.
  std::optional<std::string> colorPrimaries;
  std::optional<std::string> colorTransferFunction;
  std::optional<std::string> colorYCbCrMatrix;
  std::shared_ptr<ExportFrameCompositor> customCompositor;  // null: pass-through

  // The instruction covering `time`, else the last one that starts before it, else none.
  const ExportCompositionInstruction* instructionAt(MediaTime time) const;
};

}  // namespace qf

#include "export/ExportFrameComposer.h"

#include "render/ExportCursorLayer.h"

#include <cerrno>

namespace qf {

CursorRenderingData makeExportRenderingData(const VideoExportSettings& settings, const std::optional<CursorDataPackage>& cursorData,
                                            Size captureSize, Size sourceSize, double sourceFrameRate,
                                            std::optional<std::vector<SegmentMapping>> segmentMappings) {
  CursorRenderingData data;
  data.originalCaptureSize = captureSize;
  data.renderPlan = RenderPlan::make(settings.aspectRatioOption, settings.outputResolution, sourceSize,
                                     settings.videoCardPaddingPercent, settings.videoCardCornerRadiusPercent);
  data.sourceCropSettings = settings.sourceCropSettings;
  data.backgroundType = settings.backgroundType;
  data.solidBackgroundColor = settings.solidBackgroundColor;
  data.gradientStartColor = settings.gradientStartColor;
  data.gradientEndColor = settings.gradientEndColor;
  data.paddingPercent = settings.videoCardPaddingPercent;
  data.shadowStyle = settings.shadowStyle;
  data.outputAspectRatio = settings.aspectRatioOption;
  data.isWatermarkEnabled = settings.isWatermarkEnabled;
  if (settings.watermarkImageData)
    data.watermarkImageData = QByteArray(reinterpret_cast<const char*>(settings.watermarkImageData->data()),
                                         static_cast<qsizetype>(settings.watermarkImageData->size()));
  data.watermarkPosition = settings.watermarkPosition;
  data.watermarkScalePercent = settings.watermarkScalePercent;
  data.watermarkOpacityPercent = settings.watermarkOpacityPercent;
  data.watermarkMarginPercent = settings.watermarkMarginPercent;
  data.customCursorScale = settings.customCursorScale;
  data.enableCursor = settings.enableCursor;
  data.cursorSmoothingDisabled = settings.cursorSmoothingDisabled;
  data.cursorClickEffectsSettings = settings.cursorClickEffectsSettings;
  data.cameraBehaviorMode = settings.cameraBehaviorMode;
  data.cameraMotionLevel = settings.cameraMotionLevel;
  data.motionZoomLevel = settings.motionZoomLevel;
  data.motionPanLevel = settings.motionPanLevel;
  data.motionCursorLevel = settings.motionCursorLevel;
  if (settings.motionBlur) data.motionBlur = *settings.motionBlur;
  if (settings.cursorBlur) data.cursorBlur = *settings.cursorBlur;
  if (settings.cameraResponse) data.cameraResponse = *settings.cameraResponse;
  if (settings.enableZoom) data.zoomRegions = settings.zoomRegions;
  data.cameraSettings = settings.editorCameraSettings;
  data.keyboardOverlaySettings = settings.keyboardOverlaySettings;
  data.actualRecordingFPS = sourceFrameRate > 0 ? static_cast<int>(sourceFrameRate + 0.5) : 60;
  data.segmentMappings = std::move(segmentMappings);
  if (cursorData) {
    data.cursorEvents = cursorData->events;
    if (cursorData->clickTimestamps) data.clickTimestamps = *cursorData->clickTimestamps;
    data.insideClickTimestamps = cursorData->insideClickTimestamps;
    data.pointerEvents = cursorData->pointerEvents;
    data.pointerEventCapability = cursorData->pointerEventCapability();
    data.recordingMode = cursorData->recordingMode;
    data.visibleContentRectInCapture = cursorData->visibleContentRectInCapture;
    if (cursorData->keyEvents) data.keyboardTimeline = KeyboardOverlayTimeline::build(*cursorData->keyEvents);
  }
  return data;
}

FrameComposerCompositor::FrameComposerCompositor(std::filesystem::path cursorArtworkFolder,
                                                 std::shared_ptr<const CursorRenderingData> data)
    : composer_(std::move(cursorArtworkFolder), true), data_(std::move(data)) {}

std::expected<ExportFrameCompositor::Output, MediaError> FrameComposerCompositor::composeFrame(
    const ExportCompositionInstruction& instruction, std::span<const CompositionReader::SourceFrame> sources, MediaTime outputTime,
    int renderWidth, int renderHeight) {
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
  trace_.finishedFrame();
  return Output{std::move(pixels), composed->diagnostics};
}

}  // namespace qf

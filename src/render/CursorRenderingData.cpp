/*
 * Derives what preview and export need from the gathered render data: source times, track lists,
 * edit mappings and the smart camera's compile inputs. Absent and empty segment lists are treated
 * alike, as a project without an edit.
 */
#include "render/CursorRenderingData.h"

#include "editing/MotionCameraPlanView.h"

namespace qf {

double CursorRenderingData::sourceTime(double outputTime) const {
  if (!segmentMappings || segmentMappings->empty()) return outputTime;
  return SegmentMapping::sourceTimeForOutputTime(*segmentMappings, outputTime);
}

std::vector<std::int32_t> CursorVideoCompositionInstruction::requiredSourceTrackIDs() const {
  std::vector<std::int32_t> ids{screenTrackID};
  if (cameraTrackID) ids.push_back(*cameraTrackID);
  return ids;
}

std::vector<SegmentMapping> editMappings(const CursorRenderingData* data, double movieDuration) {
  // The fallback also covers null `data`, so callers get at least one mapping.
  if (data && data->segmentMappings && !data->segmentMappings->empty()) return *data->segmentMappings;
  return {SegmentMapping{0, 0, movieDuration, movieDuration, 1}};
}

std::expected<std::optional<LayoutSmartCameraCompiler::Inputs>, SourceCropValidationError> smartCameraCompileInputs(
    const CursorRenderingData& data, Size videoExtent, const std::vector<SegmentMapping>& mappings) {
  // An empty optional is a success that means there is nothing to compile; the unexpected value is
  // kept for a crop that can't be resolved.
  if (!data.selectedVariantInput || data.compiledSmartCameraPlan) return std::nullopt;
  // Without a usable frame size the crop is resolved against the capture size.
  const Size extent = videoExtent.width > 0 && videoExtent.height > 0 ? videoExtent : data.originalCaptureSize;
  const auto crop = SourceCropGeometry::resolve(data.visibleContentRectInCapture, data.sourceCropSettings.rect(), data.originalCaptureSize, extent);
  if (!crop) return std::unexpected(crop.error());
  LayoutSmartCameraCompiler::Inputs inputs;
  inputs.selectedVariantInput = *data.selectedVariantInput;
  inputs.crop = *crop;
  inputs.renderPlan = data.renderPlan;
  inputs.motionCameraPlan = std::make_shared<MotionCameraPlanView>(data.motionCameraPlan);
  inputs.cursorEvents = data.cursorEvents;
  inputs.pointerEvents = data.pointerEvents;
  // An empty list still counts as available: capture ran and saw no events, unlike an absent list.
  inputs.pointerCaptureAvailable = data.pointerEvents.has_value();
  inputs.pointerEventCapability = data.pointerEventCapability;
  inputs.segmentMappings = mappings;
  // When the mappings give no total duration, the plan is compiled for 0 seconds.
  inputs.duration = SegmentMapping::totalOutputDuration(mappings).value_or(0);
  inputs.cursorDrawn = data.enableCursor;
  inputs.cursorScale = data.customCursorScale;
  return inputs;
}

}  // namespace qf

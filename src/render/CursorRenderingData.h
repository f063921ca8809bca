#pragma once
// Everything an export frame is drawn from, gathered once per export by the composition builder
// and only read afterwards (by the compositor's worker threads at once, so nothing in it changes
// while frames are composed), and the one instruction that carries it over the whole output.
// It holds the motion, click-effect, smoothing and keyboard timelines of the layers below, which
// is why it lives here and not in the model.
#include "capture/CursorClickEffectTimeline.h"
#include "capture/CursorSmoothingEngine.h"
#include "editing/MotionCameraPlan.h"
#include "layouts/LayoutRenderAdapter.h"
#include "layouts/LayoutSmartCameraCompiler.h"
#include "layouts/LayoutTransitionPlan.h"
#include "model/AppearanceOptions.h"
#include "model/CameraSettings.h"
#include "model/CardCameraTransform.h"
#include "model/Color.h"
#include "model/CursorClickEffectsSettings.h"
#include "model/KeyboardOverlayTimeline.h"
#include "model/MotionOptions.h"
#include "model/RecordedPointerEvent.h"
#include "model/RenderPlan.h"
#include "model/ShadowStyle.h"
#include "model/SourceCropSettings.h"
#include "model/ZoomRegion.h"

#include <QByteArray>
#include <QImage>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qf {

// How the card's drop shadow is cast: from a white rounded silhouette of the card (normally), or
// from the card's own pixels (when the remote switch "export-shadow-silhouette" is on).
enum class CardShadowSource { silhouette, video };

template <>
struct EnumText<CardShadowSource> {
  static constexpr std::array cases{std::pair{CardShadowSource::silhouette, std::string_view("silhouette")},
                                    std::pair{CardShadowSource::video, std::string_view("video")}};
};

// What an export's pixels are: BT.709 primaries with the BT.709 or the sRGB transfer (a screen's
// pixels, drawn unconverted), or Display P3.
enum class ExportOutputColorProfile { rec709, displayP3, sRGB };

struct CursorRenderingData {
  SourceCropSettings sourceCropSettings;
  AffineTransform sourcePreferredTransform;
  // The camera movie's display turn (a camera mounted sideways or upside down), applied before the
  // card is fitted, so the card shows the presenter upright.
  AffineTransform cameraPreferredTransform;
  std::vector<CursorDataPoint> cursorEvents;
  std::vector<double> clickTimestamps;
  std::optional<std::vector<double>> insideClickTimestamps;
  std::optional<std::vector<RecordedPointerEvent>> pointerEvents;
  PointerEventCapability pointerEventCapability = PointerEventCapability::unavailable;
  CursorClickEffectTimeline clickEffectTimeline = CursorClickEffectTimeline::empty(CursorClickEffectsSettings::defaults());
  CursorSmoothingEngine::Timeline cursorSmoothingTimeline;
  MotionCameraPlan motionCameraPlan;
  MotionBlurStrength motionBlur = MotionBlurStrength::off;
  MotionResponse cameraResponse = MotionResponse::balanced;
  MotionBlurStrength cursorBlur = MotionBlurStrength::off;
  std::optional<std::string> recordingMode;
  std::shared_ptr<const KeyboardOverlayTimeline> keyboardTimeline = KeyboardOverlayTimeline::build({});
  KeyboardOverlaySegmentBoundary keyboardSegmentBoundary;
  KeyboardOverlaySettings keyboardOverlaySettings;
  Size originalCaptureSize;
  std::optional<Rect> visibleContentRectInCapture;
  double customCursorScale = 1;
  bool enableCursor = true;
  int actualRecordingFPS = 60;
  std::vector<ZoomRegion> zoomRegions;
  CameraBehaviorMode cameraBehaviorMode = CameraBehaviorMode::smartFraming;
  std::optional<MotionLevel> cameraMotionLevel;
  MotionLevel motionZoomLevel = MotionLevel::balanced;
  MotionLevel motionPanLevel = MotionLevel::balanced;
  MotionLevel motionCursorLevel = MotionLevel::balanced;
  bool cursorSmoothingDisabled = false;
  CursorClickEffectsSettings cursorClickEffectsSettings;
  AspectRatioOption outputAspectRatio = AspectRatioOption::auto_;
  double paddingPercent = 0;
  RenderPlan renderPlan;
  VideoBackgroundType backgroundType = VideoBackgroundType::color;
  Color solidBackgroundColor;
  Color gradientStartColor;
  Color gradientEndColor;
  std::optional<QImage> wallpaperImage;
  bool isWatermarkEnabled = false;
  std::optional<QByteArray> watermarkImageData;
  WatermarkPosition watermarkPosition = WatermarkPosition::bottomRight;
  double watermarkScalePercent = 10;
  double watermarkOpacityPercent = 100;
  double watermarkMarginPercent = 2;
  ShadowStyle shadowStyle = ShadowStyle::none;
  CardShadowSource cardShadowSource = CardShadowSource::silhouette;
  CameraSettings cameraSettings;
  std::optional<SelectedVariantRenderInput> selectedVariantInput;
  std::optional<LayoutRenderAdapter> layoutRenderAdapter;
  std::optional<LayoutTransitionPlan> layoutTransitionPlan;
  std::optional<LayoutSmartCameraCompiler::CompiledPlan> compiledSmartCameraPlan;
  ExportOutputColorProfile outputColorProfile = ExportOutputColorProfile::rec709;
  std::optional<std::vector<SegmentMapping>> segmentMappings;

  // The recording time shown at an output time (the output time itself without segments).
  double sourceTime(double outputTime) const;
};

// The one instruction of an export: it covers the whole output and names the source tracks.
struct CursorVideoCompositionInstruction {
  double durationSeconds = 0;  // the time range starts at 0
  bool enablePostProcessing = false;
  bool containsTweening = true;
  std::int32_t passthroughTrackID = 0;  // no track passes through unchanged
  std::shared_ptr<const CursorRenderingData> cursorRenderingData;
  std::int32_t screenTrackID = 0;
  std::optional<std::int32_t> cameraTrackID;

  // The screen track, then the camera track when there is one.
  std::vector<std::int32_t> requiredSourceTrackIDs() const;
};

// Per frame statistics for the export's diagnostics.
struct ExportCompositorFrameDiagnostics {
  std::optional<std::string> clickPlanFingerprint;
  bool renderedPress = false;
  bool renderedRipple = false;
  std::int64_t ripplesDrawn = 0;
  std::int64_t rippleMappingFailures = 0;
  std::int64_t rippleStrokeFailures = 0;
  std::optional<double> pressScale;
  std::optional<double> slowFrameDurationMS;
  bool clearedCache = false;
  bool operator==(const ExportCompositorFrameDiagnostics&) const = default;
};

// The edit's mappings, or one mapping of the whole movie when the project has no edit.
std::vector<SegmentMapping> editMappings(const CursorRenderingData* data, double movieDuration);

// The smart camera's compile inputs for the layout `data` selects, for video frames of `videoExtent`
// over `mappings`; nothing when no layout is selected or the data already brings a plan. Preview
// and export compile from this one recipe, so both move the card alike.
std::expected<std::optional<LayoutSmartCameraCompiler::Inputs>, SourceCropValidationError> smartCameraCompileInputs(
    const CursorRenderingData& data, Size videoExtent, const std::vector<SegmentMapping>& mappings);

}  // namespace qf

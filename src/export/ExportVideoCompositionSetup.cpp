/*
 * Turns an export's settings and recording data into the data its frames are drawn from, then into
 * a composition with one instruction. `exportVideoCompositionInputs` fills most inputs and leaves
 * the rest to the caller, `makeExportRenderingData` resolves the crop before the camera and click
 * plans that depend on it, and `makeExportVideoComposition` freezes the result and hands it to the
 * compositor. Two views of the timeline run side by side: the mappings as given, and a copy for
 * the motion layers that holds one identity mapping when there is no edit.
 */
#include "export/ExportVideoCompositionSetup.h"

#include "capture/CursorTimeBasedTrajectory.h"
#include "editing/MotionCameraPlanView.h"
#include "editing/MotionPlan.h"
#include "export/CompositionBuilding.h"
#include "export/ExportColorProfiles.h"
#include "export/ExportFrameComposer.h"
#include "export/ExportLogs.h"
#include "export/ExportLookImages.h"

#include <fmt/format.h>

#include <cmath>
#include <limits>

namespace qf {

namespace fs = std::filesystem;

namespace {

// Frame rates above this are no export's; a rate rounding beyond it falls back like a missing one.
constexpr double kMaximumFrameRate = 1000;

// Names for the setup's log line only. The switch has no default label, so a compiler can warn
// when a case is added; the return after it covers a value outside the listed cases.
std::string_view backgroundName(VideoBackgroundType type) {
  switch (type) {
    case VideoBackgroundType::wallpaper: return "Wallpaper";
    case VideoBackgroundType::gradient: return "Gradient";
    case VideoBackgroundType::color: return "Color";
  }
  return "Color";
}

// Like `backgroundName`, this feeds only the log line, and a value outside the listed cases reads
// as "auto".
std::string_view aspectName(AspectRatioOption option) {
  switch (option) {
    case AspectRatioOption::auto_: return "auto";
    case AspectRatioOption::widescreen_16_9: return "widescreen_16_9";
    case AspectRatioOption::square_1_1: return "square_1_1";
    case AspectRatioOption::vertical_9_16: return "vertical_9_16";
    case AspectRatioOption::classic_4_3: return "classic_4_3";
    case AspectRatioOption::portrait_4_5: return "portrait_4_5";
    case AspectRatioOption::portrait_2_3: return "portrait_2_3";
    case AspectRatioOption::landscape_3_2: return "landscape_3_2";
  }
  return "auto";
}

// Motion blur follows the motion style case for case when the settings leave it unset.
MotionBlurStrength blurForStyle(MotionStyle style) {
  switch (style) {
    case MotionStyle::steady: return MotionBlurStrength::off;
    case MotionStyle::balanced: return MotionBlurStrength::subtle;
    case MotionStyle::cinematic: return MotionBlurStrength::strong;
  }
  return MotionBlurStrength::off;
}

// This QByteArray constructor copies the bytes, so the result stays valid after the settings that
// held the vector are gone.
QByteArray bytesOf(const std::vector<unsigned char>& data) {
  return QByteArray(reinterpret_cast<const char*>(data.data()), static_cast<qsizetype>(data.size()));
}

}  // namespace

MediaTime exportFrameDuration(float frameRate) {
  const double rate = static_cast<double>(frameRate);
  // NaN, infinity and rates of zero or less become 0 here, and the range test below turns 0 into
  // 60. A rate of 29.97 rounds to 30 and gives 1/30 s, while 0.4 rounds to 0 and gives 1/60 s. The
  // upper bound also keeps the cast to a 32-bit integer in range.
  double rounded = std::isfinite(rate) && rate > 0 ? std::round(rate) : 0;
  if (!(rounded >= 1 && rounded <= kMaximumFrameRate)) rounded = 60;
  return MediaTime(1, static_cast<std::int32_t>(rounded));
}

std::optional<fs::path> findBundledWallpaper(const std::string& name, const std::vector<fs::path>& folders) {
  // The name comes from a project document: a plain file name only, never a way out of the folder.
  if (name.empty() || name.front() == '.' || name.find('/') != std::string::npos || name.find('\0') != std::string::npos)
    return std::nullopt;
  // Folders are tried in the order given, and within one folder .png wins over .jpg and .jpeg. An
  // earlier folder's .jpeg therefore beats a later folder's .png.
  for (const auto& folder : folders) {
    for (const char* extension : {".png", ".jpg", ".jpeg"}) {
      const fs::path candidate = folder / (name + extension);
      if (isLocalRegularFile(candidate)) return candidate;
    }
  }
  return std::nullopt;
}

QImage loadExportWallpaper(const VideoExportSettings& settings,
                           const std::function<std::optional<fs::path>(const std::string&)>& bundledWallpaper) {
  std::optional<fs::path> user;
  if (settings.userCustomWallpaperURL) user = settings.userCustomWallpaperURL->path;
  return loadWallpaperImage(settings.predefinedWallpaperNameInBundle, user, bundledWallpaper);
}

// Track IDs, the colour profile, the wallpaper finder, the artwork folder, the preferred
// transforms and the shadow switch are not set here and keep their defaults until the caller
// changes them.
ExportVideoCompositionInputs exportVideoCompositionInputs(const VideoExportSettings& settings,
                                                          const std::optional<CursorDataPackage>& cursorData, Size captureSize,
                                                          Size sourceSize, double sourceFrameRate,
                                                          std::optional<std::vector<SegmentMapping>> segmentMappings) {
  ExportVideoCompositionInputs in;
  in.settings = settings;
  in.renderPlan = RenderPlan::make(settings.aspectRatioOption, settings.outputResolution, sourceSize, settings.videoCardPaddingPercent,
                                   settings.videoCardCornerRadiusPercent);
  in.originalCaptureSize = captureSize;
  in.sourcePixelSize = sourceSize;
  // Adding 0.5 before the truncating cast rounds to the nearest whole rate: 29.97 becomes 30.47
  // and then 30. A missing rate, passed as 0, counts as 60.
  in.actualRecordingFPS = sourceFrameRate > 0 ? static_cast<int>(sourceFrameRate + 0.5) : 60;
  // A custom rate wins over the recording's. A source rate of 0 may pass through here, because
  // `exportFrameDuration` later turns it into 1/60 s.
  in.frameRate = settings.customFrameRate.value_or(static_cast<float>(sourceFrameRate));
  in.segmentMappings = std::move(segmentMappings);
  // Only an edit with at least one mapping sets the duration. Without one the caller has to set
  // `duration` itself, since the recording's length is not among the arguments.
  if (in.segmentMappings && !in.segmentMappings->empty())
    in.duration = compositionTime(SegmentMapping::totalOutputDuration(*in.segmentMappings).value_or(0));
  // Without cursor data the event lists stay empty and the capability stays `unavailable`, which
  // leaves the click effects without presses to build from.
  if (cursorData) {
    in.cursorEvents = cursorData->events;
    if (cursorData->clickTimestamps) in.clickTimestamps = *cursorData->clickTimestamps;
    in.insideClickTimestamps = cursorData->insideClickTimestamps;
    in.pointerEvents = cursorData->pointerEvents;
    in.pointerEventCapability = cursorData->pointerEventCapability();
    in.recordingMode = cursorData->recordingMode;
    in.visibleContentRectInCapture = cursorData->visibleContentRectInCapture;
    if (cursorData->keyEvents) in.keyEvents = *cursorData->keyEvents;
  }
  return in;
}

// Steps are ordered by what they need: timeline and motion settings, then the crop, then the
// camera plan, cursor trajectory and click effects, then the copy into `data`. The follow and
// smart cameras come last because they build on the finished camera plan and on `data` itself.
std::expected<CursorRenderingData, SourceCropValidationError> makeExportRenderingData(const ExportVideoCompositionInputs& in) {
  const VideoExportSettings& settings = in.settings;
  // A duration that is not numeric, or is negative, counts as 0 seconds for the plans built here.
  const double durationSeconds = in.duration.isNumeric() ? std::max(0.0, in.duration.seconds()) : 0.0;
  const Size sourcePixels = in.sourcePixelSize.width > 0 && in.sourcePixelSize.height > 0 ? in.sourcePixelSize : in.originalCaptureSize;
  // Without an edit the motion layers see one mapping over the whole output; the keyboard, the
  // layout and the data itself keep what was given.
  const std::vector<SegmentMapping> givenMappings = in.segmentMappings.value_or(std::vector<SegmentMapping>{});
  const std::vector<SegmentMapping> motionMappings =
      in.segmentMappings ? *in.segmentMappings : std::vector{SegmentMapping{0, 0, durationSeconds, durationSeconds, 1}};
  const std::optional<std::vector<SegmentMapping>> motionMappingsOptional = motionMappings;
  // The fallback applies only when the inside clicks are absent. A list that is present but empty
  // means no click fell inside, and it is kept as such.
  const std::vector<double> insideClicks = in.insideClickTimestamps.value_or(in.clickTimestamps);
  const std::vector<RecordedPointerEvent> pointerEvents = in.pointerEvents.value_or(std::vector<RecordedPointerEvent>{});

  // Motion settings as the planner takes them.
  const MotionStyle style = settings.motionStyle.value_or(MotionStyle::steady);
  // The default unit depends on whether the settings name a motion style at all: linear when they
  // do, area when they do not. The choice has to read `settings.motionStyle` and not `style`,
  // which has already been given a default.
  const ZoomLevelUnits units =
      settings.zoomLevelUnits.value_or(settings.motionStyle ? ZoomLevelUnits::linear : ZoomLevelUnits::area);
  const MotionResponse response = settings.cameraResponse.value_or(MotionResponse::balanced);
  // Switching zoom off empties only the planner's regions; `data.zoomRegions` below still receives
  // the stored ones.
  const std::vector<ZoomRegion> planningRegions = settings.enableZoom ? settings.zoomRegions : std::vector<ZoomRegion>{};

  // Layout.
  std::optional<LayoutRenderAdapter> adapter;
  if (settings.selectedVariantInput) {
    // The sections are sorted in a copy for the adapter. `data.selectedVariantInput`, the
    // transition plan and the follow camera take the settings' input in its own order.
    SelectedVariantRenderInput sorted = *settings.selectedVariantInput;
    sorted.sections = LayoutSection::sortedByStart(sorted.sections);
    adapter.emplace(std::move(sorted));
  }

  // Crop and camera path.
  std::optional<SourceCropGeometry> crop;
  // Without a crop rectangle `crop` stays empty and this step cannot fail. With one, a failed
  // resolve is the only way this function returns an error.
  if (settings.sourceCropSettings.rect()) {
    auto resolved = SourceCropGeometry::resolve(in.visibleContentRectInCapture, settings.sourceCropSettings.rect(), in.originalCaptureSize,
                                                sourcePixels);
    if (!resolved) return std::unexpected(resolved.error());
    crop = *resolved;
  }
  // The camera's pointer events are derived first and then passed with the cursor events through
  // `make`, so the camera plan sees both under the same crop. The raw events stay in `in` for the
  // cursor trajectory and the rendering data.
  const auto cameraPointer =
      SourceCropMotionInputs::pointerEventsForCamera(in.pointerEvents, in.pointerEventCapability, insideClicks, in.cursorEvents, crop);
  const SourceCropMotionInputs motionInputs = SourceCropMotionInputs::make(in.cursorEvents, cameraPointer, crop);
  MotionCameraPlan::BuildInput build;
  build.zoomRegions = planningRegions;
  build.segmentMappings = motionMappings;
  build.cursorEvents = motionInputs.cameraCursorEvents;
  build.pointerEvents = motionInputs.cameraPointerEvents;
  build.captureSize = in.originalCaptureSize;
  build.visibleContentRectInCapture = in.visibleContentRectInCapture;
  build.motionStyle = style;
  build.zoomLevelUnits = units;
  build.sourceCropGeometry = crop;
  build.zoomInSpeed = settings.zoomInSpeed;
  build.zoomOutSpeed = settings.zoomOutSpeed;
  build.panSpeed = settings.panSpeed;
  build.cameraResponse = response;
  build.cameraBehaviorMode = settings.cameraBehaviorMode;
  // The callback captures its own copy of the layout, so it does not depend on the local
  // `adapter`. It is set only when there is a layout, and it takes source time, not output time.
  if (adapter) build.edgeRevealAllowed = [layout = *adapter](double sourceTime) { return MotionPlan::screenFramingIsFit(layout, sourceTime); };
  MotionCameraPlan cameraPlan = MotionCameraPlan::build(build);

  // Cursor smoothing.
  auto trajectory = CursorTimeBasedTrajectory::build(in.cursorEvents, settings.motionCursorLevel, settings.cursorSmoothingDisabled, insideClicks,
                                                     pointerEvents, in.pointerEventCapability != PointerEventCapability::exact,
                                                     motionMappingsOptional, 0.06, 900.0, 18.0, 0.9);

  // Click effects: under a crop only the clicks the crop keeps.
  std::vector<double> effectClicks = insideClicks;
  // Timing-only clicks have no position of their own, so each is run through the crop by itself,
  // with the cursor events to place it. It stays only if exactly one event comes back carrying the
  // same timestamp. For the other capabilities the list is emptied: exact presses go through
  // `effectPointer` below, and with `unavailable` no click can be placed against the crop.
  if (crop) {
    if (in.pointerEventCapability == PointerEventCapability::timingOnly) {
      std::erase_if(effectClicks, [&](double click) {
        const auto one = SourceCropMotionInputs::pointerEventsForCamera(std::nullopt, PointerEventCapability::timingOnly, {click},
                                                                         in.cursorEvents, crop);
        return one.size() != 1 || one.front().timestamp != click;
      });
    } else {
      effectClicks.clear();
    }
  }
  std::optional<std::vector<RecordedPointerEvent>> effectPointer;
  // Only exact pointer events are passed on as presses. The cursor list is left empty because just
  // the pointer half of the result is used.
  if (in.pointerEventCapability == PointerEventCapability::exact)
    effectPointer = SourceCropMotionInputs::make({}, pointerEvents, crop).cameraPointerEvents;
  auto clickEffects = CursorClickEffectTimeline::build(in.pointerEventCapability, effectPointer, effectClicks, motionMappingsOptional,
                                                       settings.cursorClickEffectsSettings);

  // From here on the settings are mostly copied across. Recorded clicks and pointer events go in
  // unfiltered, so a crop changes the effect timeline but not the recorded data.
  CursorRenderingData data;
  data.sourceCropSettings = settings.sourceCropSettings;
  data.sourcePreferredTransform = in.sourcePreferredTransform;
  data.cursorEvents = in.cursorEvents;
  data.clickTimestamps = in.clickTimestamps;
  data.insideClickTimestamps = in.insideClickTimestamps;
  data.pointerEvents = in.pointerEvents;
  data.pointerEventCapability = in.pointerEventCapability;
  data.clickEffectTimeline = std::move(clickEffects);
  data.cursorSmoothingTimeline = CursorSmoothingEngine::Timeline::withTrajectory(std::move(trajectory));
  // An unset motion blur follows the style, so `cinematic` gives `strong` and a missing style
  // counts as `steady`, which gives `off`. Cursor blur does not follow the style and defaults to
  // off.
  data.motionBlur = settings.motionBlur.value_or(blurForStyle(style));
  data.cameraResponse = response;
  data.cursorBlur = settings.cursorBlur.value_or(MotionBlurStrength::off);
  data.recordingMode = in.recordingMode;
  data.keyboardTimeline = KeyboardOverlayTimeline::build(in.keyEvents);
  data.keyboardSegmentBoundary = KeyboardOverlaySegmentBoundary(givenMappings);
  data.keyboardOverlaySettings = settings.keyboardOverlaySettings;
  data.originalCaptureSize = in.originalCaptureSize;
  data.visibleContentRectInCapture = in.visibleContentRectInCapture;
  data.customCursorScale = settings.customCursorScale;
  data.enableCursor = settings.enableCursor;
  data.actualRecordingFPS = in.actualRecordingFPS;
  data.zoomRegions = settings.zoomRegions;
  data.cameraBehaviorMode = settings.cameraBehaviorMode;
  data.cameraMotionLevel = settings.cameraMotionLevel;
  data.motionZoomLevel = settings.motionZoomLevel;
  data.motionPanLevel = settings.motionPanLevel;
  data.motionCursorLevel = settings.motionCursorLevel;
  data.cursorSmoothingDisabled = settings.cursorSmoothingDisabled;
  data.cursorClickEffectsSettings = settings.cursorClickEffectsSettings;
  data.outputAspectRatio = settings.aspectRatioOption;
  data.paddingPercent = settings.videoCardPaddingPercent;
  data.renderPlan = in.renderPlan;
  data.backgroundType = settings.backgroundType;
  data.solidBackgroundColor = settings.solidBackgroundColor;
  data.gradientStartColor = settings.gradientStartColor;
  data.gradientEndColor = settings.gradientEndColor;
  // The image is loaded only for a wallpaper background. If neither source loads, `wallpaperImage`
  // stays unset and the setup carries on without an error.
  if (settings.backgroundType == VideoBackgroundType::wallpaper) {
    QImage wallpaper = loadExportWallpaper(settings, in.bundledWallpaper);
    if (!wallpaper.isNull()) data.wallpaperImage = std::move(wallpaper);
  }
  data.isWatermarkEnabled = settings.isWatermarkEnabled;
  if (settings.watermarkImageData) data.watermarkImageData = bytesOf(*settings.watermarkImageData);
  data.watermarkPosition = settings.watermarkPosition;
  data.watermarkScalePercent = settings.watermarkScalePercent;
  data.watermarkOpacityPercent = settings.watermarkOpacityPercent;
  data.watermarkMarginPercent = settings.watermarkMarginPercent;
  data.shadowStyle = settings.shadowStyle;
  data.cardShadowSource = in.shadowSilhouetteKilled ? CardShadowSource::video : CardShadowSource::silhouette;
  data.cameraSettings = settings.editorCameraSettings;
  if (settings.selectedVariantInput) data.selectedVariantInput = *settings.selectedVariantInput;
  data.layoutRenderAdapter = adapter;
  data.layoutTransitionPlan = settings.selectedVariantInput
                                  ? LayoutTransitionPlan::build(*settings.selectedVariantInput, givenMappings, durationSeconds)
                                  : LayoutTransitionPlan{};
  data.outputColorProfile = in.outputColorProfile;
  data.cameraPreferredTransform = in.cameraPreferredTransform;
  // The optional is copied as given, so readers of the data can still tell an unedited export from
  // an edited one; the identity mapping used for motion does not appear here.
  data.segmentMappings = in.segmentMappings;

  // Follow and smart camera: only with a layout, and only when the crop places (a crop that does
  // not just leaves them out; the export goes on).
  if (settings.selectedVariantInput) {
    // Resolved here again because `crop` is empty when the settings have no rectangle, and the
    // follow camera needs a geometry in that case too.
    const auto followCrop =
        SourceCropGeometry::resolve(in.visibleContentRectInCapture, settings.sourceCropSettings.rect(), in.originalCaptureSize, sourcePixels);
    if (followCrop) {
      LayoutFollowCameraCompiler::Inputs follow;
      follow.selectedVariantInput = *settings.selectedVariantInput;
      follow.crop = *followCrop;
      follow.renderPlan = in.renderPlan;
      follow.cursorEvents = in.cursorEvents;
      follow.pointerEvents = pointerEvents;
      follow.pointerEventCapability = in.pointerEventCapability;
      follow.segmentMappings = motionMappings;
      follow.duration = durationSeconds;
      follow.panSpeed = settings.panSpeed;
      follow.cameraResponse = response;
      constexpr auto tuning = LayoutFollowCameraCompiler::trajectoryTuning;
      // The follow camera has its own cursor path with a fixed `balanced` level and no clicks or
      // pointer events, so the cursor smoothing settings do not change it. Shared ownership keeps
      // the trajectory alive inside the callback after this function returns, and copies of the
      // callback share one trajectory.
      auto followTrajectory = std::make_shared<const CursorTimeBasedTrajectory>(CursorTimeBasedTrajectory::build(
          in.cursorEvents, MotionLevel::balanced, tuning.flag, {}, {}, true, motionMappingsOptional, tuning.preClickWindowSec,
          tuning.highVelocityThresholdPtPerSec, tuning.largeStepThresholdPt, tuning.velocityBoostAlpha));
      cameraPlan = withPaneFollow(std::move(cameraPlan), std::move(follow),
                                  [followTrajectory](double sourceTime) { return followTrajectory->position(sourceTime); });
      // Stored before the smart camera's inputs are gathered, since those are read from `data`.
      // Moving this assignment below would hand them a default plan.
      data.motionCameraPlan = cameraPlan;
      // The smart camera compiles from the recipe the preview uses, so both move the card alike.
      if (auto smart = smartCameraCompileInputs(data, sourcePixels, editMappings(&data, durationSeconds)); smart && *smart)
        data.compiledSmartCameraPlan = LayoutSmartCameraCompiler::compile(**smart);
    } else {
      exportlog::diagnostics().error("[VIDEO_COMP_SETUP] follow and smart camera left out: the crop does not place: " +
                                     followCrop.error().description());
    }
  }
  // Covers the paths that skipped the follow camera; after a follow it stores the same plan once
  // more.
  data.motionCameraPlan = std::move(cameraPlan);
  return data;
}

std::expected<ExportVideoComposition, SourceCropValidationError> makeExportVideoComposition(const ExportVideoCompositionInputs& in) {
  auto built = makeExportRenderingData(in);
  if (!built) return std::unexpected(built.error());
  // The data is const from here on and shared with the compositor, which outlives this function
  // and may draw several frames at once from it.
  auto data = std::make_shared<const CursorRenderingData>(std::move(*built));

  ExportVideoComposition video;
  video.renderWidth = in.renderPlan.finalCanvasSize.width;
  video.renderHeight = in.renderPlan.finalCanvasSize.height;
  video.frameDuration = exportFrameDuration(in.frameRate);
  video.sourceTrackIDForFrameTiming = 0;  // the frame duration alone times the output
  // The screen track comes first and the camera track, when there is one, second.
  std::vector<std::int32_t> required{in.screenTrackID};
  if (in.cameraTrackID) required.push_back(*in.cameraTrackID);
  // One instruction spans the whole output, so every frame is drawn with the same tracks. Its
  // shadow source is read from the built data, which keeps the two from disagreeing.
  video.instructions.push_back({.timeRange = {MediaTime::zero(), in.duration},
                                .requiredSourceTrackIDs = std::move(required),
                                .screenTrackID = in.screenTrackID,
                                .cameraTrackID = in.cameraTrackID,
                                .containsTweening = in.containsTweening,
                                .cardShadowSource = data->cardShadowSource});
  const auto tags = exportWriterColorProperties(in.outputColorProfile);
  video.colorPrimaries = tags.colorPrimaries;
  video.colorTransferFunction = tags.transferFunction;
  video.colorYCbCrMatrix = tags.yCbCrMatrix;
  video.customCompositor = std::make_shared<FrameComposerCompositor>(in.cursorArtworkFolder, data);

  // The log shows 0 both for no edit and for an edit with an empty list.
  const std::size_t mappingCount = in.segmentMappings ? in.segmentMappings->size() : 0;
  exportlog::diagnostics().info(fmt::format("[VIDEO_COMP_SETUP] renderSize=({:g}, {:g}) bgType={} aspect={} segmentMappings={}",
                                            video.renderWidth, video.renderHeight, backgroundName(in.settings.backgroundType),
                                            aspectName(in.settings.aspectRatioOption), mappingCount));
  // A camera track of 0 in this line stands for no camera track.
  exportlog::diagnostics().info(fmt::format("[VIDEO_COMP_SETUP] screenTrackID={} cameraTrackID={} sourceTrackIDForFrameTiming={} frameDuration={}",
                                            in.screenTrackID, in.cameraTrackID.value_or(0), video.sourceTrackIDForFrameTiming,
                                            video.frameDuration.description()));
  return video;
}

}  // namespace qf

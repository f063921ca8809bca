#pragma once
// Everything one export needs, gathered when the user starts it: output file, size, rate,
// bitrates, codec and colour; the canvas look; the pointer; the motion settings spread out; crop,
// zooms and camera; the selected layout; the source ranges to render; audio and the keyboard
// overlay. A snapshot: later edits in the editor do not reach an export that has started. Never
// stored. Every field is given when it is built; only the fields marked settable change later.
#include "model/AppearanceOptions.h"
#include "model/CameraSettings.h"
#include "model/Color.h"
#include "model/CursorClickEffectsSettings.h"
#include "model/ExportColorMode.h"
#include "model/FileUrl.h"
#include "model/Geometry.h"
#include "model/KeyboardOverlaySettings.h"
#include "model/MotionOptions.h"
#include "model/ShadowStyle.h"
#include "model/SourceCropSettings.h"
#include "model/ZoomRegion.h"
// The codec enumeration is the movie writer's own, so settings reach the writer without a mapping.
#include "platform/media/MovieWriterInput.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qf {

// The selected layout format with its sections; defined by the layouts layer. Held immutable
// and shared, so copies of the settings stay independent snapshots.
struct SelectedVariantRenderInput;

enum class ExportFileType { mpeg4, quickTimeMovie };

template <>
struct EnumText<ExportFileType> {
  static constexpr std::array cases{std::pair{ExportFileType::mpeg4, std::string_view("mp4")},
                                    std::pair{ExportFileType::quickTimeMovie, std::string_view("mov")}};
};
template <>
struct EnumText<VideoCodec> {
  static constexpr std::array cases{std::pair{VideoCodec::h264, std::string_view("h264")}, std::pair{VideoCodec::hevc, std::string_view("hevc")}};
};

// A half-open range of source seconds.
struct SourceTimeRange {
  double start = 0;
  double end = 0;
  bool operator==(const SourceTimeRange&) const = default;
};

struct VideoExportSettings {
  ExportFileType exportFormat;
  std::optional<Size> outputResolution;  // pixels; absent keeps the source's own
  std::optional<float> customFrameRate;
  double targetVideoBitrate;  // bits per second
  std::int64_t targetAudioBitrate;
  VideoCodec outputCodec;
  ExportColorMode colorMode;
  bool useSoftwareEncoding;
  AspectRatioOption aspectRatioOption;
  VideoBackgroundType backgroundType;
  Color solidBackgroundColor;
  Color gradientStartColor;
  Color gradientEndColor;
  std::optional<std::string> predefinedWallpaperNameInBundle;
  std::optional<FileUrl> userCustomWallpaperURL;
  double videoCardPaddingPercent;  // percent: 5 is five percent
  double videoCardCornerRadiusPercent;
  ShadowStyle shadowStyle;
  bool isWatermarkEnabled;
  std::optional<std::vector<unsigned char>> watermarkImageData;
  WatermarkPosition watermarkPosition;
  double watermarkScalePercent;
  double watermarkOpacityPercent;
  double watermarkMarginPercent;
  double customCursorScale;  // 1 is the natural size
  CameraBehaviorMode cameraBehaviorMode;
  std::optional<MotionLevel> cameraMotionLevel;
  std::optional<MotionStyle> motionStyle;         // settable
  std::optional<ZoomLevelUnits> zoomLevelUnits;   // settable
  SourceCropSettings sourceCropSettings;          // settable
  MotionSpeed zoomInSpeed;                        // settable
  MotionSpeed zoomOutSpeed;                       // settable
  MotionSpeed panSpeed;                           // settable
  std::optional<MotionResponse> cameraResponse;   // settable
  std::optional<MotionBlurStrength> motionBlur;   // settable
  MotionLevel motionZoomLevel;
  MotionLevel motionPanLevel;
  MotionLevel motionCursorLevel;
  std::optional<MotionBlurStrength> cursorBlur;  // settable
  bool cursorSmoothingDisabled;
  CursorClickEffectsSettings cursorClickEffectsSettings;
  bool enableZoom;
  bool enableCursor;
  std::vector<ZoomRegion> zoomRegions;
  CameraSettings editorCameraSettings;
  std::shared_ptr<const SelectedVariantRenderInput> selectedVariantInput;  // settable; null when there is none
  std::optional<std::vector<SourceTimeRange>> renderedSourceRanges;        // settable
  bool autoDuckEnabled;
  bool isSystemAudioEnabled;
  bool isMicAudioEnabled;
  double systemGainPercent;  // 100 leaves the gain unchanged
  double micGainPercent;
  KeyboardOverlaySettings keyboardOverlaySettings;  // settable
};

}  // namespace qf

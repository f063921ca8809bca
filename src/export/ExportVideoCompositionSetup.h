#pragma once
// Everything that shapes an exported frame, gathered once per export: the crop, the camera path,
// the smoothed cursor and its click effects, the keyboard overlay, the background and wallpaper,
// the watermark, the camera card, the layout with its follow and smart camera and its
// transitions, and the colour profile. `makeExportRenderingData` builds the render data (the
// preview draws from the same recipe); `makeExportVideoComposition` wraps it into the one
// instruction over the whole output and the composition the export engine draws through.
//
//   auto video = makeExportVideoComposition(inputs);
//   if (!video) fail(video.error());        // the crop could not be placed on the recording
//   request.videoComposition = std::move(*video);
#include "export/ExportVideoComposition.h"
#include "model/CursorDataPackage.h"
#include "model/KeyboardEvent.h"
#include "model/SegmentMapping.h"
#include "model/VideoExportSettings.h"

#include <QImage>

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qf {

struct ExportVideoCompositionInputs {
  MediaTime duration;  // of the output; the instruction spans [0, duration)
  RenderPlan renderPlan;
  VideoExportSettings settings{};
  std::vector<CursorDataPoint> cursorEvents;
  std::vector<double> clickTimestamps;
  // Clicks inside the capture region; when absent the click timestamps stand in for them.
  std::optional<std::vector<double>> insideClickTimestamps;
  std::optional<std::vector<RecordedPointerEvent>> pointerEvents;
  PointerEventCapability pointerEventCapability = PointerEventCapability::unavailable;
  float frameRate = 0;
  Size originalCaptureSize;
  std::optional<Rect> visibleContentRectInCapture;
  std::vector<KeyboardEvent> keyEvents;
  std::optional<std::string> recordingMode;
  int actualRecordingFPS = 60;
  std::int32_t screenTrackID = 1;
  std::optional<std::int32_t> cameraTrackID;
  std::optional<std::vector<SegmentMapping>> segmentMappings;
  ExportOutputColorProfile outputColorProfile = ExportOutputColorProfile::rec709;
  bool containsTweening = false;
  AffineTransform sourcePreferredTransform;
  // The camera movie's display rotation, applied when its card is drawn.
  AffineTransform cameraPreferredTransform;

  // The screen movie's own pixel size, which the crop is placed on (the capture size when zero).
  Size sourcePixelSize;
  // Where a named wallpaper of the application's own resources is found; none when it is not.
  std::function<std::optional<std::filesystem::path>(const std::string& name)> bundledWallpaper;
  // The remote switch that casts the card's shadow from its own pixels, read once by the caller.
  bool shadowSilhouetteKilled = false;
  std::filesystem::path cursorArtworkFolder;
};

// The inputs of an export from its settings and the recording's cursor data.
ExportVideoCompositionInputs exportVideoCompositionInputs(const VideoExportSettings& settings,
                                                          const std::optional<CursorDataPackage>& cursorData, Size captureSize,
                                                          Size sourceSize, double sourceFrameRate,
                                                          std::optional<std::vector<SegmentMapping>> segmentMappings);

// The render data of one export; fails when the settings' crop cannot be placed on the recording.
std::expected<CursorRenderingData, SourceCropValidationError> makeExportRenderingData(const ExportVideoCompositionInputs& inputs);

std::expected<ExportVideoComposition, SourceCropValidationError> makeExportVideoComposition(const ExportVideoCompositionInputs& inputs);

// The output frame duration: 1 ÷ the rate rounded half away from zero; 1/60 for a rate that is not
// positive, not finite or beyond any sensible frame rate.
MediaTime exportFrameDuration(float frameRate);

// The wallpaper of a look: the user's own file when it is a local regular file that loads, else
// the named one of the application's resources; null when neither loads.
QImage loadExportWallpaper(const VideoExportSettings& settings,
                           const std::function<std::optional<std::filesystem::path>(const std::string&)>& bundledWallpaper);

// A named wallpaper among `folders` ("<name>.png", ".jpg" or ".jpeg"); a name that is not a plain
// file name (a path, "..", hidden) finds nothing.
std::optional<std::filesystem::path> findBundledWallpaper(const std::string& name, const std::vector<std::filesystem::path>& folders);

}  // namespace qf

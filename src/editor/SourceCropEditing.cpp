/*
 * Keeps a crop rectangle in source pixels between two conversions: setDraft multiplies the
 * normalised values by the source size, and draftSettings divides by it again. nudge works on the
 * pixel rectangle in between. The static functions use no draft: one rebuilds the camera plan from
 * the cursor file and counts the automatic zooms it leaves out, the others turn that count and the
 * crop's area into strings.
 */
#include "editor/SourceCropEditing.h"

#include "editing/MotionCameraPlan.h"
#include "model/CursorDataPackage.h"
#include "platform/system/Files.h"
#include "platform/system/Json.h"

#include <algorithm>

namespace qf {

namespace fs = std::filesystem;

SourceCropEditing::SourceCropEditing(Size sourcePixelSize, const SourceCropSettings& current)
    : source_(sourcePixelSize), pixelRect_(0, 0, sourcePixelSize.width, sourcePixelSize.height), aspectLock_(current.aspectLock()) {
  // Without a stored rectangle the draft stays the whole source, as set in the initialiser list.
  if (current.rect()) setDraft(*current.rect());
}

void SourceCropEditing::setDraft(const NormalizedSourceCrop& rect) {
  pixelRect_ = Rect(rect.x * source_.width, rect.y * source_.height, rect.width * source_.width, rect.height * source_.height);
}

void SourceCropEditing::nudge(double dx, double dy) {
  // The size is capped before the position, so the room left over cannot be negative and the
  // bounds given to std::clamp stay in order. A 640 px wide draft in a 1280 px source can have its
  // left edge from 0 to 640.
  const double width = std::min(pixelRect_.width(), source_.width);
  const double height = std::min(pixelRect_.height(), source_.height);
  const double x = std::clamp(pixelRect_.minX() + dx, 0.0, std::max(0.0, source_.width - width));
  const double y = std::clamp(pixelRect_.minY() + dy, 0.0, std::max(0.0, source_.height - height));
  pixelRect_ = Rect(x, y, width, height);
}

SourceCropSettings SourceCropEditing::draftSettings() const {
  SourceCropSettings settings;
  settings.setAspectLock(aspectLock_);
  // An empty source would mean dividing by zero, so the settings then carry the lock but no
  // rectangle from the draft.
  if (source_.width > 0 && source_.height > 0)
    settings.setRect(NormalizedSourceCrop{pixelRect_.minX() / source_.width, pixelRect_.minY() / source_.height, pixelRect_.width() / source_.width,
                                          pixelRect_.height() / source_.height});
  return settings;
}

std::optional<std::size_t> SourceCropEditing::inactiveAutomaticZoomCount(const std::vector<ZoomRegion>& regions,
                                                                         const std::optional<fs::path>& cursorDataURL,
                                                                         const std::vector<SegmentMapping>& mappings, const SourceCropSettings& crop,
                                                                         Size sourcePixelSize) {
  const bool anyAutomatic = std::ranges::any_of(regions, [](const ZoomRegion& region) { return region.type == ZoomType::auto_; });
  // Tested before any file access, so the cursor data is read and parsed only when there is an
  // automatic zoom to count.
  if (!anyAutomatic || !cursorDataURL) return std::nullopt;
  auto bytes = readFile(*cursorDataURL);
  if (!bytes) return std::nullopt;
  auto json = parseJson(*bytes);
  if (!json) return std::nullopt;
  auto package = CursorDataPackage::decode(*json);
  if (!package) return std::nullopt;
  const Size capture{package->originalCaptureWidth_points, package->originalCaptureHeight_points};
  if (capture.width <= 0 || capture.height <= 0) return std::nullopt;

  std::optional<SourceCropGeometry> geometry;
  if (crop.rect()) {
    // If the crop does not resolve, geometry stays empty and the plan is built without any crop
    // geometry.
    if (auto resolved = SourceCropGeometry::resolve(package->visibleContentRectInCapture, crop.rect(), capture, sourcePixelSize)) geometry = *resolved;
  }
  auto inputs = SourceCropMotionInputs::make(package->events, package->pointerEvents.value_or(std::vector<RecordedPointerEvent>{}), geometry);
  MotionCameraPlan::BuildInput input;
  input.zoomRegions = regions;
  input.segmentMappings = mappings;
  input.cursorEvents = std::move(inputs.cameraCursorEvents);
  input.pointerEvents = std::move(inputs.cameraPointerEvents);
  input.captureSize = capture;
  input.visibleContentRectInCapture = package->visibleContentRectInCapture;
  input.sourceCropGeometry = geometry;
  const MotionCameraPlan plan = MotionCameraPlan::build(input);
  // Counts automatic regions whose id is missing from the plan's active set: three automatic
  // regions with two of them active give 1. A result of 0 is a real count, unlike the nullopt
  // returned above.
  return static_cast<std::size_t>(std::ranges::count_if(regions, [&](const ZoomRegion& region) {
    return region.type == ZoomType::auto_ && !plan.activeRegionIDs.contains(region.id);
  }));
}

std::string SourceCropEditing::appliedMessage(std::optional<std::size_t> inactiveAutomaticZooms) {
  // Only a missing count drops the number; 0 still gets the second message.
  if (!inactiveAutomaticZooms) return "Crop applied throughout the video.";
  return "Crop applied. " + std::to_string(*inactiveAutomaticZooms) + " automatic zooms inactive with this crop.";
}

std::string SourceCropEditing::areaBucket(const SourceCropSettings& crop) {
  if (!crop.rect()) return "full";
  // The area is a fraction of the source: 0.4 by 0.5 gives 0.2, under_25pct. A boundary belongs to
  // the bucket above it, so exactly 0.25 is 25_to_49pct.
  const double area = crop.rect()->width * crop.rect()->height;
  if (area < 0.25) return "under_25pct";
  if (area < 0.5) return "25_to_49pct";
  if (area < 0.75) return "50_to_74pct";
  return "75_to_99pct";
}

}  // namespace qf

#pragma once
// The crop of the source being edited: the draft rectangle in source pixels while the crop mode is
// on, its nudges (kept inside the source, size kept), the settings it stands for, and what
// applying it tells the user -- how many automatic zooms lose their target under the new crop,
// found with the same camera plan the preview and the export build.
//
// The editor view holds one while cropping; it writes nothing itself. Main thread.
#include "model/SegmentMapping.h"
#include "model/Geometry.h"
#include "model/SourceCropSettings.h"
#include "model/ZoomRegion.h"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qf {

class SourceCropEditing {
public:
  SourceCropEditing(Size sourcePixelSize, const SourceCropSettings& current);

  Size sourcePixelSize() const { return source_; }
  const Rect& pixelRect() const { return pixelRect_; }
  // The draft as the crop overlay or its fields set it, normalised to the source.
  void setDraft(const NormalizedSourceCrop& rect);
  // Moves the draft by (dx, dy) source pixels, shifted back inside the source; its size is kept.
  void nudge(double dx, double dy);
  // The settings the draft stands for (the whole source is no rectangle), with the lock it began with.
  SourceCropSettings draftSettings() const;

  // Automatic zoom regions the camera would no longer follow under `crop`; none when the cursor data
  // cannot be read (the message then does without the number).
  static std::optional<std::size_t> inactiveAutomaticZoomCount(const std::vector<ZoomRegion>& regions,
                                                               const std::optional<std::filesystem::path>& cursorDataURL,
                                                               const std::vector<SegmentMapping>& mappings, const SourceCropSettings& crop,
                                                               Size sourcePixelSize);
  // "Crop applied. N automatic zooms inactive with this crop." or "Crop applied throughout the video."
  static std::string appliedMessage(std::optional<std::size_t> inactiveAutomaticZooms);
  // "full", "under_25pct", "25_to_49pct", "50_to_74pct" or "75_to_99pct" of the crop's area.
  static std::string areaBucket(const SourceCropSettings& crop);

private:
  Size source_;
  Rect pixelRect_;
  CropAspectLock aspectLock_;
};

}  // namespace qf

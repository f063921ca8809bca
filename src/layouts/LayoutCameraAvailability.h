#pragma once
// Stretches of the output that show the camera where the project has no camera picture (no camera
// recording, or one that ends early), and the message that names them; the export preflight
// refuses an export while any exist.
#include "layouts/SelectedVariantRenderInput.h"

#include <optional>
#include <span>
#include <string>
#include <vector>

namespace qf::LayoutCameraAvailability {

struct MissingRange {
  std::optional<Uuid> sectionID;
  LayoutMode mode = LayoutMode::camera;
  double outputStart = 0;
  double outputEnd = 0;
  bool operator==(const MissingRange&) const = default;
};

std::vector<MissingRange> missingRanges(const SelectedVariantRenderInput& input, std::span<const SegmentMapping> mappings,
                                        std::optional<double> cameraDuration, double sourceDuration);
std::optional<std::string> message(std::span<const MissingRange> ranges, bool hasCameraRecording);
std::string modeName(LayoutMode mode);
std::string formatTime(double seconds);

}  // namespace qf::LayoutCameraAvailability

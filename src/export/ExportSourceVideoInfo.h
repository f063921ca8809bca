#pragma once
// The facts of the screen movie's video that an export's geometry and frame-rate steps read: the
// movie's duration and its first video track's size, orientation and frame rate.
#include "export/ExportError.h"
#include "model/CardCameraTransform.h"
#include "model/Geometry.h"
#include "platform/media/MediaTime.h"

#include <expected>
#include <filesystem>

namespace qf {

struct ExportSourceVideoInfo {
  Size naturalSize;
  MediaTime duration;
  AffineTransform preferredTransform;
  Size orientedSize;  // the natural size after the transform, both sides positive
  float nominalFrameRate = 0;
  bool operator==(const ExportSourceVideoInfo&) const = default;
};

// Fails with domain "ExportError", code 1 when the movie has no video track; a file that cannot
// be read fails with its own error. Reads the file: off the main thread.
std::expected<ExportSourceVideoInfo, ExportError> loadExportSourceVideoInfo(const std::filesystem::path& movie);

}  // namespace qf

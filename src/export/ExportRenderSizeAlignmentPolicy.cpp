/*
 * Chooses between keeping a render size and rounding it up, then names the outcome for telemetry.
 * decide() tests in order for a missing request, a match with the request, and a size already on
 * the grid; only what remains is rounded. The explicit-aspect flag affects just the reason
 * reported for a kept size.
 */
#include "export/ExportRenderSizeAlignmentPolicy.h"

#include <cmath>

namespace qf {

std::string_view toString(ExportRenderSizeAlignmentPolicy::PreservationReason reason) {
  using R = ExportRenderSizeAlignmentPolicy::PreservationReason;
  switch (reason) {
    case R::fullFrameOriginal: return "skipped_full_frame_original";
    case R::exactTargetResolution: return "skipped_exact_target_resolution";
    case R::explicitAspectOriginalCanvas: return "skipped_explicit_aspect_original_canvas";
  }
  return "skipped_full_frame_original";
}

ExportRenderSizeAlignmentPolicy::Decision ExportRenderSizeAlignmentPolicy::decide(bool isExplicitAspect,
                                                                                const std::optional<Size>& requested,
                                                                                int multiple, Size render) {
  if (!requested)
    return Preserve{isExplicitAspect ? PreservationReason::explicitAspectOriginalCanvas
                                     : PreservationReason::fullFrameOriginal};
  // Both sides must differ by less than 1: 1919.5 matches a request of 1920, 1919 doesn't.
  const bool matches =
      std::abs(render.width - requested->width) < 1 && std::abs(render.height - requested->height) < 1;
  if (matches)
    return Preserve{isExplicitAspect ? PreservationReason::exactTargetResolution : PreservationReason::fullFrameOriginal};
  // Raising zero or a negative multiple to 1 avoids dividing by zero.
  const double m = std::max(multiple, 1);
  // With a multiple of 32, 1080 / 32 = 33.75 rounds up to 34, giving 1088, while 1920 stays.
  const double width = std::ceil(render.width / m) * m;
  const double height = std::ceil(render.height / m) * m;
  if (width == render.width && height == render.height) return AlreadyAligned{};
  return Aligned{width, height};
}

std::string ExportRenderSizeAlignmentPolicy::telemetryValue(const Decision& decision) {
  if (std::holds_alternative<Aligned>(decision)) return "aligned_to_mod_32";
  if (std::holds_alternative<AlreadyAligned>(decision)) return "already_mod_32";
  return std::string(toString(std::get<Preserve>(decision).reason));
}

}  // namespace qf

#include "capture/CursorPickerAppearance.h"

#include "model/CursorClickEffectsSettings.h"

namespace qf {

std::optional<ResolvedCursorAppearance> resolveCursorAppearanceForPicker(const CursorClickEffectsSettings& settings,
                                                                         InferredCursorType cursorType,
                                                                         const CursorPreviewImageCache& cache) {
  // The cache answers its fallback for a kind without artwork, so this covers a missing arrow too.
  return ResolvedCursorAppearance::resolve(settings, cursorType,
                                           [&cache] { return std::optional(cache.image(InferredCursorType::arrow)); });
}

}  // namespace qf

#pragma once
// What the cursor style picker draws for a style: the same resolution as every drawn pointer, except
// that the system pointer is always the preview's arrow artwork (or its fallback when the arrow is
// missing), whatever kind is asked for. Lives here, not with the resolver, because the preview's
// artwork cache sits in this layer.
#include "capture/CursorPreviewImageCache.h"
#include "looks/CursorImage.h"
#include "model/InferredCursorType.h"

#include <optional>

namespace qf {

struct CursorClickEffectsSettings;

// Main thread; `cache` defaults to the process-wide preview cache.
std::optional<ResolvedCursorAppearance> resolveCursorAppearanceForPicker(
    const CursorClickEffectsSettings& settings, InferredCursorType cursorType,
    const CursorPreviewImageCache& cache = CursorPreviewImageCache::shared());

}  // namespace qf

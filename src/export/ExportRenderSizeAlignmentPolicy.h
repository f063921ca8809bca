#pragma once
// Whether an export's render size should be realigned before writing: kept when there is no
// requested size or the render size already matches it, otherwise rounded up to a multiple of
// the alignment (which the engine reads as "the render size differs from the request").
#include <string>
#include <string_view>
#include <variant>

#include "model/Geometry.h"

namespace qf {

struct ExportRenderSizeAlignmentPolicy {
  enum class PreservationReason { fullFrameOriginal, exactTargetResolution, explicitAspectOriginalCanvas };
  struct Preserve {
    PreservationReason reason;
    bool operator==(const Preserve&) const = default;
  };
  struct Aligned {
    double width;
    double height;
    bool operator==(const Aligned&) const = default;
  };
  struct AlreadyAligned {
    bool operator==(const AlreadyAligned&) const = default;
  };
  using Decision = std::variant<Preserve, Aligned, AlreadyAligned>;

  static Decision decide(bool isExplicitAspect, const std::optional<Size>& requested, int multiple, Size render);
  // "aligned_to_mod_32", "already_mod_32", or the preservation reason's text.
  static std::string telemetryValue(const Decision& decision);
};

std::string_view toString(ExportRenderSizeAlignmentPolicy::PreservationReason reason);

}  // namespace qf

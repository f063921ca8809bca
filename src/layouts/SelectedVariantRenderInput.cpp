/*
 * Freezes the chosen layout format with its sections and source geometry into one value, and
 * builds the text that identifies the source. The variant and sections are copied, so later edits
 * to the document do not reach an input already made.
 */
#include "layouts/SelectedVariantRenderInput.h"

#include <algorithm>

namespace qf {

std::optional<SelectedVariantRenderInput> makeSelectedVariantRenderInput(const std::optional<LayoutDocumentState>& document,
                                                                         std::string sourceIdentity, const SourceCropSettings& sourceCrop,
                                                                         Size sourceCanvasSize, bool isAuthoredLayout) {
  if (!document || document->variants.empty()) return std::nullopt;
  auto variant = document->variants.begin();
  if (document->selectedVariantID) {
    variant = std::find_if(document->variants.begin(), document->variants.end(),
                           [&](const LayoutVariant& v) { return v.id == *document->selectedVariantID; });
    // A selection that names no format gives nothing instead of falling back to the first format.
    if (variant == document->variants.end()) return std::nullopt;
  }
  return SelectedVariantRenderInput{.sourceIdentity = std::move(sourceIdentity),
                                    .documentRevision = document->revision,
                                    .variant = *variant,
                                    .sections = document->sections,
                                    .sourceCrop = sourceCrop,
                                    .sourceCanvasSize = sourceCanvasSize,
                                    .isAuthoredLayout = isAuthoredLayout};
}

std::string layoutSourceIdentity(const std::optional<std::string>& projectID, const std::filesystem::path& media) {
  const std::string id = projectID && !projectID->empty() ? *projectID : "unknown-project";
  // The path is tidied as text only, without touching the disk, so symbolic links are not
  // resolved.
  return id + "|" + media.lexically_normal().string();
}

}  // namespace qf

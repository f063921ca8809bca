#pragma once
// The resolved layout that preview and export draw: the selected format, the document's sections
// and the source geometry it was made for, frozen into one comparable value. Its equality is what
// the smart camera cache and the live preview compare to reuse earlier work.
#include "layouts/LayoutDocumentState.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qf {

struct SelectedVariantRenderInput {
  std::string sourceIdentity;
  std::uint64_t documentRevision = 0;
  LayoutVariant variant;
  std::vector<LayoutSection> sections;  // stored order; consumers sort for time order
  SourceCropSettings sourceCrop;
  Size sourceCanvasSize;
  bool isAuthoredLayout = false;

  bool operator==(const SelectedVariantRenderInput&) const = default;
};

// The input the editor draws for a layout document (the stored one, or a gesture's draft): the format
// the document selects (the first without a selection), its sections in stored order, the source
// geometry given. None without a document, without formats, or when the selection names none.
std::optional<SelectedVariantRenderInput> makeSelectedVariantRenderInput(const std::optional<LayoutDocumentState>& document,
                                                                         std::string sourceIdentity, const SourceCropSettings& sourceCrop,
                                                                         Size sourceCanvasSize, bool isAuthoredLayout);
// "<project identifier or unknown-project>|<the media's path, made plain>".
std::string layoutSourceIdentity(const std::optional<std::string>& projectID, const std::filesystem::path& media);

}  // namespace qf

#pragma once
// The resolved layout that preview and export draw: the selected format, the document's sections
// and the source geometry it was made for, frozen into one comparable value. Its equality is what
// the smart camera cache and the live preview compare to reuse earlier work.
#include "layouts/LayoutDocumentState.h"

#include <cstdint>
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

}  // namespace qf

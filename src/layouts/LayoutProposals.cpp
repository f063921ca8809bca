/*
 * Computes a proposed layout edit and carries it out on a given document, returning a new document
 * or an error. Both apply methods first compare the captured context with the one passed in, then
 * edit current itself, so the caller must pass a current that agrees with currentContext.state.
 */
#include "layouts/LayoutProposals.h"

namespace qf {

using LayoutsEditorActions::EditError;

LayoutFormatProposal LayoutFormatProposal::make(LayoutAuthoringContext context, const LayoutVariant& selected, LayoutRatioID ratio,
                                                std::string name, Size sourceCanvasSize) {
  LayoutVariant proposed = selected;
  // The copy needs its own id because it is added beside the format it came from.
  proposed.id = LayoutVariantID::random();
  proposed.ratio = ratio;
  proposed.name = std::move(name);
  auto [variant, count] = LayoutsEditorActions::reorientSplits(proposed, aspect(ratio, sourceCanvasSize));
  return LayoutFormatProposal{std::move(context), std::move(variant), count};
}

std::expected<LayoutDocumentState, EditError> LayoutFormatProposal::apply(const LayoutDocumentState& current,
                                                                          const LayoutAuthoringContext& currentContext) const {
  if (!(context == currentContext)) return std::unexpected(EditError(LayoutsEditorActions::ProposalError{}));
  auto added = current.addingVariant(variant);
  if (!added) return std::unexpected(EditError(added.error()));
  return *added;
}

std::expected<LayoutDocumentState, EditError> LayoutRangeProposal::apply(const LayoutDocumentState& current,
                                                                         const LayoutAuthoringContext& currentContext, LayoutMode mode,
                                                                         LayoutTransition transition, double selectedFormatAspect) const {
  if (!(context == currentContext)) return std::unexpected(EditError(LayoutsEditorActions::ProposalError{}));
  if (current.variants.empty()) return current;
  // Without a selection the first format is the target; the empty list was handled above, so
  // front() is valid.
  const LayoutVariant* target = current.variant(current.selectedVariantID.value_or(current.variants.front().id));
  if (!target) return current;
  PresentationSpec presentation = LayoutsEditorActions::changingMode(target->basePresentation, mode, selectedFormatAspect, true);
  presentation.transition = transition;
  auto ranges = LayoutOutputRange::sourceRanges(range, context.mappings);
  if (ranges.empty()) return std::unexpected(EditError(LayoutsEditorActions::Error{}));
  LayoutDocumentState document = current;
  // Each section goes into the result of the previous insertion. A failure returns before document
  // is handed out, so the caller gets either all ranges or none.
  for (const auto& r : ranges) {
    auto placed = document.insertingSection({{target->id, presentation}}, Uuid::random(), r.start, r.end);
    if (!placed) return std::unexpected(EditError(placed.error()));
    document = std::move(*placed);
  }
  return document;
}

}  // namespace qf

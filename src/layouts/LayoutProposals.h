#pragma once
// Layout edits shown before they are made: the change together with a snapshot of everything it was
// computed from. Applying compares the snapshot with the editor's state at that moment and refuses
// a proposal computed for an older recording, older cuts, an older crop or an older document.
#include "layouts/LayoutsEditorActions.h"

#include <string>
#include <vector>

namespace qf {

struct LayoutAuthoringContext {
  std::string sourceIdentity;
  LayoutDocumentState state;
  std::vector<SegmentMapping> mappings;
  SourceCropSettings crop;
  bool operator==(const LayoutAuthoringContext&) const = default;
};

struct LayoutFormatProposal {
  LayoutAuthoringContext context;
  LayoutVariant variant;
  int reorientedSplitCount = 0;
  bool operator==(const LayoutFormatProposal&) const = default;

  // The previewed new format: the selected one with a fresh identifier and the chosen ratio, its
  // splits turned to suit the ratio's aspect.
  static LayoutFormatProposal make(LayoutAuthoringContext context, const LayoutVariant& selected, LayoutRatioID ratio,
                                   std::string name, Size sourceCanvasSize);
  std::expected<LayoutDocumentState, LayoutsEditorActions::EditError> apply(const LayoutDocumentState& current,
                                                                            const LayoutAuthoringContext& currentContext) const;
};

struct LayoutRangeProposal {
  LayoutAuthoringContext context;
  LayoutOutputRange range;
  bool operator==(const LayoutRangeProposal&) const = default;

  std::expected<LayoutDocumentState, LayoutsEditorActions::EditError> apply(const LayoutDocumentState& current,
                                                                            const LayoutAuthoringContext& currentContext,
                                                                            LayoutMode mode, LayoutTransition transition,
                                                                            double selectedFormatAspect) const;
};

}  // namespace qf

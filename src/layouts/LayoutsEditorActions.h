#pragma once
// The editor-level operations on a project's layout document and the one step through which every
// layout edit reaches the project: commit runs one pure change on the current (or default)
// document, snaps section boundaries onto cuts, checks the result against the recording and
// records it as one undoable edit. Everything but commit is a pure function.
#include "layouts/LayoutDocumentState.h"
#include "model/VideoSegment.h"

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace qf {

// A stretch of output time an edit refers to.
struct LayoutOutputRange {
  double start = 0;
  double end = 0;
  bool operator==(const LayoutOutputRange&) const = default;

  struct SourceRange {
    double start = 0;  // inclusive
    double end = 0;    // exclusive
    bool operator==(const SourceRange&) const = default;
  };
  // One source range per mapping the output range overlaps, in mapping order; none when the range
  // is unusable or reaches past the output's end by more than rounding noise.
  static std::vector<SourceRange> sourceRanges(LayoutOutputRange range, std::span<const SegmentMapping> mappings);
};

namespace LayoutsEditorActions {

struct Error {
  enum class Case { invalidOutputRange };
  Case kind = Case::invalidOutputRange;
  std::string errorDescription() const { return "The selected output range does not map to retained source media."; }
  bool operator==(const Error&) const = default;
};

// Applying a proposal whose captured state no longer matches the editor's.
struct ProposalError {
  enum class Case { stale };
  Case kind = Case::stale;
  std::string errorDescription() const {
    return "The recording, cuts, crop or layouts changed after this proposal was captured. Capture it again.";
  }
  bool operator==(const ProposalError&) const = default;
};

// Any error a layout edit can end with.
using EditError = std::variant<LayoutDocumentState::ValidationError, Error, ProposalError>;
std::string errorDescription(const EditError& error);

enum class CommitOutcome { applied, unchanged, historyUnavailable };

// What commit reads and changes of the editor document and its edit history.
struct CommitTarget {
  std::optional<LayoutDocumentState>* layoutState = nullptr;  // the editor document's, changed in place
  std::vector<VideoSegment> segments;
  double totalSourceDuration = 0;
  int aspectRatioOption = 1;
  CameraSettings cameraSettings;
  bool hasCameraTrack = false;
  bool hasIncompatibleHistory = false;
  // Records one layoutStateReplace operation (previous absent when the project had none).
  std::function<void(const std::optional<LayoutDocumentState>& previous, const LayoutDocumentState& updated)> recordOperation;
};

using Change = std::function<std::expected<LayoutDocumentState, EditError>(const LayoutDocumentState&)>;
std::expected<CommitOutcome, EditError> commit(CommitTarget& target, const Change& change);

// The identifier every default format shares.
LayoutVariantID defaultVariantID();
std::string formatName(LayoutRatioID ratio);
LayoutRatioID ratioForAspectRatioOption(int aspectRatioOption);
LayoutDocumentState makeForEditor(int aspectRatioOption, const CameraSettings& cameraSettings, bool hasCameraTrack);

bool isUsableAspect(double aspect);
LayoutSplitAxis splitAxisForAspect(double aspect);
std::optional<LayoutSplitAxis> splitRefitAxis(LayoutMode mode, LayoutSplitAxis axis, double aspect);

std::expected<std::pair<LayoutDocumentState, int>, LayoutDocumentState::ValidationError> setFormatRatio(
    const LayoutDocumentState& document, LayoutRatioID ratio, double canvasWidth, double canvasHeight);
std::pair<LayoutVariant, int> reorientSplits(const LayoutVariant& variant, double aspect);
PresentationSpec changingMode(const PresentationSpec& presentation, LayoutMode mode, double aspect, bool followDefaultCameraStyle);

std::expected<LayoutDocumentState, LayoutDocumentState::ValidationError> splitSection(const LayoutDocumentState& document,
                                                                                     const Uuid& sectionID,
                                                                                     std::span<const SegmentMapping> mappings,
                                                                                     double outputTime);
std::expected<LayoutDocumentState, EditError> moveSection(const LayoutDocumentState& document, const Uuid& sectionID,
                                                          std::span<const SegmentMapping> mappings, double newOutputStart);
std::optional<std::pair<double, double>> changeHereRange(const LayoutDocumentState& document, std::span<const VideoSegment> segments,
                                                         double start, double end);
std::optional<double> outputTimeForSourceTime(std::span<const SegmentMapping> mappings, double sourceTime);

}  // namespace LayoutsEditorActions

}  // namespace qf

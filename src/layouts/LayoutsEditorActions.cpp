/*
 * Computes layout edits as new documents and, in commit, stores a result in the editor. Sections
 * live in source time, so edits given in output time are converted through the segment mappings,
 * where cuts can break one output range into several source ranges. Changes of format and of mode
 * share one helper that fits a split to the canvas shape. Edits leave the document they are given
 * untouched and report refusals in their result; commit writes through its target after snapping
 * and validation have passed.
 */
#include "layouts/LayoutsEditorActions.h"

#include "platform/system/Log.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace qf {

std::vector<LayoutOutputRange::SourceRange> LayoutOutputRange::sourceRanges(LayoutOutputRange range,
                                                                            std::span<const SegmentMapping> mappings) {
  // Refuses NaN, infinite, negative, empty and reversed ranges before any arithmetic.
  if (!std::isfinite(range.start) || range.start < 0 || !std::isfinite(range.end) || !(range.start < range.end)) return {};
  double outputEnd = 0;
  for (const auto& m : mappings) outputEnd = std::max(outputEnd, m.outputStartTime + m.outputDuration);
  if (mappings.empty() || range.start > outputEnd) return {};
  // An end past the output is accepted when it differs by rounding noise alone. With an output of
  // 9 seconds, 9 + 1e-15 passes and 9.5 does not.
  if (range.end >= outputEnd && !LayoutDocumentState::isApproximatelyEqual(range.end, outputEnd)) return {};
  std::vector<SourceRange> result;
  for (const auto& m : mappings) {
    double mappingOutputEnd = m.outputStartTime + m.outputDuration;
    double lo = std::max(range.start, m.outputStartTime), hi = std::min(range.end, mappingOutputEnd);
    if (!(lo < hi)) continue;
    double sourceEnd = m.sourceStartTime + m.sourceDuration;
    // The clamp keeps rounding in the multiplication from leaving the mapping's own source span.
    auto toSource = [&](double o) {
      return std::clamp(m.sourceStartTime + (o - m.outputStartTime) * m.playbackSpeed, m.sourceStartTime, sourceEnd);
    };
    // A range that covers a mapping's edge takes the stored source time instead of a computed one,
    // so results meet cuts exactly. With source 0 to 4 at output 0 and source 5 to 10 at output 4,
    // the range 2 to 6 gives 2 to 4 and 5 to 7.
    double s0 = lo <= m.outputStartTime ? m.sourceStartTime : toSource(lo);
    double s1 = hi >= mappingOutputEnd ? sourceEnd : toSource(hi);
    if (s0 < s1) result.push_back({s0, s1});
  }
  return result;
}

namespace LayoutsEditorActions {
namespace {

using ValidationError = LayoutDocumentState::ValidationError;

const Logger& cameraLayoutLog() {
  static const Logger logger("com.quillframe", "CameraLayout");
  return logger;
}

std::string formatted(const char* format, double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, format, value);
  return buffer;
}

// Replaces order, fraction and both framings along with the axis, so custom values are lost.
// Callers use it when a split is new or its axis has to change, not on a split that already fits.
void fitSplitToAxis(PresentationSpec& p, LayoutSplitAxis axis) {
  p.splitAxis = axis;
  p.screenFraming = LayoutFraming::fill;
  p.presenterFraming = LayoutFraming::fill;
  if (axis == LayoutSplitAxis::horizontal) {
    p.splitOrder = LayoutSplitOrder::cameraFirst;
    p.splitFraction = 0.65;
  } else {
    p.splitOrder = LayoutSplitOrder::screenFirst;
    p.splitFraction = 0.5;
  }
}

struct OutputPiece {
  double start;
  double end;
};

// Intersects the section with each mapping and gives the overlaps in output time, in mapping
// order. Parts of the section that were cut away have no piece, so an empty result means none of
// it is played.
std::vector<OutputPiece> outputPieces(const LayoutSection& section, std::span<const SegmentMapping> mappings) {
  std::vector<OutputPiece> pieces;
  for (const auto& m : mappings) {
    double lo = std::max(m.sourceStartTime, section.sourceStart);
    double hi = std::min(m.sourceStartTime + m.sourceDuration, section.sourceEnd);
    if (!(lo < hi)) continue;
    auto o = [&](double x) { return m.outputStartTime + (x - m.sourceStartTime) / m.playbackSpeed; };
    pieces.push_back({o(lo), o(hi)});
  }
  return pieces;
}

// The pointer refers into the document's own vector and is valid while that vector is not changed.
const LayoutSection* findSection(const LayoutDocumentState& document, const Uuid& id) {
  for (const auto& s : document.sections)
    if (s.id == id) return &s;
  return nullptr;
}

}  // namespace

std::string errorDescription(const EditError& error) {
  return std::visit([](const auto& e) { return e.errorDescription(); }, error);
}

// A fixed id gives every default document the same variant id, although commit builds the default
// afresh while nothing is stored.
LayoutVariantID defaultVariantID() {
  static const LayoutVariantID id{*Uuid::fromString("00000000-0000-0000-0000-000000000001")};
  return id;
}

std::string formatName(LayoutRatioID ratio) {
  switch (ratio) {
    case LayoutRatioID::automatic: return "Original";
    case LayoutRatioID::widescreen16x9: return "Landscape 16:9";
    case LayoutRatioID::vertical9x16: return "Portrait 9:16";
    case LayoutRatioID::square1x1: return "Square 1:1";
    case LayoutRatioID::portrait2x3: return "Portrait 2:3";
    case LayoutRatioID::landscape3x2: return "Landscape 3:2";
    case LayoutRatioID::classic4x3: return "Classic 4:3";
    case LayoutRatioID::portrait4x5: return "Portrait 4:5";
  }
  // Reached just for a value outside the enumerators. With no default label in the switch,
  // compilers can warn when a new ratio lacks a name.
  return "Original";
}

LayoutRatioID ratioForAspectRatioOption(int option) {
  switch (option) {
    case 2: return LayoutRatioID::widescreen16x9;
    case 3: return LayoutRatioID::square1x1;
    case 4: return LayoutRatioID::vertical9x16;
    case 5: return LayoutRatioID::classic4x3;
    case 6: return LayoutRatioID::portrait4x5;
    case 7: return LayoutRatioID::portrait2x3;
    case 8: return LayoutRatioID::landscape3x2;
    // Option 1, the default in CommitTarget, and unknown numbers end here.
    default: return LayoutRatioID::automatic;
  }
}

LayoutDocumentState makeForEditor(int aspectRatioOption, const CameraSettings& cameraSettings, bool hasCameraTrack) {
  LayoutVariant v;
  v.id = defaultVariantID();
  v.ratio = ratioForAspectRatioOption(aspectRatioOption);
  v.name = formatName(v.ratio);
  v.basePresentation = PresentationSpec::defaultFromSettings(cameraSettings, hasCameraTrack);
  LayoutDocumentState document;
  document.variants = {v};
  document.selectedVariantID = v.id;
  return document;
}

// Runs the change on a copy of the stored document, or on a default one when none is stored. Each
// early return comes before the write, so the stored document and the history stay as they were.
// An incompatible history is reported as an outcome, not as an error, and the change is not
// called.
std::expected<CommitOutcome, EditError> commit(CommitTarget& target, const Change& change) {
  if (target.hasIncompatibleHistory) return CommitOutcome::historyUnavailable;
  // Copied before the write because the history entry needs the old value. It stays absent for a
  // first edit, so undo can tell that from an edit of a stored default.
  const std::optional<LayoutDocumentState> previous = *target.layoutState;
  const LayoutDocumentState current =
      previous ? *previous : makeForEditor(target.aspectRatioOption, target.cameraSettings, target.hasCameraTrack);
  auto changed = change(current);
  if (!changed) return std::unexpected(changed.error());
  LayoutDocumentState result = std::move(*changed);

  std::vector<double> candidates;
  for (const auto& segment : target.segments) {
    candidates.push_back(segment.sourceStartTime);
    candidates.push_back(segment.sourceEndTime);
  }
  candidates.push_back(target.totalSourceDuration);
  // Snapping comes before validation, so the check sees the values that will be stored. A boundary
  // of 9.999999999999998 next to a segment end of 10 becomes 10, while 9.99 stays.
  for (auto& s : result.sections) {
    s.sourceStart = LayoutDocumentState::snappedBoundary(s.sourceStart, candidates);
    s.sourceEnd = LayoutDocumentState::snappedBoundary(s.sourceEnd, candidates);
  }
  if (auto valid = result.validateWithinDuration(target.totalSourceDuration); !valid) return std::unexpected(valid.error());

  LayoutDocumentState before = current, after = result;
  // Revisions are levelled on copies, so an edit that raises nothing but the revision counts as
  // unchanged, while the stored result keeps its own number.
  before.revision = after.revision = 0;
  if (before == after) return CommitOutcome::unchanged;
  *target.layoutState = result;
  // Runs after the write, so a callback that looks at the stored document sees the new state. The
  // callback is optional.
  if (target.recordOperation) target.recordOperation(previous, result);
  return CommitOutcome::applied;
}

bool isUsableAspect(double aspect) { return std::isfinite(aspect) && aspect > 0; }

LayoutSplitAxis splitAxisForAspect(double aspect) {
  // Shapes within 0.01 of square count as vertical: 1.009 gives vertical, 1.011 horizontal.
  return aspect < 1 || std::abs(aspect - 1) < 0.01 ? LayoutSplitAxis::vertical : LayoutSplitAxis::horizontal;
}

// An empty result means there is nothing to refit: the mode is not split, the aspect is unusable
// or the axis already fits.
std::optional<LayoutSplitAxis> splitRefitAxis(LayoutMode mode, LayoutSplitAxis axis, double aspect) {
  if (mode != LayoutMode::split || !isUsableAspect(aspect)) return std::nullopt;
  LayoutSplitAxis target = splitAxisForAspect(aspect);
  return target == axis ? std::nullopt : std::optional(target);
}

// The count covers the base presentation and the section presentations together. Splits already on
// the right axis are not touched and keep their custom fraction and framing.
std::pair<LayoutVariant, int> reorientSplits(const LayoutVariant& variant, double aspect) {
  if (!isUsableAspect(aspect)) return {variant, 0};
  const LayoutSplitAxis target = splitAxisForAspect(aspect);
  LayoutVariant result = variant;
  int count = 0;
  auto reorient = [&](PresentationSpec& p) {
    if (p.mode == LayoutMode::split && p.splitAxis != target) {
      fitSplitToAxis(p, target);
      ++count;
    }
  };
  reorient(result.basePresentation);
  for (auto& [id, p] : result.sectionPresentations) reorient(p);
  if (count > 0)
    cameraLayoutLog().info("[LAYOUT_SPLIT]", {{"reoriented", count}, {"to", toString(target)}, {"to_aspect", formatted("%.4f", aspect)}});
  return {result, count};
}

// Takes the mode before the change from the untouched argument, since p already holds the new one.
PresentationSpec changingMode(const PresentationSpec& presentation, LayoutMode mode, double aspect, bool followDefaultCameraStyle) {
  PresentationSpec p = presentation;
  p.mode = mode;
  p.cameraHidden.reset();
  p.cameraSettings.isEnabled = mode != LayoutMode::screen;
  // False does not clear the flag; it leaves the value the presentation had.
  if (followDefaultCameraStyle) p.cameraStyleFollowsDefault = true;
  if (mode != LayoutMode::split) return p;
  const bool usable = isUsableAspect(aspect);
  // The horizontal fallback matters just when entering a split, because an existing split is not
  // refitted for an unusable aspect.
  const LayoutSplitAxis target = usable ? splitAxisForAspect(aspect) : LayoutSplitAxis::horizontal;
  const bool wasSplit = presentation.mode == LayoutMode::split;
  // Entering split mode sets up the split from scratch. Choosing split again keeps the user's
  // values unless a usable aspect asks for the other axis: a vertical split with fraction 0.3 at
  // 9:16 stays at 0.3.
  const bool refit = wasSplit ? usable && presentation.splitAxis != target : true;
  if (refit) {
    fitSplitToAxis(p, target);
    cameraLayoutLog().info("[LAYOUT_SPLIT]", {{"axis", toString(target)},
                                              {"refit", wasSplit ? "YES" : "NO"},
                                              {"aspect_resolved", usable ? "YES" : "NO"},
                                              {"aspect", formatted("%.4f", usable ? aspect : 0.0)}});
  }
  return p;
}

// Changes the ratio of the selected variant and returns the number of splits it turned. A document
// without variants, a selection that matches none, or the ratio already in place returns the
// document as it is, with its revision.
std::expected<std::pair<LayoutDocumentState, int>, ValidationError> setFormatRatio(const LayoutDocumentState& document,
                                                                                  LayoutRatioID ratio, double width, double height) {
  if (document.variants.empty()) return std::pair{document, 0};
  LayoutVariantID targetID = document.selectedVariantID.value_or(document.variants.front().id);
  auto it = std::find_if(document.variants.begin(), document.variants.end(), [&](const LayoutVariant& v) { return v.id == targetID; });
  if (it == document.variants.end() || it->ratio == ratio) return std::pair{document, 0};
  // A height of at most 1 is divided as 1, which avoids division by zero. A zero width gives
  // aspect 0, which is unusable, so the ratio changes but no split is turned.
  double aspectValue = ratio == LayoutRatioID::automatic ? width / (height <= 1 ? 1 : height) : aspect(ratio, {});
  auto [variant, count] = reorientSplits(*it, aspectValue);
  variant.ratio = ratio;
  LayoutDocumentState result = document;
  // The index found in the input also fits the result, since that is a plain copy with the same
  // order.
  result.variants[static_cast<std::size_t>(it - document.variants.begin())] = variant;
  result.revision += 1;
  if (auto valid = result.validate(); !valid) return std::unexpected(valid.error());
  return std::pair{result, count};
}

std::expected<LayoutDocumentState, ValidationError> splitSection(const LayoutDocumentState& document, const Uuid& sectionID,
                                                                 std::span<const SegmentMapping> mappings, double outputTime) {
  const LayoutSection* section = findSection(document, sectionID);
  if (!section) return std::unexpected(ValidationError::missingSection(sectionID));
  auto pieces = outputPieces(*section, mappings);
  if (pieces.empty()) return std::unexpected(ValidationError::invalidRange());
  // Pieces follow mapping order, which need not be output order, so the extent is gathered over
  // all of them.
  double first = pieces.front().start, last = pieces.front().end;
  for (const auto& p : pieces) {
    first = std::min(first, p.start);
    last = std::max(last, p.end);
  }
  // Strict on both sides, because a split at an edge would leave one half empty. The source time
  // is held to the same rule below.
  if (!(first < outputTime && outputTime < last)) return std::unexpected(ValidationError::invalidRange());
  double s = SegmentMapping::sourceTimeForOutputTime(mappings, outputTime);
  if (!(section->sourceStart < s && s < section->sourceEnd)) return std::unexpected(ValidationError::invalidRange());
  // Places a new section from the split point to the old end, carrying the old section's
  // presentation in each variant.
  return document.insertingSection(document.sectionPresentationsByVariant(sectionID), Uuid::random(), s, section->sourceEnd);
}

// Moves a section so that it starts at output time t with its output length unchanged. Landing
// across a cut yields one section per source range: a section at output 5 to 7 moved to 3 over a
// cut at output 4 covers 3 to 4 and 4 to 5, which become two sections.
std::expected<LayoutDocumentState, EditError> moveSection(const LayoutDocumentState& document, const Uuid& sectionID,
                                                          std::span<const SegmentMapping> mappings, double t) {
  const auto refused = std::unexpected(EditError(Error{}));
  const LayoutSection* section = findSection(document, sectionID);
  if (!section || !std::isfinite(t) || t < 0) return refused;
  auto pieces = outputPieces(*section, mappings);
  if (pieces.empty()) return refused;
  double first = pieces.front().start, last = pieces.back().end;
  double newEnd = last + t - first;
  double outputEnd = 0;
  for (const auto& m : mappings) outputEnd = std::max(outputEnd, m.outputStartTime + m.outputDuration);
  if (std::isnan(newEnd) || newEnd > outputEnd) return refused;
  // A move below 1e-7 returns the document itself, so a drag that ends where it began adds no
  // rounding to the boundaries and commits as unchanged.
  if (std::abs(t - first) < 1e-7) return document;
  auto ranges = LayoutOutputRange::sourceRanges({t, newEnd}, mappings);
  if (ranges.empty()) return refused;
  // Ranges are half-open, so touching a neighbour is allowed. The section's own old place is
  // ignored, since it is removed below.
  for (const auto& other : document.sections)
    if (other.id != sectionID)
      for (const auto& r : ranges)
        if (r.start < other.sourceEnd && other.sourceStart < r.end) return refused;

  // Read before the removal, while the section is still in the document.
  auto kept = document.sectionPresentationsByVariant(sectionID);
  auto removed = document.removingSection(sectionID);
  if (!removed) return std::unexpected(EditError(removed.error()));
  LayoutDocumentState result = std::move(*removed);
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    // The first piece keeps the id, so references to the section still find it; further pieces
    // need ids of their own.
    Uuid id = i == 0 ? sectionID : Uuid::random();
    result.sections.push_back({id, ranges[i].start, ranges[i].end});
    for (auto& v : result.variants) {
      // Gives each piece the moved section's presentation in the variants that had one, and makes
      // sure the others have no entry under this id.
      if (auto found = kept.find(v.id); found != kept.end()) v.sectionPresentations[id] = found->second;
      else v.sectionPresentations.erase(id);
    }
  }
  // The pieces were appended at the end, so the order by start is restored before validation.
  result.sections = LayoutSection::sortedByStart(std::move(result.sections));
  if (auto valid = result.validate(); !valid) return std::unexpected(EditError(valid.error()));
  return result;
}

// A source time inside a cut gives the output time where the next segment starts, and one past the
// last segment gives the output's end. Without mappings there is no result.
std::optional<double> outputTimeForSourceTime(std::span<const SegmentMapping> mappings, double t) {
  return SegmentMapping::outputTimeForSourceTime(mappings, t, {.includesSegmentEnd = true, .cutsMoveToNextSegment = true});
}

// Ends the range at the first section edge after start, or at end when there is none. With a
// section from 20 to 30 played uncut, 12 to 60 becomes 12 to 20, and 35 to 60 stays.
std::optional<std::pair<double, double>> changeHereRange(const LayoutDocumentState& document, std::span<const VideoSegment> segments,
                                                         double start, double end) {
  if (!std::isfinite(start) || start < 0 || !std::isfinite(end) || !(start < end)) return std::nullopt;
  auto mappings = SegmentMapping::build(segments);
  std::optional<double> next;
  for (const auto& s : document.sections)
    for (double edge : {s.sourceStart, s.sourceEnd})
      if (auto o = outputTimeForSourceTime(mappings, edge); o && start < *o && *o <= end && (!next || *o < *next)) next = o;
  return std::pair{start, next.value_or(end)};
}

}  // namespace LayoutsEditorActions

}  // namespace qf

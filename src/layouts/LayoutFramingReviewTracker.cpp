/*
 * Works out which framings are on show after the cuts and decides which of them wait for review.
 * Each update filters and sorts the mappings, rebuilds the targets from the document and compares
 * crop and cuts with the stored ones; it then either accepts the targets as they are or leaves
 * those without an acknowledgement pending. markReviewed moves a target from pending to
 * acknowledged, and later updates keep that decision while the target still matches and neither
 * crop, cuts nor source change.
 */
#include "layouts/LayoutFramingReviewTracker.h"

#include <algorithm>
#include <cmath>

namespace qf {
namespace {

using Target = LayoutFramingReviewTracker::Target;
using SourceRange = LayoutFramingReviewTracker::SourceRange;

// A stretch of source time; outputTime is where its start plays, not its end.
struct Piece {
  double start;
  double end;
  double outputTime;
};

bool isValidSection(const LayoutSection& s) {
  return std::isfinite(s.sourceStart) && std::isfinite(s.sourceEnd) && s.sourceStart >= 0 && s.sourceStart < s.sourceEnd;
}

// Cuts the section against each mapping and places the start in output time: with a mapping from
// source 2 at output 1 and speed 2, a section starting at 4 plays from 1 + (4 - 2) / 2 = 2. Ranges
// that merely touch give no piece.
std::vector<Piece> visiblePieces(const LayoutSection& section, const std::vector<SegmentMapping>& mappings) {
  std::vector<Piece> pieces;
  if (!isValidSection(section)) return pieces;
  for (const auto& m : mappings) {
    double lo = std::max(section.sourceStart, m.sourceStartTime);
    double hi = std::min(section.sourceEnd, m.sourceStartTime + m.sourceDuration);
    if (!(lo < hi)) continue;
    double output = m.outputStartTime + (lo - m.sourceStartTime) / m.playbackSpeed;
    if (std::isfinite(output)) pieces.push_back({lo, hi, output});
  }
  return pieces;
}

// Sweeps c through each mapping and collects the gaps between the sections. A mapping over 0 to 10
// with a section from 1 to 3 gives 0 to 1 and 3 to 10.
std::vector<Piece> uncoveredPieces(const std::vector<LayoutSection>& ownSections, const std::vector<SegmentMapping>& mappings) {
  std::vector<Piece> pieces;
  for (const auto& m : mappings) {
    const double a = m.sourceStartTime, b = a + m.sourceDuration;
    std::vector<LayoutSection> overlapping;
    for (const auto& s : ownSections)
      if (isValidSection(s) && s.sourceStart < b && a < s.sourceEnd) overlapping.push_back(s);
    // The sweep moves forward only, so the sections must come by start.
    overlapping = LayoutSection::sortedByStart(std::move(overlapping));
    auto addPiece = [&](double start, double end) {
      double output = m.outputStartTime + (start - a) / m.playbackSpeed;
      if (std::isfinite(start) && std::isfinite(end) && std::isfinite(output) && start < end) pieces.push_back({start, end, output});
    };
    double c = a;
    for (const auto& s : overlapping) {
      if (c >= b) break;
      if (c < s.sourceStart) {
        double next = std::min(s.sourceStart, b);
        addPiece(c, next);
        c = next;
      }
      // The max keeps c from stepping back when a section lies inside an earlier one: after 1 to
      // 5, a section from 2 to 3 leaves c at 5.
      c = std::max(c, std::min(s.sourceEnd, b));
    }
    if (c < b) addPiece(c, b);
  }
  return pieces;
}

Target makeTarget(const std::string& identity, const SourceCropSettings& crop, const std::vector<SegmentMapping>& mappings,
                  const LayoutVariant& v, std::optional<Uuid> sectionID, const PresentationSpec& presentation,
                  const std::vector<Piece>& pieces, const Piece& first) {
  Target t{identity, crop, v.id, v.name, v.ratio, sectionID, first.start, first.outputTime, {first.start, first.end}, {}, mappings, presentation};
  for (const auto& p : pieces) t.relevantSourceRanges.push_back({p.start, p.end});
  return t;
}

template <typename List>
bool containsMatch(const List& list, const Target& target) {
  return std::any_of(list.begin(), list.end(), [&](const Target& t) { return t.matchesForReview(target); });
}

}  // namespace

// Comparing a copy through the defaulted operator means a field added to Target takes part by
// itself.
bool Target::matchesForReview(const Target& other) const {
  Target a = *this;
  a.formatName = other.formatName;
  return a == other;
}

// Ensures a positive speed for the divisions above and finite ends, since two finite numbers can
// still add up to infinity. Sorting by output start, then source start, keeps a reordering of
// mappings with different starts from looking like a change of cuts.
std::vector<SegmentMapping> LayoutFramingReviewTracker::normalizedMappings(std::span<const SegmentMapping> mappings) {
  std::vector<SegmentMapping> kept;
  for (const auto& m : mappings)
    if (std::isfinite(m.sourceStartTime) && m.sourceStartTime >= 0 && std::isfinite(m.outputStartTime) && m.outputStartTime >= 0 &&
        std::isfinite(m.sourceDuration) && m.sourceDuration > 0 && std::isfinite(m.outputDuration) && m.outputDuration > 0 &&
        std::isfinite(m.playbackSpeed) && m.playbackSpeed > 0 && std::isfinite(m.sourceStartTime + m.sourceDuration) &&
        std::isfinite(m.outputStartTime + m.outputDuration))
      kept.push_back(m);
  std::stable_sort(kept.begin(), kept.end(), [](const SegmentMapping& a, const SegmentMapping& b) {
    return a.outputStartTime < b.outputStartTime || (a.outputStartTime == b.outputStartTime && a.sourceStartTime < b.sourceStartTime);
  });
  return kept;
}

std::vector<Target> LayoutFramingReviewTracker::targets(const std::string& identity, const SourceCropSettings& crop,
                                                         const std::vector<SegmentMapping>& mappings, const LayoutDocumentState& document) {
  std::vector<Target> result;
  if (mappings.empty() || document.variants.empty()) return result;
  for (const auto& v : document.variants) {
    std::vector<LayoutSection> own;
    for (const auto& s : document.sections) {
      auto entry = v.sectionPresentations.find(s.id);
      // A section without its own presentation in this format stays out of own, so its time counts
      // towards the base presentation.
      if (entry == v.sectionPresentations.end()) continue;
      own.push_back(s);
      auto pieces = visiblePieces(s, mappings);
      if (pieces.empty()) continue;
      auto earliest = std::min_element(pieces.begin(), pieces.end(), [](const Piece& a, const Piece& b) { return a.outputTime < b.outputTime; });
      result.push_back(makeTarget(identity, crop, mappings, v, s.id, entry->second, pieces, *earliest));
    }
    auto uncovered = uncoveredPieces(own, mappings);
    if (!uncovered.empty()) result.push_back(makeTarget(identity, crop, mappings, v, std::nullopt, v.basePresentation, uncovered, uncovered.front()));
  }
  return result;
}

void LayoutFramingReviewTracker::update(const std::string& sourceIdentity, const SourceCropSettings& crop,
                                        std::span<const SegmentMapping> givenMappings, const LayoutDocumentState& document) {
  auto mappings = normalizedMappings(givenMappings);
  auto current = targets(sourceIdentity, crop, mappings, document);
  // Leaves reviewCycleActive_ alone, so a change of source must reset it before the call.
  auto baseline = [&] {
    hasBaseline_ = true;
    sourceIdentity_ = sourceIdentity;
    crop_ = crop;
    mappings_ = mappings;
    acknowledged_ = current;
    pending_.clear();
  };
  if (!hasBaseline_) return baseline();
  if (sourceIdentity_ != sourceIdentity) {
    reviewCycleActive_ = false;
    pending_.clear();
    return baseline();
  }
  // Must be worked out before the new crop and mappings overwrite the stored ones.
  bool changed = !(crop == crop_) || mappings != mappings_;
  crop_ = crop;
  mappings_ = mappings;
  if (changed) {
    // The cycle lasts until the source identity changes, even once nothing is pending. Outside it,
    // layout edits are accepted without asking.
    reviewCycleActive_ = true;
    acknowledged_.clear();
  } else if (!reviewCycleActive_) {
    acknowledged_ = current;
  } else {
    // During a cycle an acknowledgement goes as soon as nothing matches it, so a framing changed
    // in one update and changed back in the next is pending again.
    std::erase_if(acknowledged_, [&](const Target& t) { return !containsMatch(current, t); });
  }
  pending_.clear();
  for (const auto& t : current)
    if (!containsMatch(acknowledged_, t)) pending_.push_back(t);
}

bool LayoutFramingReviewTracker::markReviewed(const Target& target) {
  auto found = std::find_if(pending_.begin(), pending_.end(), [&](const Target& t) { return t.matchesForReview(target); });
  if (found == pending_.end()) return false;
  pending_.erase(found);
  if (!containsMatch(acknowledged_, target)) acknowledged_.push_back(target);
  return true;
}

}  // namespace qf

/*
 * Implements the layout document as a value whose edits work on a copy, so a failed edit leaves
 * the original untouched. Changes pass through bumpedAndValidated, which raises the revision and
 * checks the whole result before it is returned. Sections are shared by the variants, while a
 * variant holds a base presentation and optional entries keyed by section id, which
 * resolvedPresentation combines for reading. Removing or splitting sections must therefore keep
 * those entries in step. Loading from JSON ends in the same validate call as editing.
 */
#include "layouts/LayoutDocumentState.h"


#include <algorithm>
#include <cctype>
#include <cmath>
#include <set>

namespace qf {
namespace {

using Error = LayoutDocumentState::ValidationError;

// The finite checks reject infinity as well as NaN, and the strict comparison rejects sections of
// zero length.
bool sectionTimesValid(const LayoutSection& section) {
  return std::isfinite(section.sourceStart) && std::isfinite(section.sourceEnd) && section.sourceStart >= 0 &&
         section.sourceStart < section.sourceEnd;
}

// An empty string counts as blank because all_of is true for an empty range. Taking unsigned char
// matters: isspace is undefined for negative char values, which bytes of non-ASCII text can be.
bool isBlank(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c) != 0; });
}

}  // namespace

// Sorts its own copy, so the caller's order survives unless the vector is moved in. Sections with
// equal starts keep their relative order. A NaN start would break the ordering the sort relies on,
// so validate checks the times before calling this.
std::vector<LayoutSection> LayoutSection::sortedByStart(std::vector<LayoutSection> sections) {
  std::stable_sort(sections.begin(), sections.end(),
                   [](const LayoutSection& a, const LayoutSection& b) { return a.sourceStart < b.sourceStart; });
  return sections;
}

// Gives the presentation to show for a section. A null id, a section without an entry and an id
// that matches nothing all lead to the base presentation, so no error is reported here.
PresentationSpec LayoutVariant::resolvedPresentation(const std::optional<Uuid>& sectionID) const {
  if (!sectionID) return basePresentation;
  auto found = sectionPresentations.find(*sectionID);
  PresentationSpec result = found == sectionPresentations.end() ? basePresentation : found->second;
  // The entry keeps its own camera values in storage and the base values are laid over them at
  // read time. With a stored size of 0.5 and a base size of 0.3, this returns 0.3; once the flag
  // is off, 0.5 shows again.
  if (result.cameraStyleFollowsDefault.value_or(false)) {
    const CameraSettings& base = basePresentation.cameraSettings;
    CameraSettings& camera = result.cameraSettings;
    camera.alignment = base.alignment;
    camera.paddingPercent = base.paddingPercent;
    camera.sizePercent = base.sizePercent;
    camera.roundnessPercent = base.roundnessPercent;
    camera.isFlippedHorizontally = base.isFlippedHorizontally;
    camera.aspectRatio = base.aspectRatio;
    // Computed from the section's own mode instead of copied, because the base may hide the camera
    // where this section shows it, or the reverse.
    camera.isEnabled = !result.isCameraHidden() && result.mode != LayoutMode::screen;
  }
  // The result already contains the final values, so the flag is dropped and a resolved
  // presentation carries no link to the base.
  result.cameraStyleFollowsDefault.reset();
  return result;
}

std::string Error::errorDescription() const {
  switch (kind) {
    case Case::unsupportedVersion:
      return "This project's layouts were saved by a newer Quillframe (layout version " +
             std::to_string(std::get<std::int64_t>(payload)) + ").";
    case Case::invalidSection: return "A layout section has an invalid time range.";
    case Case::invalidVariant: return "A format has invalid framing values.";
    case Case::missingVariant: return "The selected format no longer exists.";
    case Case::missingSection: return "The selected section no longer exists.";
    case Case::invalidRange: return "End must come after Start, and both must stay inside the recording.";
    case Case::cannotRemoveLastVariant: return "A project needs at least one format.";
  }
  return {};
}

std::string Error::caseName() const {
  switch (kind) {
    case Case::unsupportedVersion: return "unsupportedVersion";
    case Case::invalidSection: return "invalidSection";
    case Case::invalidVariant: return "invalidVariant";
    case Case::missingVariant: return "missingVariant";
    case Case::missingSection: return "missingSection";
    case Case::invalidRange: return "invalidRange";
    case Case::cannotRemoveLastVariant: return "cannotRemoveLastVariant";
  }
  return {};
}

// Checks the whole document and stops at the first problem. The order matters: times come before
// the sort that needs comparable values, and the set of section ids is complete before the
// variants' entries are looked up in it.
LayoutDocumentState::Result<void> LayoutDocumentState::validate() const {
  if (version != 1) return std::unexpected(Error::unsupportedVersion(version));
  for (const auto& s : sections)
    if (!sectionTimesValid(s)) return std::unexpected(Error::invalidSection(s.id));
  for (const auto& v : variants) {
    bool valid = v.basePresentation.isValid();
    for (const auto& [id, presentation] : v.sectionPresentations) valid = valid && presentation.isValid();
    // The error carries the first variant's id whichever variant failed, so it doesn't tell a
    // caller where the bad values are.
    if (!valid) return std::unexpected(Error::invalidVariant(variants.front().id));
  }
  // A selection that names an existing variant is required, which also turns down a document with
  // no variants at all.
  if (!selectedVariantID || !variant(*selectedVariantID))
    return std::unexpected(Error::invalidVariant(selectedVariantID.value_or(LayoutVariantID::random())));
  auto ordered = LayoutSection::sortedByStart(sections);
  // Comparing neighbours after sorting is enough to find an overlap. Touching is allowed: 0 to 5
  // followed by 5 to 10 passes, while 0 to 5 followed by 4 to 10 fails.
  for (std::size_t i = 1; i < ordered.size(); ++i)
    if (!(ordered[i - 1].sourceEnd <= ordered[i].sourceStart)) return std::unexpected(Error::invalidSection(ordered.front().id));
  std::set<Uuid> sectionIDs;
  for (const auto& s : sections)
    if (!sectionIDs.insert(s.id).second) return std::unexpected(Error::invalidSection(sections.front().id));
  std::set<LayoutVariantID> variantIDs;
  for (const auto& v : variants)
    if (!variantIDs.insert(v.id).second) return std::unexpected(Error::invalidVariant(variants.front().id));
  // An entry for a section that no longer exists makes the document invalid, so code that drops a
  // section must drop its entries too.
  for (const auto& v : variants)
    for (const auto& [id, presentation] : v.sectionPresentations)
      if (!sectionIDs.contains(id)) return std::unexpected(Error::invalidVariant(variants.front().id));
  return {};
}

LayoutDocumentState::Result<void> LayoutDocumentState::validateWithinDuration(double d) const {
  if (auto valid = validate(); !valid) return valid;
  // An unusable duration fails even when no section exceeds it. Comparisons with NaN are false, so
  // that case falls through to an error with a random id that matches no section.
  if (!std::isfinite(d) || d < 0) {
    for (const auto& s : sections)
      if (s.sourceEnd > d) return std::unexpected(Error::invalidSection(s.id));
    return std::unexpected(Error::invalidSection(Uuid::random()));
  }
  for (const auto& s : sections)
    if (s.sourceEnd > d) return std::unexpected(Error::invalidSection(s.id));
  return {};
}

// The pointer leads into the variants vector, so it must not be kept across a change to that
// vector.
const LayoutVariant* LayoutDocumentState::variant(const LayoutVariantID& id) const {
  for (const auto& v : variants)
    if (v.id == id) return &v;
  return nullptr;
}

LayoutVariant* LayoutDocumentState::mutableVariant(const LayoutVariantID& id) {
  for (auto& v : variants)
    if (v.id == id) return &v;
  return nullptr;
}

const LayoutSection* LayoutDocumentState::section(const Uuid& id) const {
  for (const auto& s : sections)
    if (s.id == id) return &s;
  return nullptr;
}

std::optional<PresentationSpec> LayoutDocumentState::presentationAtSourceTime(const LayoutVariantID& id, double t) const {
  const LayoutVariant* v = variant(id);
  if (!v) return std::nullopt;
  // The start belongs to a section and the end does not: with sections 0 to 5 and 5 to 10, time 5
  // picks the second. Times in a gap or past the last section get the base presentation.
  for (const auto& s : sections)
    if (s.sourceStart <= t && t < s.sourceEnd) return v->resolvedPresentation(s.id);
  return v->basePresentation;
}

// Variants without their own entry for the section are left out, so callers can tell an override
// from a fallback to the base. The entries are returned as stored, with the camera style flag
// unresolved.
std::map<LayoutVariantID, PresentationSpec> LayoutDocumentState::sectionPresentationsByVariant(const Uuid& sectionID) const {
  std::map<LayoutVariantID, PresentationSpec> result;
  for (const auto& v : variants)
    if (auto found = v.sectionPresentations.find(sectionID); found != v.sectionPresentations.end())
      result.emplace(v.id, found->second);
  return result;
}

// The common last step of the edits. The caller hands over a changed copy, and either that copy
// comes back with a new revision or the validation error does.
LayoutDocumentState::Result<LayoutDocumentState> LayoutDocumentState::bumpedAndValidated(LayoutDocumentState copy) const {
  copy.revision += 1;  // unsigned: wraps at the maximum
  if (auto valid = copy.validate(); !valid) return std::unexpected(valid.error());
  return copy;
}

LayoutDocumentState::Result<LayoutDocumentState> LayoutDocumentState::removingSection(const Uuid& sectionID) const {
  if (!section(sectionID)) return std::unexpected(Error::missingSection(sectionID));
  LayoutDocumentState copy = *this;
  std::erase_if(copy.sections, [&](const LayoutSection& s) { return s.id == sectionID; });
  // Without this, the leftover entries would fail the check in validate that entries refer to
  // existing sections.
  for (auto& v : copy.variants) v.sectionPresentations.erase(sectionID);
  return bumpedAndValidated(std::move(copy));
}

LayoutDocumentState::Result<LayoutDocumentState> LayoutDocumentState::addingVariant(const LayoutVariant& newVariant) const {
  // Ids must be unique, so adding the same variant twice fails here. Entries the new variant
  // brings along are checked later by validate and must refer to sections of this document.
  if (!newVariant.basePresentation.isValid() || variant(newVariant.id))
    return std::unexpected(Error::invalidVariant(newVariant.id));
  LayoutDocumentState copy = *this;
  copy.variants.push_back(newVariant);
  copy.selectedVariantID = newVariant.id;
  return bumpedAndValidated(std::move(copy));
}

LayoutDocumentState::Result<LayoutDocumentState> LayoutDocumentState::settingPresentation(
    const PresentationSpec& presentation, const LayoutVariantID& variantID, const std::optional<Uuid>& sectionID) const {
  if (!presentation.isValid()) return std::unexpected(Error::invalidVariant(variantID));
  LayoutDocumentState copy = *this;
  // Looked up in the copy, not in this document, so the writes below land in the version that is
  // returned.
  LayoutVariant* v = copy.mutableVariant(variantID);
  if (!v) return std::unexpected(Error::missingVariant(variantID));
  // Without a section id the base presentation is replaced, which also changes what sections
  // without their own entry show.
  if (sectionID) {
    if (!section(*sectionID)) return std::unexpected(Error::missingSection(*sectionID));
    v->sectionPresentations[*sectionID] = presentation;
  } else {
    v->basePresentation = presentation;
  }
  return bumpedAndValidated(std::move(copy));
}

LayoutDocumentState::Result<LayoutDocumentState> LayoutDocumentState::removingSectionPresentation(
    const LayoutVariantID& variantID, const Uuid& sectionID) const {
  LayoutDocumentState copy = *this;
  LayoutVariant* v = copy.mutableVariant(variantID);
  if (!v) return std::unexpected(Error::missingVariant(variantID));
  if (!section(sectionID)) return std::unexpected(Error::missingSection(sectionID));
  // The section itself stays and shows the base again. Erasing an entry that isn't there is no
  // error and still yields a new revision.
  v->sectionPresentations.erase(sectionID);
  return bumpedAndValidated(std::move(copy));
}

LayoutDocumentState::Result<LayoutDocumentState> LayoutDocumentState::applyingPresentationToAllSections(
    const PresentationSpec& presentation, const LayoutVariantID& variantID) const {
  if (!presentation.isValid()) return std::unexpected(Error::invalidVariant(variantID));
  LayoutDocumentState copy = *this;
  LayoutVariant* v = copy.mutableVariant(variantID);
  if (!v) return std::unexpected(Error::missingVariant(variantID));
  v->basePresentation = presentation;
  // Dropping the entries is what makes the new base reach all sections; an entry left behind would
  // keep overriding it.
  v->sectionPresentations.clear();
  return bumpedAndValidated(std::move(copy));
}

LayoutDocumentState::Result<LayoutDocumentState> LayoutDocumentState::detachingCameraStyle(const LayoutVariantID& variantID,
                                                                                         const Uuid& sectionID) const {
  const LayoutVariant* v = variant(variantID);
  if (!v) return std::unexpected(Error::missingVariant(variantID));
  if (!section(sectionID)) return std::unexpected(Error::missingSection(sectionID));
  // Stores the resolved values, so the picture stays the same at the moment of detaching while
  // later changes to the base camera style no longer reach it. A section without an entry gets one
  // of its own here, copied from the base.
  PresentationSpec shown = v->resolvedPresentation(sectionID);
  shown.cameraStyleFollowsDefault = false;
  return settingPresentation(shown, variantID, sectionID);
}

LayoutDocumentState::Result<LayoutDocumentState> LayoutDocumentState::followingDefaultCameraStyle(
    const LayoutVariantID& variantID, const Uuid& sectionID) const {
  const LayoutVariant* v = variant(variantID);
  if (!v) return std::unexpected(Error::missingVariant(variantID));
  if (!section(sectionID)) return std::unexpected(Error::missingSection(sectionID));
  auto found = v->sectionPresentations.find(sectionID);
  // A section without an entry already shows the base, so the document is returned as it is, with
  // the same revision.
  if (found == v->sectionPresentations.end()) return *this;
  PresentationSpec entry = found->second;
  // The raw entry is used instead of the resolved one, which keeps its own camera values stored
  // beneath the flag for later.
  entry.cameraStyleFollowsDefault = true;
  return settingPresentation(entry, variantID, sectionID);
}

// Treats two times as equal when they differ by no more than eight steps between neighbouring
// doubles at the size of the larger one. The 1.0 floor keeps the tolerance from shrinking towards
// zero near time 0. Infinities match only themselves, and NaN matches nothing.
bool LayoutDocumentState::isApproximatelyEqual(double a, double b) {
  if (!std::isfinite(a) || !std::isfinite(b)) return a == b;
  double largest = std::max({std::abs(a), std::abs(b), 1.0});
  // For 100, ilogb gives 6, so the step is 2^-46 and the tolerance 2^-43, about 1.1e-13.
  double spacing = std::ldexp(1.0, std::ilogb(largest) - 52);
  return std::abs(a - b) <= 8 * spacing;
}

// Returns the exact match if there is one, otherwise the closest candidate within tolerance,
// otherwise the time unchanged. Equal distances go to the earlier candidate.
double LayoutDocumentState::snappedBoundary(double time, const std::vector<double>& candidates) {
  for (double c : candidates)
    if (c == time) return c;
  std::optional<double> best;
  for (double c : candidates)
    if (isApproximatelyEqual(c, time) && (!best || std::abs(c - time) < std::abs(*best - time))) best = c;
  return best.value_or(time);
}

// Lays a new range over the existing sections and splits those it crosses. Inserting 4 to 6 into a
// section 0 to 10 gives pieces 0 to 4, 4 to 6 and 6 to 10. The middle one gets newSectionID and
// the given presentations, while the outer ones get fresh ids and keep the old section's entries.
LayoutDocumentState::Result<LayoutDocumentState> LayoutDocumentState::insertingSection(
    const std::map<LayoutVariantID, PresentationSpec>& presentations, const Uuid& newSectionID, double start,
    double end) const {
  std::vector<double> boundaries;
  for (const auto& s : sections) {
    boundaries.push_back(s.sourceStart);
    boundaries.push_back(s.sourceEnd);
  }
  // Snapping avoids sliver sections caused by rounding: a start computed as 0.1 + 0.2 lands on an
  // existing edge at 0.3. Both ends may snap to the same edge, which the next check rejects as an
  // empty range.
  double s = snappedBoundary(start, boundaries);
  double e = snappedBoundary(end, boundaries);
  if (!std::isfinite(s) || !std::isfinite(e) || !(s < e)) return std::unexpected(Error::invalidRange());
  for (const auto& [id, presentation] : presentations)
    if (!variant(id))
      return std::unexpected(Error::invalidVariant(variants.empty() ? LayoutVariantID::random() : variants.front().id));

  // With the old edges and the new ones all present as cuts, a piece lies wholly inside or wholly
  // outside any given section, so its middle can stand for it.
  std::vector<double> cuts = boundaries;
  cuts.push_back(s);
  cuts.push_back(e);
  std::sort(cuts.begin(), cuts.end());
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());

  std::vector<std::pair<LayoutSection, std::map<LayoutVariantID, PresentationSpec>>> pieces;
  for (std::size_t i = 0; i + 1 < cuts.size(); ++i) {
    double a = cuts[i], b = cuts[i + 1];
    double m = a + (b - a) * 0.5;
    const LayoutSection* containing = nullptr;
    for (const auto& existing : sections)
      if (existing.sourceStart <= m && m < existing.sourceEnd) {
        containing = &existing;
        break;
      }
    bool inside = s <= a && b <= e;
    // Pieces that were a gap before and lie outside the new range stay a gap.
    if (!inside && !containing) continue;
    Uuid id;
    // A piece that covers an existing section exactly keeps that section's id, so references to it
    // stay valid. Otherwise the new id goes to the piece at the start of the inserted range;
    // giving it to more than one piece would create duplicates that validate rejects.
    if (containing && containing->sourceStart == a && containing->sourceEnd == b) id = containing->id;
    else if (a == s && inside) id = newSectionID;
    else id = Uuid::random();
    std::map<LayoutVariantID, PresentationSpec> perVariant;
    // Starts from the old section's entries, so a variant not named in the given presentations
    // keeps what it showed there. Pieces outside the inserted range keep these entries unchanged.
    if (containing) perVariant = sectionPresentationsByVariant(containing->id);
    if (inside)
      for (const auto& [variantID, presentation] : presentations) perVariant[variantID] = presentation;
    pieces.push_back({LayoutSection{id, a, b}, std::move(perVariant)});
  }

  LayoutDocumentState copy = *this;
  copy.sections.clear();
  for (const auto& piece : pieces) copy.sections.push_back(piece.first);
  copy.sections = LayoutSection::sortedByStart(std::move(copy.sections));
  // The entries are rebuilt from the pieces because split sections changed their ids. A variant
  // without an entry for a piece gets none, so it still falls back to its base there.
  for (auto& v : copy.variants) {
    v.sectionPresentations.clear();
    for (const auto& newSection : copy.sections)
      for (const auto& piece : pieces)
        if (piece.first.id == newSection.id)
          if (auto found = piece.second.find(v.id); found != piece.second.end())
            v.sectionPresentations[newSection.id] = found->second;
  }
  return bumpedAndValidated(std::move(copy));
}

LayoutDocumentState::Result<LayoutDocumentState> LayoutDocumentState::settingSectionRange(const Uuid& sectionID,
                                                                                        double start, double end) const {
  if (!std::isfinite(start) || !std::isfinite(end) || !(start < end)) return std::unexpected(Error::invalidRange());
  if (!section(sectionID)) return std::unexpected(Error::missingSection(sectionID));
  LayoutDocumentState copy = *this;
  // Sorting first makes the iterator's neighbours the sections just before and after in time,
  // which the edge adjustments below depend on.
  copy.sections = LayoutSection::sortedByStart(std::move(copy.sections));
  auto it = std::find_if(copy.sections.begin(), copy.sections.end(),
                         [&](const LayoutSection& s) { return s.id == sectionID; });
  double oldStart = it->sourceStart, oldEnd = it->sourceEnd;
  it->sourceStart = start;
  it->sourceEnd = end;
  // Neighbours that touched the old edges move along so no gap opens: with 0 to 5 and 5 to 10,
  // setting the first to 0 to 4 turns the second into 4 to 10. Neighbours separated by a gap stay
  // put, and validate rejects the edit if it overlaps them or squeezes a touching one to nothing.
  if (it != copy.sections.begin() && std::prev(it)->sourceEnd == oldStart) std::prev(it)->sourceEnd = start;
  if (std::next(it) != copy.sections.end() && std::next(it)->sourceStart == oldEnd) std::next(it)->sourceStart = end;
  return bumpedAndValidated(std::move(copy));
}

LayoutDocumentState::Result<LayoutDocumentState> LayoutDocumentState::removingVariant(const LayoutVariantID& variantID) const {
  if (variants.size() < 2) return std::unexpected(Error::cannotRemoveLastVariant());
  if (!variant(variantID)) return std::unexpected(Error::missingVariant(variantID));
  LayoutDocumentState copy = *this;
  std::erase_if(copy.variants, [&](const LayoutVariant& v) { return v.id == variantID; });
  // Removing the selected variant hands the selection to the first one left, since validate
  // insists on an existing selection.
  if (selectedVariantID == variantID)
    copy.selectedVariantID = copy.variants.empty() ? std::nullopt : std::optional(copy.variants.front().id);
  return bumpedAndValidated(std::move(copy));
}

LayoutDocumentState::Result<LayoutDocumentState> LayoutDocumentState::renamingVariant(const LayoutVariantID& variantID,
                                                                                    const std::string& name) const {
  // Names consisting of whitespace are refused, but an accepted name is stored as given, without
  // trimming.
  if (isBlank(name)) return std::unexpected(Error::invalidVariant(variantID));
  LayoutDocumentState copy = *this;
  LayoutVariant* v = copy.mutableVariant(variantID);
  if (!v) return std::unexpected(Error::missingVariant(variantID));
  v->name = name;
  return bumpedAndValidated(std::move(copy));
}

// Selection is part of the document, so choosing a variant yields a new revision, even when it was
// already selected.
LayoutDocumentState::Result<LayoutDocumentState> LayoutDocumentState::selectingVariant(const LayoutVariantID& variantID) const {
  if (!variant(variantID)) return std::unexpected(Error::missingVariant(variantID));
  LayoutDocumentState copy = *this;
  copy.selectedVariantID = variantID;
  return bumpedAndValidated(std::move(copy));
}

// JSON

void to_json(Json& json, const LayoutVariantID& id) { json = Json{{"rawValue", id.rawValue.toString()}}; }

void to_json(Json& json, const LayoutSection& section) {
  json = Json{{"id", section.id.toString()}, {"sourceStart", section.sourceStart}, {"sourceEnd", section.sourceEnd}};
}

void to_json(Json& json, const LayoutVariant& variant) {
  // A map keyed by UUIDs is stored as an array alternating identifier and value.
  Json presentations = Json::array();
  // The identifier must directly precede its value, as LayoutVariant::decode reads the array back
  // in pairs.
  for (const auto& [id, presentation] : variant.sectionPresentations) {
    presentations.push_back(id.toString());
    presentations.push_back(presentation);
  }
  json = Json{{"id", variant.id},
              {"name", variant.name},
              {"ratio", toString(variant.ratio)},
              {"basePresentation", variant.basePresentation},
              {"sectionPresentations", std::move(presentations)}};
}

void to_json(Json& json, const LayoutDocumentState& document) {
  json = Json{{"version", document.version},
              {"revision", document.revision},
              {"sections", document.sections},
              {"variants", document.variants}};
  // The key is left out when nothing is selected; on loading, layoutDocumentFromJson then picks
  // the first variant.
  if (document.selectedVariantID) json["selectedVariantID"] = *document.selectedVariantID;
}

Decoded<LayoutVariantID> LayoutVariantID::decode(const Json& json) {
  return decodeObject(json, [](const JsonObjectReader& r) { return LayoutVariantID{r.required<Uuid>("rawValue")}; });
}

Decoded<LayoutSection> LayoutSection::decode(const Json& json) {
  return decodeObject(json, [](const JsonObjectReader& r) {
    return LayoutSection{r.required<Uuid>("id"), r.required<double>("sourceStart"), r.required<double>("sourceEnd")};
  });
}

Decoded<LayoutVariant> LayoutVariant::decode(const Json& json) {
  return decodeObject(json, [](const JsonObjectReader& r) {
    LayoutVariant v;
    v.id = r.required<LayoutVariantID>("id");
    v.name = r.required<std::string>("name");
    v.ratio = r.required<LayoutRatioID>("ratio");
    v.basePresentation = r.required<PresentationSpec>("basePresentation");
    const Json* entries = r.find("sectionPresentations");
    // The checks below use the entries pointer directly, so r.fail must not return when the key is
    // absent.
    if (!entries) r.fail("sectionPresentations", {DecodingError::Kind::keyNotFound, {}, "No value associated with key \"sectionPresentations\"."});
    if (!entries->is_array()) r.fail("sectionPresentations", detail::wrongType("an array", *entries));
    if (entries->size() % 2 != 0)
      r.fail("sectionPresentations", DecodingError::dataCorrupted("Expected an even number of elements, identifier then value."));
    for (std::size_t i = 0; i < entries->size(); i += 2) {
      // The element index goes into the error path: for the second pair, the identifier is at 2
      // and the value at 3. If an identifier occurs twice, the later value wins.
      Uuid id = decodeOrThrow<Uuid>((*entries)[i], "sectionPresentations/" + std::to_string(i));
      v.sectionPresentations[id] = decodeOrThrow<PresentationSpec>((*entries)[i + 1], "sectionPresentations/" + std::to_string(i + 1));
    }
    return v;
  });
}

// Decodes first and validates afterwards, and the error tells the two apart: its validation part
// is empty when the JSON itself couldn't be read, and filled when the document broke one of the
// rules in validate.
std::expected<LayoutDocumentState, LayoutDecodeError> layoutDocumentFromJson(const Json& json) {
  auto decoded = decodeObject(json, [](const JsonObjectReader& r) {
    LayoutDocumentState document;
    document.version = r.required<std::int64_t>("version");
    document.revision = r.valueOr<std::uint64_t>("revision", 0);
    document.sections = r.valueOr<std::vector<LayoutSection>>("sections", {});
    document.variants = r.required<std::vector<LayoutVariant>>("variants");
    document.selectedVariantID = r.optional<LayoutVariantID>("selectedVariantID");
    // A document without a selection gets its first variant selected before validation, which
    // would otherwise reject it. With no variants the selection stays empty and validation fails.
    if (!document.selectedVariantID && !document.variants.empty()) document.selectedVariantID = document.variants.front().id;
    return document;
  });
  if (!decoded) return std::unexpected(LayoutDecodeError{std::nullopt, decoded.error()});
  if (auto valid = decoded->validate(); !valid)
    return std::unexpected(LayoutDecodeError{valid.error(), DecodingError::dataCorrupted(valid.error().errorDescription())});
  return std::move(*decoded);
}

// Adapts the loader to the general decoder interface, which has one error type, so a validation
// failure is passed on as corrupted data carrying its description.
Decoded<LayoutDocumentState> JsonDecoder<LayoutDocumentState>::decode(const Json& json) {
  auto decoded = layoutDocumentFromJson(json);
  if (decoded) return std::move(*decoded);
  if (decoded.error().validation) return std::unexpected(DecodingError::dataCorrupted(decoded.error().validation->errorDescription()));
  return std::unexpected(decoded.error().decoding);
}

}  // namespace qf

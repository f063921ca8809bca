/*
 * Derives reporting properties from layout documents, render inputs and edit errors, without
 * changing any of them. For a layout in use, the enabled segments become retained source ranges, a
 * sweep over those ranges finds which presentations show, and their modes join the variant's
 * stored settings in one JSON object. For an edit, the documents before and after are compared,
 * both read through the same choice of variant. Counts are reported as coarse buckets.
 */
#include "layouts/LayoutAnalytics.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace qf::LayoutAnalytics {
namespace {

// In source time units. Overlaps and gaps no longer than this are treated as rounding noise at
// range and section borders.
constexpr double rangeTolerance = 0.001;

// The selected variant, or the first when nothing is selected. A selected ID goes straight to the
// lookup, with no fall back to the first variant, so callers must handle null.
const LayoutVariant* targetVariant(const LayoutDocumentState& d) {
  if (d.selectedVariantID) return d.variant(*d.selectedVariantID);
  return d.variants.empty() ? nullptr : &d.variants.front();
}

// The set has already sorted the names and removed duplicates, so the same modes give the same
// text whatever order they were found in.
std::string joined(const std::set<std::string>& names) {
  std::string text;
  for (const auto& name : names) text += (text.empty() ? "" : ",") + name;
  return text;
}

}  // namespace

std::string analyticsCountBucket(long long count) {
  if (count <= 0) return "0";
  if (count == 1) return "1";
  if (count <= 4) return "2-4";
  if (count <= 20) return "5-20";
  return "21+";
}

// Ranges keep the order of the segments and are neither merged nor sorted; disabled, empty,
// reversed and non-finite segments are dropped.
std::vector<RetainedRange> retainedSourceRanges(std::span<const VideoSegment> segments) {
  std::vector<RetainedRange> ranges;
  for (const auto& s : segments)
    if (s.isEnabled && std::isfinite(s.sourceStartTime) && std::isfinite(s.sourceEndTime) && s.sourceStartTime < s.sourceEndTime)
      ranges.push_back({s.sourceStartTime, s.sourceEndTime});
  return ranges;
}

// Sweeps each retained range over the sections in start order and notes where no section covers
// it, since the base presentation shows there. For a range 0–10 and a section 2–5, the gap before
// 2 and the rest after 5 both bring in the base; a range 2–5 gives the section alone. The result
// may repeat a presentation, as when one section spans two ranges.
std::vector<PresentationSpec> presentationsInUse(const LayoutVariant& variant, std::span<const LayoutSection> sections,
                                                 const std::optional<std::vector<RetainedRange>>& retained) {
  std::vector<LayoutSection> usable;
  for (const auto& s : sections)
    if (std::isfinite(s.sourceStart) && s.sourceStart >= 0 && std::isfinite(s.sourceEnd) && s.sourceStart < s.sourceEnd) usable.push_back(s);
  // The sweep needs this order: a gap is recognised by comparing a section's start with what
  // earlier ones have covered.
  usable = LayoutSection::sortedByStart(std::move(usable));
  std::vector<PresentationSpec> result;
  // With the ranges unknown, the base and every usable section count as shown. An empty list is
  // different: nothing is retained, so the result is empty.
  if (!retained) {
    result.push_back(variant.basePresentation);
    for (const auto& s : usable) result.push_back(variant.resolvedPresentation(s.id));
    return result;
  }
  bool baseInUse = false;
  for (const auto& range : *retained) {
    if (!(range.end - range.start > rangeTolerance)) continue;
    double e = range.end - rangeTolerance, covered = range.start;
    for (const auto& s : usable) {
      if (!(s.sourceStart < e && range.start + rangeTolerance < s.sourceEnd)) continue;
      // Must run before `covered` moves on, or the gap in front of this section would be lost.
      if (covered + rangeTolerance < s.sourceStart) baseInUse = true;
      result.push_back(variant.resolvedPresentation(s.id));
      // The maximum keeps a short section nested in a longer one from pulling the covered end
      // back.
      covered = std::max(s.sourceEnd, covered);
    }
    if (covered < e) baseInUse = true;
  }
  if (baseInUse) result.insert(result.begin(), variant.basePresentation);
  return result;
}

// The enabled flags look at everything stored, the base and all overrides, even where the output
// never shows it; the modes and split axes count only presentations in use.
Json variantProperties(const LayoutVariant* variant, std::span<const LayoutSection> sections,
                       const std::optional<std::vector<RetainedRange>>& retained) {
  if (!variant) return Json{{"layout_authored", false}};
  std::vector<PresentationSpec> stored{variant->basePresentation};
  for (const auto& [id, p] : variant->sectionPresentations) stored.push_back(p);
  auto any = [&](auto predicate) { return std::any_of(stored.begin(), stored.end(), predicate); };
  Json properties{
      {"layout_schema", 1},
      {"layout_authored", true},
      {"layout_ratio", toString(variant->ratio)},
      {"layout_default_mode", toString(variant->basePresentation.effectiveMode())},
      {"layout_sections", analyticsCountBucket(static_cast<long long>(sections.size()))},
      {"layout_overrides", analyticsCountBucket(static_cast<long long>(variant->sectionPresentations.size()))},
      {"layout_smart_enabled", any([](const PresentationSpec& p) { return p.effectiveMode() == LayoutMode::floating && p.keepCursorClear; })},
      {"layout_zoom_sizing_enabled", any([](const PresentationSpec& p) { return p.shrinkDuringZoom || p.giveScreenRoomDuringZoom; })},
      {"layout_fade_enabled", any([](const PresentationSpec& p) { return p.transition == LayoutTransition::fadeThroughBackground; })},
  };
  std::set<std::string> modes, axes;
  for (const auto& p : presentationsInUse(*variant, sections, retained)) {
    modes.insert(std::string(toString(p.effectiveMode())));
    if (p.effectiveMode() == LayoutMode::split) axes.insert(std::string(toString(p.splitAxis)));
  }
  // No modes are left when every retained range is cut away or too short to count.
  properties["layout_modes_used"] = modes.empty() ? "none" : joined(modes);
  if (!axes.empty()) properties["layout_split_axes_used"] = joined(axes);
  return properties;
}

Json renderInputProperties(const std::optional<SelectedVariantRenderInput>& input, const std::optional<std::vector<RetainedRange>>& retained) {
  Json properties = input ? variantProperties(&input->variant, input->sections, retained) : variantProperties(nullptr, {}, retained);
  // Replaces the value set above, because a variant can be present for rendering without being an
  // authored layout.
  properties["layout_authored"] = input ? input->isAuthoredLayout : false;
  return properties;
}

// The first difference wins, so an added format that is also selected is reported as added. The
// last answer is the fallback and is given for equal documents too.
std::string changeKind(const LayoutDocumentState& before, const LayoutDocumentState& after) {
  if (after.variants.size() > before.variants.size()) return "format_added";
  if (after.variants.size() < before.variants.size()) return "format_removed";
  if (before.selectedVariantID != after.selectedVariantID) return "format_selected";
  if (before.sections != after.sections) return "shared_sections_changed";
  return "presentation_changed";
}

// A section without its own override answers with the base presentation, as does a scope without a
// section.
std::optional<PresentationSpec> presentationAtTarget(const LayoutDocumentState& document, const LayoutModeTarget& target) {
  const LayoutVariant* v = targetVariant(document);
  if (!v) return std::nullopt;
  if (auto scope = std::get_if<LayoutModeTarget::Scope>(&target.value)) {
    if (scope->sectionID)
      if (auto found = v->sectionPresentations.find(*scope->sectionID); found != v->sectionPresentations.end()) return found->second;
    return v->basePresentation;
  }
  return document.presentationAtSourceTime(v->id, std::get<LayoutModeTarget::SourceTime>(target.value).time);
}

// The new mode comes from `after` and the old one from `before`. A side where the target has no
// presentation leaves its keys out.
Json modeChangeProperties(const LayoutDocumentState& before, const LayoutDocumentState& after, const LayoutModeTarget& target) {
  Json properties = Json::object();
  if (auto p = presentationAtTarget(after, target)) {
    properties["layout_mode_to"] = toString(p->effectiveMode());
    if (p->effectiveMode() == LayoutMode::split) properties["layout_split_axis"] = toString(p->splitAxis);
  }
  if (auto p = presentationAtTarget(before, target)) properties["layout_mode_from"] = toString(p->effectiveMode());
  return properties;
}

bool keepCursorClearChanged(const LayoutDocumentState& before, const LayoutDocumentState& after, const std::optional<Uuid>& sectionID) {
  // Other kinds of change can switch the variant being read, and a difference between two variants
  // is not an edit of this setting.
  if (changeKind(before, after) != "presentation_changed") return false;
  auto read = [&](const LayoutDocumentState& d) -> std::optional<bool> {
    const LayoutVariant* v = targetVariant(d);
    if (!v) return std::nullopt;
    if (sectionID)
      if (auto found = v->sectionPresentations.find(*sectionID); found != v->sectionPresentations.end()) return found->second.keepCursorClear;
    return v->basePresentation.keepCursorClear;
  };
  // Compares optionals: no variant on both sides counts as unchanged.
  return read(before) != read(after);
}

// Names a single field even when several differ: a change of both padding and size reports
// padding.
std::optional<std::string> changedCameraField(const CameraSettings& a, const CameraSettings& b) {
  if (a.alignment != b.alignment) return "alignment";
  if (!(a.paddingPercent == b.paddingPercent)) return "padding";
  if (!(a.sizePercent == b.sizePercent)) return "size";
  if (!(a.roundnessPercent == b.roundnessPercent)) return "roundness";
  if (a.isFlippedHorizontally != b.isFlippedHorizontally) return "mirror";
  if (a.aspectRatio != b.aspectRatio) return "shape";
  return std::nullopt;
}

Json errorTelemetryProperties(const std::optional<LayoutsEditorActions::EditError>& error) {
  if (!error) return Json{{"error_type", "none"}, {"error_case", "none"}};
  return std::visit(
      [](const auto& e) -> Json {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, LayoutDocumentState::ValidationError>) {
          // Cases with a payload report their name; cases without one describe themselves.
          bool hasPayload = !std::holds_alternative<std::monostate>(e.payload);
          return Json{{"error_type", "ValidationError"}, {"error_case", hasPayload ? e.caseName() : "unknown"}};
        } else if constexpr (std::is_same_v<T, LayoutsEditorActions::Error>) {
          return Json{{"error_type", "Error"}, {"error_case", "unknown"}};
        } else {
          // Takes every alternative not matched above, so a type added to the variant would be
          // reported under this name until it gets its own branch.
          return Json{{"error_type", "ProposalError"}, {"error_case", "unknown"}};
        }
      },
      *error);
}

}  // namespace qf::LayoutAnalytics

/*
 * Builds layout values for tests from a few arguments. Sections and variants get random ids, and
 * fields that no argument covers keep their type's defaults.
 */
#pragma once
// Small builders shared by the layout tests.
#include "layouts/LayoutDocumentState.h"

namespace qf::test {

inline LayoutSection section(double start, double end) { return LayoutSection{Uuid::random(), start, end}; }

inline PresentationSpec presentation(LayoutMode mode) {
  PresentationSpec p;
  p.mode = mode;
  return p;
}

inline LayoutVariant variant(const std::string& name, LayoutMode baseMode = LayoutMode::screen,
                             LayoutRatioID ratio = LayoutRatioID::widescreen16x9) {
  LayoutVariant v;
  v.id = LayoutVariantID::random();
  v.name = name;
  v.ratio = ratio;
  v.basePresentation = presentation(baseMode);
  return v;
}

inline LayoutDocumentState document(std::vector<LayoutSection> sections, std::vector<LayoutVariant> variants) {
  LayoutDocumentState d;
  d.sections = std::move(sections);
  d.variants = std::move(variants);
  // The first variant becomes the selected one, which is the one setFormatRatio edits; without
  // variants the selection stays at its default.
  if (!d.variants.empty()) d.selectedVariantID = d.variants.front().id;
  return d;
}

}  // namespace qf::test

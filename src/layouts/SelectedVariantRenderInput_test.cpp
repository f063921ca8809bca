/*
 * Checks which format makeSelectedVariantRenderInput picks as one document is changed step by
 * step, and how layoutSourceIdentity joins project and media path. The first test depends on the
 * order of its edits, since each call sees the document as it stands.
 */
#include "layouts/SelectedVariantRenderInput.h"

#include <gtest/gtest.h>

namespace qf {
namespace {

// A fresh random id lets the test select one format by id and check the result by name.
LayoutVariant variantNamed(const std::string& name) {
  LayoutVariant v;
  v.id = LayoutVariantID::random();
  v.name = name;
  return v;
}

// The format drawn is the selected one, the first without a selection, none when the selection
// names no format or there is no format or no document.
TEST(SelectedVariantRenderInput, TheSelectedFormatOrTheFirstIsDrawn) {
  LayoutDocumentState document;
  document.revision = 7;
  document.sections = {{Uuid::random(), 0, 4}, {Uuid::random(), 4, 9}};
  document.variants = {variantNamed("Wide"), variantNamed("Tall")};
  const Size canvas{1920, 1080};
  auto make = [&](const std::optional<LayoutDocumentState>& d) {
    return makeSelectedVariantRenderInput(d, "p|/m", SourceCropSettings::defaults(), canvas, true);
  };

  auto first = make(document);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->variant.name, "Wide");
  EXPECT_EQ(first->documentRevision, 7u);
  EXPECT_EQ(first->sections, document.sections);
  EXPECT_EQ(first->sourceCanvasSize, canvas);
  EXPECT_EQ(first->sourceIdentity, "p|/m");

  document.selectedVariantID = document.variants[1].id;
  auto selected = make(document);
  ASSERT_TRUE(selected);
  EXPECT_EQ(selected->variant.name, "Tall");

  // A new random id matches neither format.
  document.selectedVariantID = LayoutVariantID::random();
  EXPECT_FALSE(make(document));
  document.variants.clear();
  // Clearing the selection as well leaves the empty format list as the only reason for no result.
  document.selectedVariantID.reset();
  EXPECT_FALSE(make(document));
  EXPECT_FALSE(make(std::nullopt));
}

TEST(SelectedVariantRenderInput, TheSourceIdentityNamesTheProjectAndItsMedia) {
  // The "b/.." part folds away and the trailing slash stays.
  EXPECT_EQ(layoutSourceIdentity("ABC", "/a/b/../Demo.qfproj/media/"), "ABC|/a/Demo.qfproj/media/");
  EXPECT_EQ(layoutSourceIdentity(std::nullopt, "/x/media"), "unknown-project|/x/media");
  EXPECT_EQ(layoutSourceIdentity("", "/x/media"), "unknown-project|/x/media");
}

}  // namespace
}  // namespace qf

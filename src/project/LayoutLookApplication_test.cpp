/*
 * Checks how LayoutLookScope converts to and from JSON, and that its two cases hash differently.
 */
#include "project/LayoutLookApplication.h"

#include <gtest/gtest.h>

namespace qf {
namespace {

TEST(LayoutLookScope, StoredByItsRawTextOnly) {
  for (auto scope : allCases<LayoutLookScope>()) EXPECT_EQ(decodeJson<LayoutLookScope>(Json(scope)), scope);
  EXPECT_EQ(Json(LayoutLookScope::selectedFormatSection), "selectedFormatSection");
  // The capital S alone makes this text unknown, and a number is not accepted either.
  EXPECT_FALSE(decodeJson<LayoutLookScope>(Json("SelectedFormatDefault")));
  EXPECT_FALSE(decodeJson<LayoutLookScope>(Json(0)));
  EXPECT_NE(std::hash<LayoutLookScope>{}(LayoutLookScope::selectedFormatDefault), std::hash<LayoutLookScope>{}(LayoutLookScope::selectedFormatSection));
}

}  // namespace
}  // namespace qf

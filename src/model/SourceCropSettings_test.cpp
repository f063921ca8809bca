/*
 * Exercises a normalised crop from its checks through storage and JSON to the final geometry. The
 * same error kinds surface by different routes: `make` and `resolve` return them directly,
 * decoding carries their description as the underlying error, and `encode` reports a rectangle
 * that `setRect` accepted unchecked. The unit square gets its own test because it must end up
 * indistinguishable from having no rectangle.
 */
#include "model/SourceCropSettings.h"

#include <gtest/gtest.h>

#include <limits>

using namespace qf;

namespace {
using Kind = SourceCropValidationError::Kind;
const double kNaN = std::numeric_limits<double>::quiet_NaN();
}  // namespace

TEST(SourceCropSettings, Validation) {
  struct Case {
    NormalizedSourceCrop rect;
    std::optional<Kind> error;
  };
  // With a tolerance of 1e-9, a right edge at 1 + 1e-10 passes and one at 1 + 1e-8 fails. The NaN
  // case also has zero width, so it fixes the order of checks: non-finite values are reported
  // ahead of a non-positive extent.
  const Case cases[] = {
      {{0.5, 0, 0.5 + 1e-10, 1}, std::nullopt},   {{0.5, 0, 0.5 + 1e-8, 1}, Kind::outOfBounds}, {{0, 0, 0, 1}, Kind::nonPositiveExtent},
      {{kNaN, 0, 0, 1}, Kind::nonFinite},           {{-1e-8, 0, 0.5, 0.5}, Kind::outOfBounds},    {{0.1, 0.2, 0.3, 0.4}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto made = SourceCropSettings::make(1, c.rect, CropAspectLock::free);
    EXPECT_EQ(made.has_value(), !c.error) << c.rect.x << " " << c.rect.width;
    if (!made && c.error) {
      EXPECT_EQ(made.error().kind, *c.error);
    }
  }
  EXPECT_EQ(SourceCropSettings::make(2, std::nullopt, CropAspectLock::free).error(), SourceCropValidationError::unsupportedVersion(2));
}

TEST(SourceCropSettings, UnitSquareIsNoCrop) {
  // The second rectangle is off by 1e-10 on every side value, so the match with the unit square
  // has to be made with the tolerance, not exactly.
  for (NormalizedSourceCrop rect : {NormalizedSourceCrop{0, 0, 1, 1}, NormalizedSourceCrop{1e-10, -1e-10, 1 - 1e-10, 1 + 1e-10}}) {
    auto settings = SourceCropSettings::make(1, rect, CropAspectLock::free);
    ASSERT_TRUE(settings);
    EXPECT_FALSE(settings->rect());
    EXPECT_FALSE(settings->hasCrop());
    EXPECT_EQ(*settings, SourceCropSettings::defaults());
    EXPECT_FALSE(settings->encode()->contains("rect"));
  }
  // A lock without a rectangle still counts as a crop.
  auto locked = *SourceCropSettings::make(1, std::nullopt, CropAspectLock::square);
  EXPECT_TRUE(locked.hasCrop());
}

TEST(SourceCropSettings, JsonCoding) {
  struct Case {
    const char* json;
    std::optional<std::string> underlyingError;  // nothing: decodes
  };
  // An empty string means the JSON itself was at fault (a missing key, or "Free" in the wrong
  // case), so no crop error lies underneath. The garbage rectangle beside version 2 shows that the
  // version is judged first. In the last case 0.6 + 0.6 reaches 1.2, past the right edge.
  const Case cases[] = {
      {R"({"version": 2, "rect": "garbage"})", "unsupportedVersion(2)"},
      {R"({"version": 1, "rect": {"x": 0, "y": 0, "width": 1, "height": 0.5}})", ""},
      {R"({"version": 1, "aspectLock": "free"})", std::nullopt},
      {R"({"version": 1, "aspectLock": "Free"})", ""},
      {R"({"version": 1, "aspectLock": "free", "rect": {"x": 0, "y": 0, "width": 1}})", ""},
      {R"({"version": 1, "aspectLock": "free", "rect": {"x": 0.6, "y": 0, "width": 0.6, "height": 1}})", "outOfBounds"},
  };
  for (const auto& c : cases) {
    auto decoded = decodeJson<SourceCropSettings>(Json::parse(c.json));
    EXPECT_EQ(decoded.has_value(), !c.underlyingError) << c.json;
    if (!decoded && c.underlyingError) {
      EXPECT_EQ(decoded.error().underlyingError, *c.underlyingError) << c.json;
    }
  }

  auto settings = *SourceCropSettings::make(1, NormalizedSourceCrop{0.25, 0.25, 0.5, 0.5}, CropAspectLock::wide16x9);
  auto json = settings.encode();
  ASSERT_TRUE(json);
  EXPECT_EQ(*json, Json::parse(R"({"version": 1, "rect": {"x": 0.25, "y": 0.25, "width": 0.5, "height": 0.5}, "aspectLock": "wide16x9"})"));
  EXPECT_EQ(decodeJson<SourceCropSettings>(*json), settings);

  // Setting a rectangle does not validate it; encoding does.
  settings.setRect(NormalizedSourceCrop{0.5, 0, 0.8, 1});
  ASSERT_TRUE(settings.rect());
  // The right edge is at 0.5 + 0.8 = 1.3.
  EXPECT_EQ(settings.encode().error(), SourceCropValidationError{Kind::outOfBounds});
}

TEST(SourceCropGeometry, Resolve) {
  // A quarter of 1440 × 900 gives the origin (360, 225) and half gives 720 × 450 points; two
  // pixels per point make that 1440 × 900 pixels.
  auto full = SourceCropGeometry::resolve(std::nullopt, NormalizedSourceCrop{0.25, 0.25, 0.5, 0.5}, {1440, 900}, {2880, 1800});
  ASSERT_TRUE(full);
  EXPECT_EQ(full->cropRect, Rect(360, 225, 720, 450));
  EXPECT_EQ(full->cropPixelSize, (Size{1440, 900}));

  // Fractions count from the visible rectangle, not the capture: half of 700 is 350, starting at y
  // = 100.
  auto visible = SourceCropGeometry::resolve(Rect{0, 100, 1440, 700}, NormalizedSourceCrop{0, 0, 1, 0.5}, {1440, 900}, {1440, 900});
  ASSERT_TRUE(visible);
  EXPECT_EQ(visible->cropRect, Rect(0, 100, 1440, 350));

  auto fractional = SourceCropGeometry::resolve(std::nullopt, NormalizedSourceCrop{0, 0, 1.0 / 3, 1.0 / 3}, {1000, 1000}, {1001, 1001});
  ASSERT_TRUE(fractional);
  EXPECT_NEAR(fractional->cropPixelSize.width, 333.667, 1e-3);

  struct Failure {
    std::optional<Rect> visible;
    Size capture;
    Kind kind;
  };
  // A NaN capture size is reported as a non-positive extent, unlike a NaN inside a crop. A visible
  // rectangle that is too wide or empty is an error here, whereas `effectiveVisibleContentRect`
  // clips it or falls back to the capture.
  const Failure failures[] = {{std::nullopt, {0, 900}, Kind::nonPositiveExtent},
                              {std::nullopt, {kNaN, 900}, Kind::nonPositiveExtent},
                              {Rect{0, 0, 1441, 900}, {1440, 900}, Kind::outOfBounds},
                              {Rect{0, 0, 0, 900}, {1440, 900}, Kind::outOfBounds}};
  for (const auto& f : failures) {
    auto resolved = SourceCropGeometry::resolve(f.visible, std::nullopt, f.capture, {1440, 900});
    ASSERT_FALSE(resolved);
    EXPECT_EQ(resolved.error().kind, f.kind);
  }
  // `resolve` checks the crop itself, so a rectangle that never went through `make` is still
  // caught.
  EXPECT_EQ(SourceCropGeometry::resolve(std::nullopt, NormalizedSourceCrop{0, 0, 0, 1}, {10, 10}, {10, 10}).error().kind, Kind::nonPositiveExtent);
}

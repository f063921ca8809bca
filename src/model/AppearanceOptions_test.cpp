/*
 * Pins the stored texts, raw numbers and derived values of the appearance options, colours,
 * shadows and export colour modes. The texts are compared exactly, since settings snapshots store
 * them and a changed letter would make saved values unreadable. Tables of cases cover colour
 * parsing and export explanations, while the shadow test also checks a relation between layers
 * across all styles.
 */
#include "model/AppearanceOptions.h"
#include "model/Color.h"
#include "model/ExportColorMode.h"
#include "model/ShadowStyle.h"

#include <gtest/gtest.h>

using namespace qf;

TEST(AppearanceOptions, CategoriesBackgroundsAndPositions) {
  const auto sidebar = sidebarCategories();
  // Eleven categories less the segment settings, which come last in the full list; that makes AI
  // the last one here.
  EXPECT_EQ(sidebar.size(), 10u);
  EXPECT_EQ(sidebar.front(), EffectCategory::videoSettings);
  EXPECT_EQ(sidebar.back(), EffectCategory::ai);
  EXPECT_EQ(allCases<EffectCategory>().size(), 11u);
  EXPECT_EQ(allCases<EffectCategory>().back(), EffectCategory::segmentSettings);
  EXPECT_EQ(fromString<EffectCategory>("Zoom & Pan"), EffectCategory::zoomEffects);
  // Neither a part of the stored text nor the enumerator's own name is accepted.
  for (const char* text : {"Zoom", "zoomEffects"}) EXPECT_FALSE(fromString<EffectCategory>(text)) << text;

  EXPECT_EQ(fromString<VideoBackgroundType>("Color"), VideoBackgroundType::color);
  EXPECT_FALSE(fromString<VideoBackgroundType>("color"));
  EXPECT_EQ(decodeJson<WatermarkPosition>(Json("Top Left")), WatermarkPosition::topLeft);
  EXPECT_FALSE(decodeJson<WatermarkPosition>(Json("topLeft")));
  EXPECT_FALSE(decodeJson<WatermarkPosition>(Json("top left")));
}

TEST(AppearanceOptions, AspectRatioOptions) {
  // 0 and 9 are the nearest numbers outside the valid range of 1 to 8.
  EXPECT_FALSE(aspectRatioOptionFromRawValue(0));
  EXPECT_FALSE(aspectRatioOptionFromRawValue(9));
  EXPECT_EQ(aspectRatioOptionFromRawValue(7), AspectRatioOption::portrait_2_3);
  EXPECT_EQ(rawValue(AspectRatioOption::landscape_3_2), 8);
  EXPECT_FALSE(ratio(AspectRatioOption::auto_));
  // Exact comparison works here: 9/16 has an exact binary form, and the literal for 16/9 reads as
  // the same double as the division.
  EXPECT_EQ(ratio(AspectRatioOption::vertical_9_16), 0.5625);
  EXPECT_EQ(ratio(AspectRatioOption::widescreen_16_9), 1.7777777777777777);
  EXPECT_EQ(ratioLabel(AspectRatioOption::auto_), "");
  // The plain name belongs to 4:5, while 2:3 carries its ratio in the name so that the two can be
  // told apart.
  EXPECT_EQ(displayName(AspectRatioOption::portrait_4_5), "Portrait");
  EXPECT_EQ(displayName(AspectRatioOption::portrait_2_3), "Portrait 2:3");
  EXPECT_EQ(ratioLabel(AspectRatioOption::portrait_4_5), "(4:5)");
  EXPECT_EQ(ratioLabel(AspectRatioOption::portrait_2_3), "(2:3)");
}

TEST(Color, FromHex) {
  struct Case {
    const char* text;
    Color expected;
  };
  // Eight digits put alpha first, so "80FF0000" is red at 128/255, about half opaque. Three digits
  // are the short form, surrounding spaces and punctuation are dropped, and a text of unsupported
  // length such as five digits gives opaque black.
  const Case cases[] = {
      {"#3DC2BA", {0x3D / 255.0, 0xC2 / 255.0, 0xBA / 255.0, 1}},
      {"80FF0000", {1, 0, 0, 0x80 / 255.0}},
      {"#fff", {1, 1, 1, 1}},
      {"  #00ff00;", {0, 1, 0, 1}},
      {"#12345", {0, 0, 0, 1}},
      {"", {0, 0, 0, 1}},
  };
  for (const auto& c : cases) EXPECT_EQ(Color::fromHex(c.text), c.expected) << c.text;
}

TEST(ShadowStyle, LayersAndCoding) {
  EXPECT_FALSE(layers(ShadowStyle::none));
  const auto maximum = layers(ShadowStyle::maximum);
  ASSERT_TRUE(maximum);
  EXPECT_EQ(maximum->secondary, (ShadowParameters{0.32, 16, 8}));
  EXPECT_FALSE(maximum->tertiary);
  for (auto style : allCases<ShadowStyle>()) {
    // The style without a shadow has no layers and is passed over. For the others the second layer
    // follows from the first: maximum has a primary offset of 16, hence a secondary radius of 16
    // and an offset of 8.
    if (auto set = layers(style)) {
      EXPECT_EQ(set->secondary.radius, set->primary.yOffset);
      EXPECT_EQ(set->secondary.yOffset, set->primary.yOffset / 2);
    }
  }
  EXPECT_FALSE(fromString<ShadowStyle>("medium"));
  EXPECT_EQ(fromString<ShadowStyle>("Medium"), ShadowStyle::medium);

  const Json json = *maximum;
  EXPECT_FALSE(json.contains("tertiary"));
  EXPECT_EQ(decodeJson<ShadowLayerSet>(json), *maximum);
  // The offset is missing, and no default is filled in for it.
  EXPECT_FALSE(decodeJson<ShadowParameters>(Json::parse(R"({"opacity": 0.1, "radius": 2})")));
  Json broken = json;
  // An absent third layer is fine, but one that is present and incomplete fails the whole set
  // instead of being ignored.
  broken["tertiary"] = Json::parse(R"({"opacity": 0.1})");
  EXPECT_FALSE(decodeJson<ShadowLayerSet>(broken));
}

TEST(ExportColorMode, ExplanationsAndTexts) {
  using S = ExportColorSourceSummary;
  struct Case {
    ExportColorMode mode;
    S source;
    const char* title;
    bool warning;
  };
  // A source still being checked gives no warning, while an unknown one does in both modes tried
  // here. Automatic falls back to standard colour for unknown and HDR sources.
  const Case cases[] = {
      {ExportColorMode::standard, S::displayP3, "Output: Standard Color (Rec. 709)", false},
      {ExportColorMode::automatic, S::unknown, "Output: Standard Color (Rec. 709)", true},
      {ExportColorMode::displayP3, S::unknown, "Output: Wide Color (Display P3, SDR)", true},
      {ExportColorMode::automatic, S::checking, "Checking recording color\u2026", false},
      {ExportColorMode::automatic, S::hdr, "Output: Standard Color (Rec. 709, SDR)", true},
  };
  for (const auto& c : cases) {
    const auto e = explanation(c.mode, c.source);
    EXPECT_EQ(e.title, c.title);
    EXPECT_EQ(e.isWarning, c.warning);
  }
  EXPECT_EQ(explanation(ExportColorMode::standard, S::displayP3).detail,
            "Best for reliable playback across apps and browsers. HDR is exported as SDR.");
  // Automatic output of an HDR recording is standard colour, so both modes must explain it in the
  // same words; the wide colour mode must not.
  EXPECT_EQ(explanation(ExportColorMode::automatic, S::hdr).detail, explanation(ExportColorMode::standard, S::hdr).detail);
  EXPECT_NE(explanation(ExportColorMode::displayP3, S::hdr).detail, explanation(ExportColorMode::standard, S::hdr).detail);
  // The apostrophe is the typographic U+2019, so a plain one in the text would not be found.
  EXPECT_NE(explanation(ExportColorMode::automatic, S::unknown).detail.find("recording\u2019s"), std::string_view::npos);
  EXPECT_FALSE(decodeJson<ExportColorMode>(Json("DisplayP3")));
  EXPECT_EQ(decodeJson<ExportColorMode>(Json("displayP3")), ExportColorMode::displayP3);
}

/*
 * Checks how cursor settings are read from JSON, what the record reports about itself, and what it
 * writes back. Most cases go through `read`, which decodes a JSON text, and then compare the
 * result with a preset, with expected values or with the JSON it serialises to. The logging case
 * also swaps the process-wide log configuration for a temporary folder and puts the previous one
 * back before its checks.
 */
#include "model/CursorClickEffectsSettings.h"

#include "platform/system/Log.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace qf;

namespace {
// A text that fails to decode is recorded as a failure but does not end the test. The caller then
// goes on with default settings, so later mismatches may only be follow-ups of the first one.
CursorClickEffectsSettings read(const char* text) {
  auto decoded = decodeJson<CursorClickEffectsSettings>(Json::parse(text));
  EXPECT_TRUE(decoded) << text;
  return decoded ? *decoded : CursorClickEffectsSettings{};
}
}  // namespace

TEST(CursorClickEffectsSettings, EmptyObjectIsEffectsOff) {
  EXPECT_EQ(read("{}"), CursorClickEffectsSettings::effectsOff());
  // The absent look reads as amber, while a default-constructed record has halo. No key appears
  // for the unsupported texts or the custom image when they are empty.
  EXPECT_EQ(Json(CursorClickEffectsSettings::effectsOff()),
            Json::parse(R"({"packVariant": "dark", "touchDotLook": "amber", "cursorStyle": "system", "isCursorPressEnabled": false,
                            "isClickRippleEnabled": false, "style": "signatureV1"})"));
  // The defaults differ from the empty-object reading in both switches and the dot look, so this
  // round trip fails if any of those is not written.
  EXPECT_EQ(read(Json(CursorClickEffectsSettings::defaults()).dump().c_str()), CursorClickEffectsSettings::defaults());
  EXPECT_FALSE(decodeJson<CursorClickEffectsSettings>(Json::parse(R"({"cursorStyle": 5})")));
  EXPECT_FALSE(decodeJson<CursorClickEffectsSettings>(Json::parse(R"({"isClickRippleEnabled": "yes"})")));
}

TEST(CursorClickEffectsSettings, UnknownTextsSurviveARoundTrip) {
  const Json json = Json::parse(R"({"cursorStyle": "aurora", "packVariant": "neon", "touchDotLook": "glow", "style": "signatureV2",
                                    "isCursorPressEnabled": true, "isClickRippleEnabled": true})");
  auto settings = read(json.dump().c_str());
  // An unknown style falls back to `hidden`, so no other pointer is drawn in its place; the text
  // itself sits in the raw value beside it.
  EXPECT_EQ(settings.cursorStyle, CursorStyle::hidden);
  EXPECT_EQ(settings.unsupportedCursorStyleRawValue, "aurora");
  EXPECT_EQ(settings.packVariant, CursorPackVariant::dark);
  EXPECT_EQ(settings.touchDotLook, TouchDotLook::amber);
  // Both switches read as off although the JSON turns them on, so the effects stay off beside the
  // unknown effect style.
  EXPECT_FALSE(settings.isCursorPressEnabled);
  EXPECT_FALSE(settings.isClickRippleEnabled);
  EXPECT_FALSE(settings.isSupported());
  // Four texts are unknown here, but there is a single notice, and the one about the cursor style
  // wins.
  EXPECT_EQ(settings.compatibilityNotice(), "This project uses a newer cursor style. Choose a style to show the pointer.");

  // The four unknown texts come back as they were; the two switches are written with their read
  // value, false, and not with the original true.
  Json expected = json;
  expected["isCursorPressEnabled"] = false;
  expected["isClickRippleEnabled"] = false;
  EXPECT_EQ(Json(settings), expected);
  EXPECT_EQ(read(Json(settings).dump().c_str()), settings);

  // The kept text takes part in equality, so two records that draw the same way still differ when
  // only one remembers an unknown style.
  auto known = settings;
  known.unsupportedStyleRawValue.reset();
  EXPECT_NE(known, settings);
}

TEST(CursorClickEffectsSettings, UnknownTextsAreLogged) {
  test::TempDir dir;
  const auto previous = LogSystem::configuration();
  LogConfiguration configuration;
  configuration.folder = dir.path();
  LogSystem::configure(configuration);
  // The results are ignored because only the log lines matter. The empty object that follows must
  // add none: absent keys are not unknown texts.
  read(R"({"cursorStyle": "aurora", "packVariant": "neon"})");
  read("{}");
  // The lines have to be in the file before it is opened below.
  LogSystem::flush();
  std::vector<Json> lines;
  std::ifstream in(dir.path() / std::string(LogSystem::kFileName));
  for (std::string line; std::getline(in, line);) lines.push_back(*parseJson(line));
  LogSystem::configure(previous);

  // An assertion that stops the test, because the checks below index both lines.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["message"], "[CURSOR_VARIANT_UNSUPPORTED] token=neon");
  EXPECT_EQ(lines[1]["message"], "[CURSOR_STYLE_UNSUPPORTED] token=aurora");
  EXPECT_EQ(lines[1]["category"], "CursorPreview");
  EXPECT_EQ(lines[1]["level"], "info");
}

TEST(CursorClickEffectsSettings, SupportVariantsAndNotices) {
  struct Case {
    const char* json;
    bool supported;
    CursorPackVariant effective;
    const char* variantName;
    // An empty notice does not imply support: a record that plainly says `hidden` is unsupported
    // and has no notice.
    std::optional<std::string_view> notice;
  };
  // A pack without the requested variant uses one it has, so amber becomes dark for breeze and
  // light for retro and both stay supported. Variant or look texts count only for a style that
  // uses them: neon makes modern unsupported but not laser.
  const Case cases[] = {
      {R"({"cursorStyle": "modern", "packVariant": "amber"})", true, CursorPackVariant::amber, "amber", std::nullopt},
      {R"({"cursorStyle": "breeze", "packVariant": "amber"})", true, CursorPackVariant::dark, "dark", std::nullopt},
      {R"({"cursorStyle": "retro", "packVariant": "amber"})", true, CursorPackVariant::light, "light", std::nullopt},
      {R"({"cursorStyle": "system", "packVariant": "dark"})", true, CursorPackVariant::light, "none", std::nullopt},
      {R"({"cursorStyle": "laser", "packVariant": "neon"})", true, CursorPackVariant::light, "none", std::nullopt},
      {R"({"cursorStyle": "modern", "packVariant": "neon"})", false, CursorPackVariant::dark, "dark",
       "This cursor uses a newer color variant. Choose a variant to show it."},
      {R"({"cursorStyle": "custom"})", false, CursorPackVariant::light, "none",
       "This saved cursor has no image. Choose another style or remove the saved asset."},
      {R"({"cursorStyle": "custom", "customCursorAsset": {"pngData": "iVBORw==", "name": "Pen", "hotspotX": 2, "hotspotY": 3}})", true,
       CursorPackVariant::light, "none", std::nullopt},
      {R"({"cursorStyle": "hidden"})", false, CursorPackVariant::light, "none", std::nullopt},
      {R"({"cursorStyle": "touchDot", "touchDotLook": "glow"})", false, CursorPackVariant::light, "none",
       "This project uses a newer dot look. Choose a look to show the pointer."},
      {R"({"cursorStyle": "touchDot", "touchDotLook": "blue"})", true, CursorPackVariant::light, "none", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto settings = read(c.json);
    EXPECT_EQ(settings.isSupported(), c.supported) << c.json;
    EXPECT_EQ(settings.effectivePackVariant(), c.effective) << c.json;
    EXPECT_EQ(settings.packVariantName(), c.variantName) << c.json;
    EXPECT_EQ(settings.compatibilityNotice(), c.notice) << c.json;
  }
  // Laser ignores the variant, yet the unknown text is still written back.
  const auto laser = read(R"({"cursorStyle": "laser", "packVariant": "neon"})");
  EXPECT_EQ(Json(laser)["packVariant"], "neon");
  // Index 7 is the custom cursor row that has an image; adding a row above it shifts this index.
  const auto custom = read(cases[7].json);
  EXPECT_EQ(custom.customCursorAsset->pngData, (std::vector<unsigned char>{0x89, 'P', 'N', 'G'}));
  EXPECT_EQ(read(Json(custom).dump().c_str()), custom);
  // Image data that is not valid base64 fails the whole record instead of only dropping the asset.
  EXPECT_FALSE(decodeJson<CursorClickEffectsSettings>(Json::parse(R"({"customCursorAsset": {"pngData": "@@", "name": "x", "hotspotX": 0, "hotspotY": 0}})")));
}

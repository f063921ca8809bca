/*
 * Checks the stored form of the settings and which faults decoding tolerates. Most cases start
 * from the written defaults and change one key, so a failure points to that key.
 */
#include "model/KeyboardOverlaySettings.h"

#include <gtest/gtest.h>

using namespace qf;

TEST(KeyboardOverlaySettings, DefaultsAndMinimalObject) {
  // Compares the whole object, so a renamed key, a changed text or a new default shows up here.
  EXPECT_EQ(Json(KeyboardOverlaySettings::defaults()),
            Json::parse(R"({"isVisible": false, "displayMode": "Shortcut Only", "position": "Bottom Center", "style": "Basic Dark",
                            "accentPreset": "Same as Keycap", "customAccentHex": "#3DC2BA", "lingerDurationSeconds": 1.0})"));
  auto minimal = decodeJson<KeyboardOverlaySettings>(Json::parse(R"({"isVisible": true, "displayMode": "All Keys", "position": "Top Left"})"));
  ASSERT_TRUE(minimal);
  // Starts from the defaults, so the four keys left out of the JSON must come back with their
  // default values.
  KeyboardOverlaySettings expected;
  expected.isVisible = true;
  expected.displayMode = KeyboardOverlayDisplayMode::allKeys;
  expected.position = KeyboardOverlayPosition::topLeft;
  EXPECT_EQ(*minimal, expected);
}

TEST(KeyboardOverlaySettings, StyleIsReadLenientlyAndTheRestStrictly) {
  const Json base = KeyboardOverlaySettings::defaults();
  struct Case {
    const char* key;
    Json value;  // null erases the key
    bool decodes;
  };
  const Case cases[] = {
      {"style", "Basic", true},         {"style", "Neon", true},          {"style", nullptr, true},        {"style", 3, false},
      {"style", true, false},           {"accentPreset", "Magenta", false}, {"accentPreset", nullptr, true}, {"displayMode", nullptr, false},
      {"position", nullptr, false},     {"position", "top left", false},  {"lingerDurationSeconds", "1", false},
  };
  for (const auto& c : cases) {
    Json json = base;
    json["style"] = "Keycaps Light";
    // A null in the table removes the key, so these rows test a missing key and not a stored null.
    if (c.value.is_null()) json.erase(c.key);
    else json[c.key] = c.value;
    auto decoded = decodeJson<KeyboardOverlaySettings>(json);
    EXPECT_EQ(decoded.has_value(), c.decodes) << c.key << " " << c.value;
    // No style row that decodes holds a known style name, so each must give basicDark. A row with
    // a valid name would need its own expected value.
    if (decoded && std::string_view(c.key) == "style") {
      EXPECT_EQ(decoded->style, KeyboardOverlayStyle::basicDark) << c.value;
    }
  }
  auto lower = KeyboardOverlaySettings::defaults();
  lower.customAccentHex = "#3dc2ba";
  EXPECT_NE(lower, KeyboardOverlaySettings::defaults());
  // A negative linger time survives the round trip, as the limit is applied on use and not in
  // storage.
  lower.lingerDurationSeconds = -2;
  EXPECT_EQ(decodeJson<KeyboardOverlaySettings>(Json(lower)), lower);
}

TEST(RecorderKeystrokeCaptureSettings, BothKeysRequired) {
  const RecorderKeystrokeCaptureSettings settings{true, false};
  EXPECT_EQ(decodeJson<RecorderKeystrokeCaptureSettings>(Json(settings)), settings);
  EXPECT_FALSE(decodeJson<RecorderKeystrokeCaptureSettings>(Json::parse(R"({"recordKeystrokes": true})")));
}

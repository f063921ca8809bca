/*
 * Pins down the overlay's texts, colour parsing and themes. Key events are built with a small
 * helper and turned into the full token list, modifiers first and key last. The colour tests
 * compare channels on the 0 to 255 scale, and the theme tests pick accents whose luminance decides
 * the text colour.
 */
#include "model/KeyboardOverlayKeys.h"

#include <gtest/gtest.h>

namespace qf {
namespace {

// Repeats the flag bits of KeyboardOverlayKeys.cpp, where they are private to that file; the two
// lists have to agree.
constexpr std::uint64_t kShift = 0x20000, kControl = 0x40000, kOption = 0x80000, kCommand = 0x100000, kFunction = 0x800000;

// Fills both character fields with the same text, of which keyToken reads only the one without
// modifiers. By default both are absent, so the token comes from the name table or the code.
KeyboardEvent key(std::uint16_t code, std::uint64_t flags, std::optional<std::string> characters = std::nullopt) {
  return {0, KeyboardEventType::down, code, flags, characters, characters, false};
}

// Joins the tokens the same way as the timeline does when it fills a render state.
std::vector<std::string> tokens(const KeyboardEvent& event) {
  auto t = modifierTokens(event);
  t.push_back(keyToken(event));
  return t;
}

TEST(KeyboardOverlayKeys, ShortcutsReadWithTheModifierSymbolsInTheirFixedOrder) {
  using V = std::vector<std::string>;
  // Super (recorded as Command) with Shift and K; Shift always comes before Command.
  EXPECT_EQ(tokens(key(40, kCommand | kShift, "k")), (V{"\u21E7", "\u2318", "K"}));
  // Ctrl+Shift+K: Ctrl is recorded as Control.
  EXPECT_EQ(tokens(key(40, kControl | kShift, "k")), (V{"\u2303", "\u21E7", "K"}));
  // Alt is recorded as Option.
  EXPECT_EQ(tokens(key(0, kOption, "a")), (V{"\u2325", "A"}));
  // The keyboard's own Function flag on function and navigation keys is dropped; on Return it stays.
  EXPECT_EQ(tokens(key(96, kControl | kOption | kShift | kCommand | kFunction)), (V{"\u2303", "\u2325", "\u21E7", "\u2318", "F5"}));
  // Code 123 is at or above 96, so "fn" is dropped; Return, at 36, is below that bound and keeps
  // it.
  EXPECT_EQ(tokens(key(123, kFunction)), (V{"\u2190"}));
  EXPECT_EQ(tokens(key(36, kFunction)), (V{"fn", "Return"}));
  // Caps Lock shows nothing.
  EXPECT_EQ(tokens(key(0, 0x10000, "a")), (V{"A"}));
}

TEST(KeyboardOverlayKeys, KeyTokensPreferNamesThenCharactersThenTheCode) {
  // The key has a character, a blank, yet the name wins.
  EXPECT_EQ(keyToken(key(49, 0, " ")), "Space");
  EXPECT_EQ(keyToken(key(76, 0)), "Enter");
  EXPECT_EQ(keyToken(key(117, 0)), "Del");
  EXPECT_EQ(keyToken(key(50, 0)), "Key 50");
  // Empty characters count the same as absent ones.
  EXPECT_EQ(keyToken(key(50, 0, "")), "Key 50");
  EXPECT_EQ(keyToken(key(33, 0, "\xC3\xA9")), "\xC3\x89");  // é → É
  // Space and the keypad Enter have display names but are not named keys, so Option alone does not
  // make them shortcuts.
  EXPECT_FALSE(isNamedKeyCode(49));
  EXPECT_FALSE(isNamedKeyCode(76));
  EXPECT_TRUE(isNamedKeyCode(53));
  EXPECT_TRUE(isNamedKeyCode(126));
}

TEST(KeyboardOverlayColorValue, ReadsSixOrThreeDigitsAndFallsBackToTeal) {
  struct Case {
    const char* text;
    int red, green, blue;
  };
  // Eight digits and an empty text fail on length and give teal. "zzzzzz" has the right length but
  // no digit to read, so it gives black and not the fallback.
  for (const Case c : {Case{"#3DC2BA", 61, 194, 186}, Case{"  3dc2ba  ", 61, 194, 186}, Case{"3CB", 51, 204, 187},
                       Case{"#11223344", 61, 194, 186}, Case{"", 61, 194, 186}, Case{"zzzzzz", 0, 0, 0}}) {
    const auto colour = KeyboardOverlayColorValue::fromHex(c.text);
    // Dividing by 255 and multiplying back may round, hence the tolerance.
    EXPECT_NEAR(colour.red * 255, c.red, 1e-9) << c.text;
    EXPECT_NEAR(colour.green * 255, c.green, 1e-9) << c.text;
    EXPECT_NEAR(colour.blue * 255, c.blue, 1e-9) << c.text;
    EXPECT_EQ(colour.alpha, 1.0);
  }
  // Exact equality holds because both sides parse the same digits; the text passed with the blue
  // preset is ignored.
  EXPECT_EQ(KeyboardOverlayColorValue::accent(KeyboardOverlayAccentPreset::custom, "#4A90E2"),
            KeyboardOverlayColorValue::accent(KeyboardOverlayAccentPreset::blue, ""));
}

TEST(KeyboardOverlayTheme, AccentsTintTheKeysAndPickReadableText) {
  const auto yellow = KeyboardOverlayColorValue::fromHex("#D8B331");
  const auto light = KeyboardOverlayTheme::make(KeyboardOverlayStyle::keycapsLight, KeyboardOverlayAccentPreset::yellow, "");
  // Yellow's luminance is about 0.69, above the 0.58 limit, so the text is black.
  EXPECT_EQ(light.accentText, (KeyboardOverlayColorValue{0, 0, 0, 0.74}));
  EXPECT_NEAR(light.accentShadow.red, 0.72 * yellow.red, 1e-12);
  EXPECT_EQ(light.accentFace, yellow);
  // The light style mixes 9 parts in 100 of the accent into the base face, which leaves 0.91 of
  // the base's 0.95.
  EXPECT_NEAR(light.neutralFace.red, 0.95 * 0.91 + yellow.red * 0.09, 1e-12);
  EXPECT_EQ(light.separatorColor, (KeyboardOverlayColorValue{0, 0, 0, 0.55}));

  const auto solid = KeyboardOverlayTheme::make(KeyboardOverlayStyle::solidKeycaps, KeyboardOverlayAccentPreset::sameAsKeycap, "");
  const auto teal = KeyboardOverlayColorValue::fromHex("#3DC2BA");
  EXPECT_EQ(solid.accentFace, teal);
  EXPECT_EQ(solid.neutralFace, teal);
  // Teal, at about 0.60, is just above the limit, so a small change to the weights or the limit
  // would turn this text white.
  EXPECT_EQ(solid.neutralText, (KeyboardOverlayColorValue{0, 0, 0, 0.78}));
  EXPECT_EQ(solid.separatorColor, (KeyboardOverlayColorValue{0, 0, 0, 0.72}));

  const auto plain = KeyboardOverlayTheme::make(KeyboardOverlayStyle::keycapsDark, KeyboardOverlayAccentPreset::sameAsKeycap, "");
  EXPECT_EQ(plain.accentFace, plain.neutralFace);
  EXPECT_EQ(plain.containerFill, (KeyboardOverlayColorValue{0.15, 0.16, 0.18, 1.0}));
  // The basic styles come out as the dark keycaps.
  EXPECT_EQ(KeyboardOverlayTheme::make(KeyboardOverlayStyle::basicLight, KeyboardOverlayAccentPreset::red, ""),
            KeyboardOverlayTheme::make(KeyboardOverlayStyle::keycapsDark, KeyboardOverlayAccentPreset::red, ""));
}

}  // namespace
}  // namespace qf

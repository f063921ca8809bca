/*
 * Turns key codes, modifier flags and accent choices into the texts and colours of the overlay. An
 * event's modifier tokens come from its flag bits and its key token from a fixed name table, then
 * its characters, then its code. For colours, each accent preset goes through the hexadecimal
 * parser, and the theme builder derives shadows, tints and text colours from the result. Nothing
 * is kept between calls.
 */
#include "model/KeyboardOverlayKeys.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace qf {

namespace {
constexpr std::uint64_t kShift = 0x20000, kControl = 0x40000, kOption = 0x80000, kCommand = 0x100000, kFunction = 0x800000;
}

// Every code accepted here also has an entry in keyDisplayName, but not the reverse: 49 and 76
// have a display name and are left out here. The timeline uses this set to decide whether Option
// plus a key is a shortcut.
bool isNamedKeyCode(std::uint16_t keyCode) {
  switch (keyCode) {
    case 36: case 48: case 51: case 53:
    case 96: case 97: case 98: case 99: case 100: case 101: case 103: case 109: case 111:
      return true;
    default:
      // 115 to 126 is an unbroken run in keyDisplayName, from Home to the up arrow.
      return keyCode >= 115 && keyCode <= 126;
  }
}

// The order of these tests is the order on screen, whatever order the keys were pressed in. Bits
// not tested here add no token.
std::vector<std::string> modifierSymbols(std::uint64_t flags) {
  std::vector<std::string> tokens;
  if (flags & kFunction) tokens.emplace_back("fn");
  if (flags & kControl) tokens.emplace_back("\u2303");
  if (flags & kOption) tokens.emplace_back("\u2325");
  if (flags & kShift) tokens.emplace_back("\u21E7");
  if (flags & kCommand) tokens.emplace_back("\u2318");
  return tokens;
}

std::vector<std::string> modifierTokens(const KeyboardEvent& event) {
  auto tokens = modifierSymbols(event.modifierFlags);
  // The lower bound of 96 leaves out Return, Tab, Delete and Esc (36, 48, 51, 53), so "fn" stays
  // for those four and goes for the other named keys.
  if (isNamedKeyCode(event.keyCode) && event.keyCode >= 96) std::erase(tokens, std::string("fn"));
  return tokens;
}

std::optional<std::string> keyDisplayName(std::uint16_t keyCode) {
  switch (keyCode) {
    case 36: return "Return";
    case 48: return "Tab";
    case 49: return "Space";
    case 51: return "Delete";
    case 53: return "Esc";
    case 76: return "Enter";
    case 96: return "F5";
    case 97: return "F6";
    case 98: return "F7";
    case 99: return "F3";
    case 100: return "F8";
    case 101: return "F9";
    case 103: return "F11";
    case 109: return "F10";
    case 111: return "F12";
    case 115: return "Home";
    case 116: return "Page Up";
    case 117: return "Del";
    case 118: return "F4";
    case 119: return "End";
    case 120: return "F2";
    case 121: return "Page Down";
    case 122: return "F1";
    case 123: return "\u2190";
    case 124: return "\u2192";
    case 125: return "\u2193";
    case 126: return "\u2191";
    default: return std::nullopt;
  }
}

namespace {
// Upper-cases ASCII letters and the Latin-1 and Cyrillic ranges a keyboard layout types most; other
// characters stay as they are.
std::string upperCased(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // The text is UTF-8 and is walked byte by byte. Bytes below 0x80 are whole characters; the
    // branches after this one handle two-byte sequences and skip the second byte themselves.
    if (c < 0x80) {
      out.push_back(static_cast<char>(std::toupper(c)));
    } else if ((c == 0xC3) && i + 1 < text.size()) {
      unsigned char n = static_cast<unsigned char>(text[i + 1]);
      // The small letters lie 0x20 above their capitals in the second byte: é is C3 A9 and É is C3
      // 89. 0xBF (ÿ) is outside the range because its capital is not in this block.
      if (n >= 0xA0 && n <= 0xBE && n != 0xB7) n -= 0x20;  // à…þ → À…Þ, not ÷
      out.push_back(static_cast<char>(c));
      out.push_back(static_cast<char>(n));
      ++i;
    } else if (c == 0xD0 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0xB0 &&
               static_cast<unsigned char>(text[i + 1]) <= 0xBF) {
      out.push_back(static_cast<char>(0xD0));
      out.push_back(static_cast<char>(static_cast<unsigned char>(text[i + 1]) - 0x20));  // а…п → А…П
      ++i;
    } else if (c == 0xD1 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x8F) {
      // The lead byte changes here as well: р is D1 80 and Р is D0 A0, so the second byte goes up
      // by 0x20 while the first drops to D0.
      out.push_back(static_cast<char>(0xD0));
      out.push_back(static_cast<char>(static_cast<unsigned char>(text[i + 1]) + 0x20));  // р…я → Р…Я
      ++i;
    } else {
      // Copies a byte of any other sequence unchanged. Continuation bytes lie in 0x80 to 0xBF, so
      // they can't be mistaken for the lead bytes tested above. A lead byte at the very end of the
      // text also lands here, which keeps the reads of i + 1 inside the string.
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}
}  // namespace

// The name table goes first so that Space shows its word and not a blank character. The result is
// never empty, as empty characters fall through to the code.
std::string keyToken(const KeyboardEvent& event) {
  if (auto name = keyDisplayName(event.keyCode)) return *name;
  if (event.charactersIgnoringModifiers && !event.charactersIgnoringModifiers->empty()) return upperCased(*event.charactersIgnoringModifiers);
  return "Key " + std::to_string(event.keyCode);
}

KeyboardOverlayColorValue KeyboardOverlayColorValue::fromHex(std::string_view text) {
  auto isAlnum = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; };
  while (!text.empty() && !isAlnum(text.front())) text.remove_prefix(1);
  while (!text.empty() && !isAlnum(text.back())) text.remove_suffix(1);
  // Leading hexadecimal digits only, like a scanner that stops at the first other character.
  std::uint64_t value = 0;
  // The length tests below use the trimmed text, while the digits are read from this separate
  // view.
  std::string_view digits = text;
  if (digits.size() >= 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) digits.remove_prefix(2);
  for (char c : digits) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) break;
    // A long run of digits can wrap this unsigned value, but harmlessly: only texts of six or
    // three characters use it.
    value = value * 16 + static_cast<std::uint64_t>(std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(c) - 'a' + 10);
  }
  double r, g, b;
  // Two digits per channel: 3DC2BA gives 0x3D = 61, 0xC2 = 194 and 0xBA = 186.
  if (text.size() == 6) {
    r = static_cast<double>((value >> 16) & 0xFF), g = static_cast<double>((value >> 8) & 0xFF), b = static_cast<double>(value & 0xFF);
  } else if (text.size() == 3) {
    // Multiplying by 17 repeats a digit: in 3CB, 3 becomes 0x33 = 51, C becomes 0xCC = 204 and B
    // becomes 0xBB = 187.
    r = static_cast<double>(((value >> 8) & 15) * 17), g = static_cast<double>(((value >> 4) & 15) * 17), b = static_cast<double>((value & 15) * 17);
  } else {
    r = 61, g = 194, b = 186;
  }
  return {r / 255.0, g / 255.0, b / 255.0, 1.0};
}

// customHex is read for the custom preset alone. sameAsKeycap has no colour of its own and gives
// teal here; for the keycap styles, make handles it before asking for an accent.
KeyboardOverlayColorValue KeyboardOverlayColorValue::accent(KeyboardOverlayAccentPreset preset, std::string_view customHex) {
  using P = KeyboardOverlayAccentPreset;
  switch (preset) {
    case P::sameAsKeycap:
    case P::teal: return fromHex("#3DC2BA");
    case P::blue: return fromHex("#4A90E2");
    case P::green: return fromHex("#5DBB63");
    case P::purple: return fromHex("#8B6BE8");
    case P::pink: return fromHex("#EA6FAF");
    case P::orange: return fromHex("#F3A23A");
    case P::red: return fromHex("#E6605C");
    case P::yellow: return fromHex("#D8B331");
    case P::custom: return fromHex(customHex);
  }
  // Reached only by a value outside the enumerators, since every case above returns.
  return fromHex("#3DC2BA");
}

namespace {
using ColorValue = KeyboardOverlayColorValue;
double clamp01(double x) { return std::clamp(x, 0.0, 1.0); }
// The weights add up to 1, so black gives 0 and white gives 1. Alpha plays no part.
double luminance(const ColorValue& c) { return 0.299 * c.red + 0.587 * c.green + 0.114 * c.blue; }
ColorValue darkened(const ColorValue& c, double k) { return {clamp01(k * c.red), clamp01(k * c.green), clamp01(k * c.blue), c.alpha}; }
// A straight blend in which w is the accent's share: 0 gives the base and 1 the accent. Alpha is
// blended too.
ColorValue tinted(const ColorValue& base, const ColorValue& accent, double w) {
  return {base.red * (1 - w) + accent.red * w, base.green * (1 - w) + accent.green * w, base.blue * (1 - w) + accent.blue * w,
          base.alpha * (1 - w) + w * accent.alpha};
}
}  // namespace

KeyboardOverlayTheme KeyboardOverlayTheme::make(KeyboardOverlayStyle style, KeyboardOverlayAccentPreset preset, std::string_view customAccentHex) {
  // Only keycapsLight takes the light values; the two basic styles share the dark ones with
  // keycapsDark.
  const bool light = style == KeyboardOverlayStyle::keycapsLight;
  KeyboardOverlayTheme theme;
  theme.containerFill = light ? ColorValue{1, 1, 1, 0.92} : ColorValue{0.15, 0.16, 0.18, 1.0};
  theme.containerStroke = light ? ColorValue{0, 0, 0, 0.10} : ColorValue{1, 1, 1, 0.08};
  theme.singleContainerFill = light ? ColorValue{1, 1, 1, 0.80} : ColorValue{0.08, 0.09, 0.11, 0.58};
  theme.singleContainerStroke = light ? ColorValue{0, 0, 0, 0.08} : ColorValue{1, 1, 1, 0.06};
  const ColorValue baseShadow = light ? ColorValue{0, 0, 0, 0.20} : ColorValue{0.08, 0.09, 0.10, 1.0};
  const ColorValue baseFace = light ? ColorValue{0.95, 0.96, 0.97, 1.0} : ColorValue{0.23, 0.24, 0.27, 1.0};
  const ColorValue baseText = light ? ColorValue{0, 0, 0, 0.80} : ColorValue{1, 1, 1, 0.94};

  // Solid keycaps draw modifier and ordinary keys alike, so each accent colour equals its neutral
  // one. The container colours set above still apply.
  if (style == KeyboardOverlayStyle::solidKeycaps) {
    const ColorValue a = ColorValue::accent(preset == KeyboardOverlayAccentPreset::sameAsKeycap ? KeyboardOverlayAccentPreset::teal : preset, customAccentHex);
    const ColorValue shadow = darkened(a, 0.56);
    // Dark text goes on bright accents. Teal has a luminance of about 0.60 and gets black text;
    // blue, at about 0.52, gets white.
    const ColorValue text = luminance(a) > 0.58 ? ColorValue{0, 0, 0, 0.78} : ColorValue{1, 1, 1, 0.98};
    theme.accentShadow = theme.neutralShadow = shadow;
    theme.accentFace = theme.neutralFace = a;
    theme.accentText = theme.neutralText = text;
    // The text is pure black or white, so one channel is enough to give the separator the same
    // shade.
    const double g = text.red;
    theme.separatorColor = {g, g, g, 0.72};
    return theme;
  }

  const double g = light ? 0 : 1;
  theme.separatorColor = {g, g, g, 0.55};
  theme.neutralText = baseText;
  // Without an accent the two kinds of key look the same, and no tint is mixed into the base
  // colours.
  if (preset == KeyboardOverlayAccentPreset::sameAsKeycap) {
    theme.neutralShadow = theme.accentShadow = baseShadow;
    theme.neutralFace = theme.accentFace = baseFace;
    theme.accentText = baseText;
    return theme;
  }
  const ColorValue a = ColorValue::accent(preset, customAccentHex);
  theme.accentFace = a;
  theme.accentShadow = darkened(a, light ? 0.72 : 0.56);
  theme.accentText = luminance(a) > 0.58 ? ColorValue{0, 0, 0, 0.74} : ColorValue{1, 1, 1, 0.98};
  theme.neutralFace = tinted(baseFace, a, light ? 0.09 : 0.14);
  // The blend changes the shadow's opacity as well: in the light style 0.20 * 0.94 + 1.0 * 0.06
  // gives an alpha of 0.248.
  theme.neutralShadow = tinted(baseShadow, a, light ? 0.06 : 0.08);
  return theme;
}

}  // namespace qf

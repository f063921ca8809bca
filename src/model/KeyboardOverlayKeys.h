#pragma once
// The words and colours of the keyboard overlay: how a recorded key event becomes the short texts
// drawn on its keycaps, and the colour theme of each overlay style. Key codes and modifier bits are
// the recording's (see KeyboardEvent); on this desktop Ctrl records as Control (⌃), Alt as Option
// (⌥) and Super as Command (⌘), so a shortcut reads with the symbols printed on the key it was.
// Pure and stateless; any thread.
#include "model/KeyboardEvent.h"
#include "model/KeyboardOverlaySettings.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qf {

// Return, Tab, Delete, Escape, the function keys, Home, End, Page Up/Down, forward Delete and the
// arrows. Space and the keypad Enter are not named keys.
bool isNamedKeyCode(std::uint16_t keyCode);
// One token per set flag, always Function ("fn"), Control, Option, Shift, Command.
std::vector<std::string> modifierSymbols(std::uint64_t modifierFlags);
// The event's modifier symbols, without "fn" for the keys whose Function flag the keyboard sets
// by itself (function keys, navigation keys and arrows).
std::vector<std::string> modifierTokens(const KeyboardEvent& event);
std::optional<std::string> keyDisplayName(std::uint16_t keyCode);
// The display name, else the unmodified characters upper-cased, else "Key <code>".
std::string keyToken(const KeyboardEvent& event);

struct KeyboardOverlayColorValue {
  double red = 0;
  double green = 0;
  double blue = 0;
  double alpha = 1;

  // Six or three hexadecimal digits after trimming non-alphanumerics at both ends; any other
  // length gives the teal accent, unreadable digits read as 0.
  static KeyboardOverlayColorValue fromHex(std::string_view text);
  static KeyboardOverlayColorValue accent(KeyboardOverlayAccentPreset preset, std::string_view customHex);
  bool operator==(const KeyboardOverlayColorValue&) const = default;
};

struct KeyboardOverlayTheme {
  KeyboardOverlayColorValue containerFill;
  KeyboardOverlayColorValue containerStroke;
  KeyboardOverlayColorValue singleContainerFill;
  KeyboardOverlayColorValue singleContainerStroke;
  KeyboardOverlayColorValue separatorColor;
  KeyboardOverlayColorValue accentShadow;
  KeyboardOverlayColorValue accentFace;
  KeyboardOverlayColorValue accentText;
  KeyboardOverlayColorValue neutralShadow;
  KeyboardOverlayColorValue neutralFace;
  KeyboardOverlayColorValue neutralText;

  static KeyboardOverlayTheme make(KeyboardOverlayStyle style, KeyboardOverlayAccentPreset preset, std::string_view customAccentHex);
  bool operator==(const KeyboardOverlayTheme&) const = default;
};

}  // namespace qf

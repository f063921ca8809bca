#pragma once
// One key event of a recording. Key codes and modifier flag bits are the values the files have
// always held (the capture layer translates X11 key events into them).
#include "model/EnumText.h"

#include <cstdint>
#include <optional>
#include <string>

namespace qf {

enum class KeyboardEventType { down, up, flagsChanged, reset };

template <>
struct EnumText<KeyboardEventType> {
  static constexpr std::array cases{std::pair{KeyboardEventType::down, std::string_view("down")},
                                    std::pair{KeyboardEventType::up, std::string_view("up")},
                                    std::pair{KeyboardEventType::flagsChanged, std::string_view("flagsChanged")},
                                    std::pair{KeyboardEventType::reset, std::string_view("reset")}};
};

struct KeyboardEvent {
  double timestamp = 0;  // host time while captured, media time in the package
  KeyboardEventType eventType = KeyboardEventType::down;
  std::uint16_t keyCode = 0;
  std::uint64_t modifierFlags = 0;
  std::optional<std::string> characters;
  std::optional<std::string> charactersIgnoringModifiers;
  bool isRepeat = false;

  // From this moment no key counts as held: no key, no flags, no characters, not a repeat.
  static KeyboardEvent reset(double timestamp) { return {timestamp, KeyboardEventType::reset, 0, 0, std::nullopt, std::nullopt, false}; }

  static Decoded<KeyboardEvent> decode(const Json& json);
  bool operator==(const KeyboardEvent&) const = default;
};

void to_json(Json& json, const KeyboardEvent& event);

}  // namespace qf

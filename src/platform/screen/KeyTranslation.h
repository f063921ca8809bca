#pragma once
// Key events are recorded with the key codes and modifier flag bits of the cursor data file's
// format (a fixed set of 16-bit virtual key codes and the 0x9F0000 modifier bits), so files read
// the same whatever keyboard they were made on. This is the one place where X keys become those
// codes: a table from the key's unshifted keysym to its virtual key code, and the keyboard's XKB
// state to the modifier bits. `KeyTranslation` follows the keyboard's state from the raw key
// presses and releases it is shown, since raw events carry no modifier state of their own.
#include <xkbcommon/xkbcommon.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>

#include "platform/screen/InputDisplayConnection.h"

namespace qf {

namespace ModifierFlag {
inline constexpr uint64_t capsLock = 0x10000;
inline constexpr uint64_t shift = 0x20000;
inline constexpr uint64_t control = 0x40000;
inline constexpr uint64_t option = 0x80000;
inline constexpr uint64_t command = 0x100000;
inline constexpr uint64_t function = 0x800000;
// The bits a recorded key event keeps.
inline constexpr uint64_t recordedMask = 0x9F0000;
}  // namespace ModifierFlag

// The virtual key code of the key whose unshifted keysym is `keysym`; nullopt for keys the file
// format has no code for.
std::optional<uint16_t> virtualKeyCode(xkb_keysym_t keysym);
// Shift, Control, Alt (Option), Super (Command), Caps Lock and their right-hand twins: their
// presses and releases are modifier changes, not key presses.
bool isModifierKeysym(xkb_keysym_t keysym);

struct ModifierState {
  bool capsLock = false;
  bool shift = false;
  bool control = false;
  bool option = false;
  bool command = false;
};
uint64_t modifierFlags(const ModifierState& state);

struct TranslatedKey {
  enum class Kind { down, up, flagsChanged };
  Kind kind = Kind::down;
  uint16_t keyCode = 0;
  uint64_t modifierFlags = 0;  // after the key's own change, masked with ModifierFlag::recordedMask
  std::optional<std::string> characters;
  std::optional<std::string> charactersIgnoringModifiers;
  bool isRepeat = false;
};

class KeyTranslation {
public:
  // Reads the core keyboard's keymap and current state; nullopt without XKB.
  static std::optional<KeyTranslation> create(const InputDisplayConnection& connection);
  ~KeyTranslation();
  KeyTranslation(KeyTranslation&&) noexcept;
  KeyTranslation& operator=(KeyTranslation&&) noexcept;

  // One raw press or release of X key code `keycode`; nullopt for keys without a virtual code.
  // A press of a key already held is an auto-repeat.
  std::optional<TranslatedKey> translate(uint32_t keycode, bool pressed);
  // The X key code whose unshifted keysym is `keysym` (tests type through it).
  std::optional<uint32_t> keycodeFor(xkb_keysym_t keysym) const;
  ModifierState modifiers() const;

private:
  struct Handles;
  explicit KeyTranslation(std::unique_ptr<Handles> handles);
  std::unique_ptr<Handles> handles_;
  std::unordered_set<uint32_t> heldKeycodes_;
};

}  // namespace qf

#include "platform/screen/KeyTranslation.h"

#include <xkbcommon/xkbcommon-keysyms.h>
#include <xkbcommon/xkbcommon-x11.h>

#include <array>
#include <utility>

namespace qf {

namespace {

struct KeyCodeEntry {
  xkb_keysym_t keysym;
  uint16_t keyCode;
};

// The one table. Letters and symbols by their unshifted keysym at their US positions; keypad keys
// in both their digit and their navigation form (NumLock off), so they keep their code either way.
constexpr std::array kKeyCodes{
    KeyCodeEntry{XKB_KEY_a, 0},           KeyCodeEntry{XKB_KEY_s, 1},           KeyCodeEntry{XKB_KEY_d, 2},
    KeyCodeEntry{XKB_KEY_f, 3},           KeyCodeEntry{XKB_KEY_h, 4},           KeyCodeEntry{XKB_KEY_g, 5},
    KeyCodeEntry{XKB_KEY_z, 6},           KeyCodeEntry{XKB_KEY_x, 7},           KeyCodeEntry{XKB_KEY_c, 8},
    KeyCodeEntry{XKB_KEY_v, 9},           KeyCodeEntry{XKB_KEY_b, 11},          KeyCodeEntry{XKB_KEY_q, 12},
    KeyCodeEntry{XKB_KEY_w, 13},          KeyCodeEntry{XKB_KEY_e, 14},          KeyCodeEntry{XKB_KEY_r, 15},
    KeyCodeEntry{XKB_KEY_y, 16},          KeyCodeEntry{XKB_KEY_t, 17},          KeyCodeEntry{XKB_KEY_1, 18},
    KeyCodeEntry{XKB_KEY_2, 19},          KeyCodeEntry{XKB_KEY_3, 20},          KeyCodeEntry{XKB_KEY_4, 21},
    KeyCodeEntry{XKB_KEY_6, 22},          KeyCodeEntry{XKB_KEY_5, 23},          KeyCodeEntry{XKB_KEY_equal, 24},
    KeyCodeEntry{XKB_KEY_9, 25},          KeyCodeEntry{XKB_KEY_7, 26},          KeyCodeEntry{XKB_KEY_minus, 27},
    KeyCodeEntry{XKB_KEY_8, 28},          KeyCodeEntry{XKB_KEY_0, 29},          KeyCodeEntry{XKB_KEY_bracketright, 30},
    KeyCodeEntry{XKB_KEY_o, 31},          KeyCodeEntry{XKB_KEY_u, 32},          KeyCodeEntry{XKB_KEY_bracketleft, 33},
    KeyCodeEntry{XKB_KEY_i, 34},          KeyCodeEntry{XKB_KEY_p, 35},          KeyCodeEntry{XKB_KEY_Return, 36},
    KeyCodeEntry{XKB_KEY_l, 37},          KeyCodeEntry{XKB_KEY_j, 38},          KeyCodeEntry{XKB_KEY_apostrophe, 39},
    KeyCodeEntry{XKB_KEY_k, 40},          KeyCodeEntry{XKB_KEY_semicolon, 41},  KeyCodeEntry{XKB_KEY_backslash, 42},
    KeyCodeEntry{XKB_KEY_comma, 43},      KeyCodeEntry{XKB_KEY_slash, 44},      KeyCodeEntry{XKB_KEY_n, 45},
    KeyCodeEntry{XKB_KEY_m, 46},          KeyCodeEntry{XKB_KEY_period, 47},     KeyCodeEntry{XKB_KEY_Tab, 48},
    KeyCodeEntry{XKB_KEY_ISO_Left_Tab, 48}, KeyCodeEntry{XKB_KEY_space, 49},    KeyCodeEntry{XKB_KEY_grave, 50},
    KeyCodeEntry{XKB_KEY_BackSpace, 51},  KeyCodeEntry{XKB_KEY_Escape, 53},     KeyCodeEntry{XKB_KEY_Super_R, 54},
    KeyCodeEntry{XKB_KEY_Super_L, 55},    KeyCodeEntry{XKB_KEY_Shift_L, 56},    KeyCodeEntry{XKB_KEY_Caps_Lock, 57},
    KeyCodeEntry{XKB_KEY_Alt_L, 58},      KeyCodeEntry{XKB_KEY_Meta_L, 58},     KeyCodeEntry{XKB_KEY_Control_L, 59},
    KeyCodeEntry{XKB_KEY_Shift_R, 60},    KeyCodeEntry{XKB_KEY_Alt_R, 61},      KeyCodeEntry{XKB_KEY_Meta_R, 61},
    KeyCodeEntry{XKB_KEY_ISO_Level3_Shift, 61}, KeyCodeEntry{XKB_KEY_Control_R, 62}, KeyCodeEntry{XKB_KEY_F17, 64},
    KeyCodeEntry{XKB_KEY_KP_Decimal, 65}, KeyCodeEntry{XKB_KEY_KP_Delete, 65},  KeyCodeEntry{XKB_KEY_KP_Multiply, 67},
    KeyCodeEntry{XKB_KEY_KP_Add, 69},     KeyCodeEntry{XKB_KEY_Num_Lock, 71},   KeyCodeEntry{XKB_KEY_XF86AudioRaiseVolume, 72},
    KeyCodeEntry{XKB_KEY_XF86AudioLowerVolume, 73}, KeyCodeEntry{XKB_KEY_XF86AudioMute, 74},
    KeyCodeEntry{XKB_KEY_KP_Divide, 75},  KeyCodeEntry{XKB_KEY_KP_Enter, 76},   KeyCodeEntry{XKB_KEY_KP_Subtract, 78},
    KeyCodeEntry{XKB_KEY_F18, 79},        KeyCodeEntry{XKB_KEY_F19, 80},        KeyCodeEntry{XKB_KEY_KP_Equal, 81},
    KeyCodeEntry{XKB_KEY_KP_0, 82},       KeyCodeEntry{XKB_KEY_KP_Insert, 82},  KeyCodeEntry{XKB_KEY_KP_1, 83},
    KeyCodeEntry{XKB_KEY_KP_End, 83},     KeyCodeEntry{XKB_KEY_KP_2, 84},       KeyCodeEntry{XKB_KEY_KP_Down, 84},
    KeyCodeEntry{XKB_KEY_KP_3, 85},       KeyCodeEntry{XKB_KEY_KP_Next, 85},    KeyCodeEntry{XKB_KEY_KP_4, 86},
    KeyCodeEntry{XKB_KEY_KP_Left, 86},    KeyCodeEntry{XKB_KEY_KP_5, 87},       KeyCodeEntry{XKB_KEY_KP_Begin, 87},
    KeyCodeEntry{XKB_KEY_KP_6, 88},       KeyCodeEntry{XKB_KEY_KP_Right, 88},   KeyCodeEntry{XKB_KEY_KP_7, 89},
    KeyCodeEntry{XKB_KEY_KP_Home, 89},    KeyCodeEntry{XKB_KEY_F20, 90},        KeyCodeEntry{XKB_KEY_KP_8, 91},
    KeyCodeEntry{XKB_KEY_KP_Up, 91},      KeyCodeEntry{XKB_KEY_KP_9, 92},       KeyCodeEntry{XKB_KEY_KP_Prior, 92},
    KeyCodeEntry{XKB_KEY_F5, 96},         KeyCodeEntry{XKB_KEY_F6, 97},         KeyCodeEntry{XKB_KEY_F7, 98},
    KeyCodeEntry{XKB_KEY_F3, 99},         KeyCodeEntry{XKB_KEY_F8, 100},        KeyCodeEntry{XKB_KEY_F9, 101},
    KeyCodeEntry{XKB_KEY_F11, 103},       KeyCodeEntry{XKB_KEY_F13, 105},       KeyCodeEntry{XKB_KEY_F16, 106},
    KeyCodeEntry{XKB_KEY_F14, 107},       KeyCodeEntry{XKB_KEY_F10, 109},       KeyCodeEntry{XKB_KEY_F12, 111},
    KeyCodeEntry{XKB_KEY_F15, 113},       KeyCodeEntry{XKB_KEY_Insert, 114},    KeyCodeEntry{XKB_KEY_Help, 114},
    KeyCodeEntry{XKB_KEY_Home, 115},      KeyCodeEntry{XKB_KEY_Prior, 116},     KeyCodeEntry{XKB_KEY_Delete, 117},
    KeyCodeEntry{XKB_KEY_F4, 118},        KeyCodeEntry{XKB_KEY_End, 119},       KeyCodeEntry{XKB_KEY_F2, 120},
    KeyCodeEntry{XKB_KEY_Next, 121},      KeyCodeEntry{XKB_KEY_F1, 122},        KeyCodeEntry{XKB_KEY_Left, 123},
    KeyCodeEntry{XKB_KEY_Right, 124},     KeyCodeEntry{XKB_KEY_Down, 125},      KeyCodeEntry{XKB_KEY_Up, 126},
};

std::optional<std::string> utf8Of(xkb_keysym_t keysym) {
  char buffer[64] = {};
  const int length = xkb_keysym_to_utf8(keysym, buffer, sizeof buffer);
  if (length <= 1) return std::nullopt;  // the count includes the terminating zero
  return std::string(buffer);
}

}  // namespace

std::optional<uint16_t> virtualKeyCode(xkb_keysym_t keysym) {
  const xkb_keysym_t lowered = xkb_keysym_to_lower(keysym);
  for (const auto& entry : kKeyCodes)
    if (entry.keysym == lowered || entry.keysym == keysym) return entry.keyCode;
  return std::nullopt;
}

bool isModifierKeysym(xkb_keysym_t keysym) {
  switch (keysym) {
    case XKB_KEY_Shift_L: case XKB_KEY_Shift_R: case XKB_KEY_Control_L: case XKB_KEY_Control_R:
    case XKB_KEY_Caps_Lock: case XKB_KEY_Alt_L: case XKB_KEY_Alt_R: case XKB_KEY_Meta_L: case XKB_KEY_Meta_R:
    case XKB_KEY_Super_L: case XKB_KEY_Super_R: case XKB_KEY_ISO_Level3_Shift:
      return true;
    default:
      return false;
  }
}

uint64_t modifierFlags(const ModifierState& state) {
  uint64_t flags = 0;
  if (state.capsLock) flags |= ModifierFlag::capsLock;
  if (state.shift) flags |= ModifierFlag::shift;
  if (state.control) flags |= ModifierFlag::control;
  if (state.option) flags |= ModifierFlag::option;
  if (state.command) flags |= ModifierFlag::command;
  return flags & ModifierFlag::recordedMask;
}

struct KeyTranslation::Handles {
  struct ContextFree {
    void operator()(xkb_context* p) const { xkb_context_unref(p); }
  };
  struct KeymapFree {
    void operator()(xkb_keymap* p) const { xkb_keymap_unref(p); }
  };
  struct StateFree {
    void operator()(xkb_state* p) const { xkb_state_unref(p); }
  };
  std::unique_ptr<xkb_context, ContextFree> context;
  std::unique_ptr<xkb_keymap, KeymapFree> keymap;
  std::unique_ptr<xkb_state, StateFree> state;
};

KeyTranslation::KeyTranslation(std::unique_ptr<Handles> handles) : handles_(std::move(handles)) {}
KeyTranslation::~KeyTranslation() = default;
KeyTranslation::KeyTranslation(KeyTranslation&&) noexcept = default;
KeyTranslation& KeyTranslation::operator=(KeyTranslation&&) noexcept = default;

std::optional<KeyTranslation> KeyTranslation::create(const InputDisplayConnection& connection) {
  if (!xkb_x11_setup_xkb_extension(connection.get(), XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                   XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, nullptr, nullptr))
    return std::nullopt;
  auto handles = std::make_unique<Handles>();
  handles->context.reset(xkb_context_new(XKB_CONTEXT_NO_FLAGS));
  if (!handles->context) return std::nullopt;
  const int32_t device = xkb_x11_get_core_keyboard_device_id(connection.get());
  if (device < 0) return std::nullopt;
  handles->keymap.reset(
      xkb_x11_keymap_new_from_device(handles->context.get(), connection.get(), device, XKB_KEYMAP_COMPILE_NO_FLAGS));
  if (!handles->keymap) return std::nullopt;
  handles->state.reset(xkb_x11_state_new_from_device(handles->keymap.get(), connection.get(), device));
  if (!handles->state) return std::nullopt;
  return KeyTranslation(std::move(handles));
}

ModifierState KeyTranslation::modifiers() const {
  xkb_state* state = handles_->state.get();
  auto active = [&](const char* name) {
    return xkb_state_mod_name_is_active(state, name, XKB_STATE_MODS_EFFECTIVE) > 0;
  };
  return ModifierState{.capsLock = active(XKB_MOD_NAME_CAPS),
                       .shift = active(XKB_MOD_NAME_SHIFT),
                       .control = active(XKB_MOD_NAME_CTRL),
                       .option = active(XKB_MOD_NAME_ALT),
                       .command = active(XKB_MOD_NAME_LOGO)};
}

std::optional<TranslatedKey> KeyTranslation::translate(uint32_t keycode, bool pressed) {
  xkb_keymap* keymap = handles_->keymap.get();
  xkb_state* state = handles_->state.get();
  const xkb_layout_index_t layout = xkb_state_key_get_layout(state, keycode);
  const xkb_keysym_t* levelZero = nullptr;
  const int count = layout == XKB_LAYOUT_INVALID ? 0 : xkb_keymap_key_get_syms_by_level(keymap, keycode, layout, 0, &levelZero);
  const xkb_keysym_t keysym = count > 0 ? levelZero[0] : XKB_KEY_NoSymbol;

  // Characters are read before the key changes the state, as the key itself produced them.
  std::optional<std::string> characters;
  std::optional<std::string> ignoringModifiers;
  const bool modifier = isModifierKeysym(keysym);
  if (!modifier && keysym != XKB_KEY_NoSymbol) {
    char buffer[64] = {};
    if (xkb_state_key_get_utf8(state, keycode, buffer, sizeof buffer) > 0) characters = std::string(buffer);
    const xkb_keysym_t* shifted = nullptr;
    const bool shiftHeld = modifiers().shift;
    if (shiftHeld && xkb_keymap_key_get_syms_by_level(keymap, keycode, layout, 1, &shifted) > 0)
      ignoringModifiers = utf8Of(shifted[0]);
    else
      ignoringModifiers = utf8Of(keysym);
  }

  const bool repeat = pressed && heldKeycodes_.contains(keycode);
  if (!repeat) xkb_state_update_key(state, keycode, pressed ? XKB_KEY_DOWN : XKB_KEY_UP);
  if (pressed) heldKeycodes_.insert(keycode);
  else heldKeycodes_.erase(keycode);

  const auto code = virtualKeyCode(keysym);
  if (!code) return std::nullopt;
  TranslatedKey key;
  key.kind = modifier ? TranslatedKey::Kind::flagsChanged : (pressed ? TranslatedKey::Kind::down : TranslatedKey::Kind::up);
  key.keyCode = *code;
  key.modifierFlags = modifierFlags(modifiers());
  key.characters = characters;
  key.charactersIgnoringModifiers = ignoringModifiers;
  key.isRepeat = repeat && !modifier;
  return key;
}

std::optional<uint32_t> KeyTranslation::keycodeFor(xkb_keysym_t keysym) const {
  xkb_keymap* keymap = handles_->keymap.get();
  for (xkb_keycode_t code = xkb_keymap_min_keycode(keymap); code <= xkb_keymap_max_keycode(keymap); ++code) {
    const xkb_keysym_t* syms = nullptr;
    if (xkb_keymap_key_get_syms_by_level(keymap, code, 0, 0, &syms) > 0 && syms[0] == keysym) return code;
  }
  return std::nullopt;
}

}  // namespace qf

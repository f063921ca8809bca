/*
 * Checks the keysym table and the packing of modifier state into flag bits against literal
 * numbers. Neither test builds a `KeyTranslation` or opens a display, so both run without an X
 * server. Because the literals do not go through the `ModifierFlag` constants, a changed constant
 * fails here.
 */
#include "platform/screen/KeyTranslation.h"

#include <gtest/gtest.h>
#include <xkbcommon/xkbcommon-keysyms.h>

namespace qf {
namespace {

TEST(KeyTranslation, MapsKeysymsToTheFileFormatsKeyCodes) {
  struct Case {
    xkb_keysym_t keysym;
    std::optional<uint16_t> code;
  };
  // Both cases of a letter share one code, as do the keypad's 7 and Home. Code 0 is a real key, so
  // a missing one must be nullopt.
  const Case cases[] = {
      {XKB_KEY_a, 0},          {XKB_KEY_A, 0},           {XKB_KEY_c, 8},        {XKB_KEY_z, 6},
      {XKB_KEY_1, 18},         {XKB_KEY_0, 29},          {XKB_KEY_Return, 36},  {XKB_KEY_Tab, 48},
      {XKB_KEY_space, 49},     {XKB_KEY_BackSpace, 51},  {XKB_KEY_Escape, 53},  {XKB_KEY_Super_L, 55},
      {XKB_KEY_Shift_L, 56},   {XKB_KEY_Caps_Lock, 57},  {XKB_KEY_Alt_L, 58},   {XKB_KEY_Control_L, 59},
      {XKB_KEY_Shift_R, 60},   {XKB_KEY_Control_R, 62},  {XKB_KEY_F1, 122},     {XKB_KEY_F5, 96},
      {XKB_KEY_F12, 111},      {XKB_KEY_Home, 115},      {XKB_KEY_End, 119},    {XKB_KEY_Prior, 116},
      {XKB_KEY_Next, 121},     {XKB_KEY_Delete, 117},    {XKB_KEY_Left, 123},   {XKB_KEY_Right, 124},
      {XKB_KEY_Down, 125},     {XKB_KEY_Up, 126},        {XKB_KEY_KP_7, 89},    {XKB_KEY_KP_Home, 89},
      {XKB_KEY_KP_Enter, 76},  {XKB_KEY_NoSymbol, std::nullopt}, {XKB_KEY_XF86Calculator, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(virtualKeyCode(c.keysym), c.code) << "keysym 0x" << std::hex << c.keysym;
}

TEST(KeyTranslation, ModifierStateBecomesTheRecordedFlagBits) {
  EXPECT_EQ(modifierFlags({}), 0u);
  EXPECT_EQ(modifierFlags({.control = true}), 0x40000u);
  // Shift 0x20000 plus Command 0x100000 gives 0x120000.
  EXPECT_EQ(modifierFlags({.shift = true, .command = true}), 0x120000u);
  EXPECT_EQ(modifierFlags({.capsLock = true, .shift = true, .control = true, .option = true, .command = true}), 0x1F0000u);
  EXPECT_TRUE(isModifierKeysym(XKB_KEY_Control_R));
  EXPECT_FALSE(isModifierKeysym(XKB_KEY_a));
}

}  // namespace
}  // namespace qf

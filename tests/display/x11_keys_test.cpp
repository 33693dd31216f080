// The key translation: the table's rows, the modifiers, and the codes chosen for keys the table
// does not list.
#include <gtest/gtest.h>

#include <X11/keysym.h>

#include "display/x11/x11_keys.h"

namespace {

struct KeyCase {
    uint32_t keysym;
    uint32_t unshifted;
    uint32_t raw;
    uint32_t key;
    uint32_t noText;
};

class KeyTranslation : public ::testing::TestWithParam<KeyCase> {};

TEST_P(KeyTranslation, GivesTheCodesOfBothPasses)
{
    const KeyCase &c = GetParam();
    const KeyCodes got = x11_TranslateKey(c.keysym, c.unshifted);
    EXPECT_EQ(got.raw, c.raw) << std::hex << c.keysym;
    EXPECT_EQ(got.key, c.key) << std::hex << c.keysym;
    EXPECT_EQ(got.noText, c.noText) << std::hex << c.keysym;
}

INSTANTIATE_TEST_SUITE_P(
    Table, KeyTranslation,
    ::testing::Values(
        KeyCase{XK_BackSpace, 0, 271, 271, 1}, KeyCase{XK_Tab, 0, 272, 272, 1}, KeyCase{XK_Return, 0, 274, 274, 1},
        KeyCase{XK_KP_Enter, 0, 273, 273, 1}, KeyCase{XK_Escape, 0, 275, 275, 1}, KeyCase{XK_Delete, 0, 277, 277, 1},
        KeyCase{XK_Up, 0, 256, 256, 1}, KeyCase{XK_Down, 0, 257, 257, 1}, KeyCase{XK_Right, 0, 258, 258, 1},
        KeyCase{XK_Left, 0, 259, 259, 1}, KeyCase{XK_Help, 0, 260, 260, 1}, KeyCase{XK_Insert, 0, 280, 280, 1},
        KeyCase{XK_Prior, 0, 283, 283, 1}, KeyCase{XK_Next, 0, 284, 284, 1}, KeyCase{XK_Print, 0, 285, 285, 1},
        KeyCase{XK_Pause, 0, 286, 286, 1}, KeyCase{XK_Home, 0, 281, 281, 1}, KeyCase{XK_End, 0, 282, 282, 1},
        KeyCase{XK_F1, 0, 261, 261, 1}, KeyCase{XK_F5, 0, 265, 265, 1}, KeyCase{XK_F10, 0, 270, 270, 1},
        KeyCase{XK_F11, 0, 278, 278, 1}, KeyCase{XK_F12, 0, 279, 279, 1}, KeyCase{XK_F13, 0, 287, 287, 1},
        KeyCase{XK_F16, 0, 290, 290, 1},
        // Keypad keys type their characters and keep raw codes of their own.
        KeyCase{XK_KP_Separator, 0, 304, ',', 0}, KeyCase{XK_KP_Add, 0, 302, '+', 0},
        KeyCase{XK_KP_Subtract, 0, 303, '-', 0}, KeyCase{XK_KP_Multiply, 0, 301, '*', 0},
        KeyCase{XK_KP_Divide, 0, 305, '/', 0}, KeyCase{XK_KP_0, 0, 291, '0', 0}, KeyCase{XK_KP_5, 0, 296, '5', 0},
        KeyCase{XK_KP_9, 0, 300, '9', 0},
        // Not in the table: the keypad's decimal key (only the input method types it), NumLock
        // off, other function keys above Latin-1.
        KeyCase{XK_KP_Decimal, 0, 0, 0, 0}, KeyCase{XK_KP_Begin, 0, 0, 0, 0}, KeyCase{XK_F17, 0, 0, 0, 0},
        KeyCase{XK_Caps_Lock, 0, 0, 0, 0}, KeyCase{XK_EuroSign, 0, 0, 0, 0},
        // Space has its own code in both passes.
        KeyCase{XK_space, XK_space, 276, 276, 0},
        // Latin-1: the key pass types the character, the raw pass names the key.
        KeyCase{'a', 'a', 'A', 'a', 0}, KeyCase{'A', 'a', 'A', 'A', 0}, KeyCase{'z', 'z', 'Z', 'z', 0},
        KeyCase{'5', '5', '5', '5', 0}, KeyCase{'%', '5', '5', '%', 0}, KeyCase{'!', '1', '1', '!', 0},
        KeyCase{'-', '-', 0, '-', 0}, KeyCase{'/', '/', 0, '/', 0}, KeyCase{XK_adiaeresis, XK_adiaeresis, 0, 0xE4, 0},
        KeyCase{XK_Adiaeresis, XK_adiaeresis, 0, 0xC4, 0},
        KeyCase{0, 0, 0, 0, 0}));

TEST(KeyMap, EndsWithItsTerminatingRowAndListsEveryKeysymOnce)
{
    size_t rows = 0;
    for (const KeyMapRow *r = x11_KeyMap; r->keysym != 0xFFFFFFFF; ++r) {
        ++rows;
        EXPECT_EQ(x11_FindKeyRow(r->keysym), r) << std::hex << r->keysym;
        EXPECT_LE(r->keyCode, 313u);
        if (r->keyCode >= 256) {
            EXPECT_EQ(r->noText, 1u);
        }
    }
    // 18 named keys, 16 function keys, 5 keypad operators, 10 keypad digits.
    EXPECT_EQ(rows, 49u);
}

struct ModifierCase {
    uint32_t keysym;
    int32_t modifier;
};

TEST(KeyMap, ModifiersMapToTheirRawCodes)
{
    const ModifierCase cases[] = {
        {XK_Shift_L, X11MOD_SHIFTLEFT},        {XK_Shift_R, X11MOD_SHIFTRIGHT},    {XK_Alt_L, X11MOD_ALTLEFT},
        {XK_Alt_R, X11MOD_ALTRIGHT},           {XK_ISO_Level3_Shift, X11MOD_ALTRIGHT}, {XK_Super_L, X11MOD_SUPERLEFT},
        {XK_Super_R, X11MOD_SUPERRIGHT},       {XK_Control_L, X11MOD_CONTROLLEFT}, {XK_Control_R, X11MOD_CONTROLRIGHT},
        {XK_Meta_L, X11MOD_NONE},              {XK_Caps_Lock, X11MOD_NONE},        {'a', X11MOD_NONE},
    };
    for (const ModifierCase &c : cases)
        EXPECT_EQ(x11_ModifierOfKeysym(c.keysym), c.modifier) << std::hex << c.keysym;
    // LSHIFT 306 ... RCONTROL 313 in the order of the fields.
    EXPECT_EQ(X11_RAW_FIRSTMODIFIER + uint32_t(X11MOD_SHIFTLEFT), 306u);
    EXPECT_EQ(X11_RAW_FIRSTMODIFIER + uint32_t(X11MOD_ALTRIGHT), 309u);
    EXPECT_EQ(X11_RAW_FIRSTMODIFIER + uint32_t(X11MOD_SUPERLEFT), 310u);
    EXPECT_EQ(X11_RAW_FIRSTMODIFIER + uint32_t(X11MOD_CONTROLRIGHT), 313u);
}

}  // namespace

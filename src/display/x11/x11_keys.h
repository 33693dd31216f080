// Turning X keysyms into the player's key codes: the translation table, the eight modifier keys,
// and the choice of codes for the raw-key and the key event of one key.
#pragma once

#include <cstdint>

// One row of the translation table; a keysym of 0xFFFFFFFF ends it.
struct KeyMapRow {
    uint32_t keysym;
    uint32_t keyCode;
    uint32_t rawCode;  // 0: the key code
    uint32_t noText;
};

// The table in lookup order, ended by its terminating row.
extern const KeyMapRow x11_KeyMap[];

// The modifiers in the order of the raw codes 306-313 (LSHIFT ... RCONTROL).
enum X11Modifier : int32_t {
    X11MOD_NONE = -1,
    X11MOD_SHIFTLEFT = 0,
    X11MOD_SHIFTRIGHT,
    X11MOD_ALTLEFT,
    X11MOD_ALTRIGHT,
    X11MOD_SUPERLEFT,
    X11MOD_SUPERRIGHT,
    X11MOD_CONTROLLEFT,
    X11MOD_CONTROLRIGHT,
};
constexpr uint32_t X11_RAW_FIRSTMODIFIER = 306;

// The modifier a keysym stands for (the level-3 shift counts as right Alt), X11MOD_NONE for others.
int32_t x11_ModifierOfKeysym(uint32_t keysym);

// The codes of one non-modifier key: 0 where the pass gives none.
struct KeyCodes {
    uint32_t raw;
    uint32_t key;
    uint32_t noText;  // the key's table row says no text goes with it
};
// keysym is what the key gives with the qualifiers held, unshifted what it gives alone.
KeyCodes x11_TranslateKey(uint32_t keysym, uint32_t unshifted);

// The row of a keysym, NULL when the table has none.
const KeyMapRow *x11_FindKeyRow(uint32_t keysym);

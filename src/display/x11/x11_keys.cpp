// The key translation table and the choice of key codes.
#include "display/x11/x11_keys.h"

namespace {

constexpr uint32_t kSpace = 276;
constexpr uint32_t kEnd = 0xFFFFFFFF;

}  // namespace

// Keypad keys type their characters; only their raw codes tell them from the main keys.
const KeyMapRow x11_KeyMap[] = {
    {0xFF08, 271, 0, 1},  // BackSpace
    {0xFF09, 272, 0, 1},  // Tab
    {0xFF0D, 274, 0, 1},  // Return
    {0xFF8D, 273, 0, 1},  // KP_Enter
    {0xFF1B, 275, 0, 1},  // Escape
    {0xFFFF, 277, 0, 1},  // Delete
    {0xFF52, 256, 0, 1},  // Up
    {0xFF54, 257, 0, 1},  // Down
    {0xFF53, 258, 0, 1},  // Right
    {0xFF51, 259, 0, 1},  // Left
    {0xFF6A, 260, 0, 1},  // Help
    {0xFF63, 280, 0, 1},  // Insert
    {0xFF55, 283, 0, 1},  // Prior
    {0xFF56, 284, 0, 1},  // Next
    {0xFF61, 285, 0, 1},  // Print
    {0xFF13, 286, 0, 1},  // Pause
    {0xFF50, 281, 0, 1},  // Home
    {0xFF57, 282, 0, 1},  // End
    {0xFFBE, 261, 0, 1},  // F1 ... F10
    {0xFFBF, 262, 0, 1},
    {0xFFC0, 263, 0, 1},
    {0xFFC1, 264, 0, 1},
    {0xFFC2, 265, 0, 1},
    {0xFFC3, 266, 0, 1},
    {0xFFC4, 267, 0, 1},
    {0xFFC5, 268, 0, 1},
    {0xFFC6, 269, 0, 1},
    {0xFFC7, 270, 0, 1},
    {0xFFC8, 278, 0, 1},  // F11, F12
    {0xFFC9, 279, 0, 1},
    {0xFFCA, 287, 0, 1},  // F13 ... F16
    {0xFFCB, 288, 0, 1},
    {0xFFCC, 289, 0, 1},
    {0xFFCD, 290, 0, 1},
    {0xFFAC, ',', 304, 0},  // KP_Separator
    {0xFFAB, '+', 302, 0},  // KP_Add
    {0xFFAD, '-', 303, 0},  // KP_Subtract
    {0xFFAA, '*', 301, 0},  // KP_Multiply
    {0xFFAF, '/', 305, 0},  // KP_Divide
    {0xFFB0, '0', 291, 0},  // KP_0 ... KP_9
    {0xFFB1, '1', 292, 0},
    {0xFFB2, '2', 293, 0},
    {0xFFB3, '3', 294, 0},
    {0xFFB4, '4', 295, 0},
    {0xFFB5, '5', 296, 0},
    {0xFFB6, '6', 297, 0},
    {0xFFB7, '7', 298, 0},
    {0xFFB8, '8', 299, 0},
    {0xFFB9, '9', 300, 0},
    {kEnd, 0, 0, 0},
};

namespace {

// Every key of the table lies in the function-key page 0xFF00-0xFFFF: one byte indexes its row
// for the pump, which looks up every key it reads. The table order stays the lookup order (the
// first row of a keysym wins); a keysym outside that page takes the plain walk.
struct KeyIndex {
    uint8_t row[256];  // row number + 1, 0 = none
    bool complete = true;
    KeyIndex()
    {
        for (uint8_t &r : row)
            r = 0;
        int32_t n = 0;
        for (const KeyMapRow *k = x11_KeyMap; k->keysym != kEnd; ++k, ++n) {
            if ((k->keysym >> 8) != 0xFF || n >= 255)
                complete = false;
            else if (!row[k->keysym & 0xFF])
                row[k->keysym & 0xFF] = uint8_t(n + 1);
        }
    }
};

const KeyMapRow *walkKeyMap(uint32_t keysym)
{
    for (const KeyMapRow *row = x11_KeyMap; row->keysym != kEnd; ++row)
        if (row->keysym == keysym)
            return row;
    return nullptr;
}

}  // namespace

const KeyMapRow *x11_FindKeyRow(uint32_t keysym)
{
    static const KeyIndex index;
    if (!index.complete)
        return walkKeyMap(keysym);
    if ((keysym >> 8) != 0xFF)
        return nullptr;
    const uint8_t r = index.row[keysym & 0xFF];
    return r ? &x11_KeyMap[r - 1] : nullptr;
}

int32_t x11_ModifierOfKeysym(uint32_t keysym)
{
    switch (keysym) {
    case 0xFFE1: return X11MOD_SHIFTLEFT;
    case 0xFFE2: return X11MOD_SHIFTRIGHT;
    case 0xFFE9: return X11MOD_ALTLEFT;
    case 0xFFEA:
    case 0xFE03: return X11MOD_ALTRIGHT;  // ISO_Level3_Shift: AltGr on most keyboards
    case 0xFFEB: return X11MOD_SUPERLEFT;
    case 0xFFEC: return X11MOD_SUPERRIGHT;
    case 0xFFE3: return X11MOD_CONTROLLEFT;
    case 0xFFE4: return X11MOD_CONTROLRIGHT;
    default: return X11MOD_NONE;
    }
}

KeyCodes x11_TranslateKey(uint32_t keysym, uint32_t unshifted)
{
    KeyCodes out{0, 0, 0};
    if (const KeyMapRow *row = x11_FindKeyRow(keysym)) {
        out.raw = row->rawCode ? row->rawCode : row->keyCode;
        out.key = row->keyCode;
        out.noText = row->noText;
        return out;
    }
    if (keysym > 0xFF)
        return out;
    if (keysym == 0x20) {
        out.raw = out.key = kSpace;
        return out;
    }
    out.key = keysym;
    // The raw code names the key, not what it typed: the key's own symbol, as a capital.
    uint32_t base = unshifted;
    if (base >= 'a' && base <= 'z')
        base -= 'a' - 'A';
    if ((base >= 'A' && base <= 'Z') || (base >= '0' && base <= '9'))
        out.raw = base;
    return out;
}

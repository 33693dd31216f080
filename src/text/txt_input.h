// Line input on the current display: a typed line with editing, filters, password echo and
// paste, echoed through one layer per character that goes away when the input ends.
#pragma once

#include <cstdint>
#include <string>

#include "gfx/gfx_types.h"

struct VMState;
struct DisplayRecord;
struct mvLayer;

// Which characters the input accepts; any other value accepts nothing.
enum InputFilter : int32_t {
    INPUTFILTER_ALL = 0,
    INPUTFILTER_ALPHANUMERICAL = 1,
    INPUTFILTER_ALPHABETICAL = 2,
    INPUTFILTER_NUMERICAL = 3,
    INPUTFILTER_HEXNUMERICAL = 4,
};

// The longest line in characters; in UTF-8 each may take four bytes.
constexpr int32_t TXT_INPUT_MAXCHARS = 1024;

// Where one character was printed and the layer that shows it.
struct InputEntry {
    mvLayer *echo;
    int32_t x, y;
};

struct InputState {
    VMState *vm;
    DisplayRecord *display;
    int32_t filter;
    int32_t maxLength;      // 0: only the 1024 characters of the buffer
    uint32_t password;
    int32_t cursorWidth;    // 0: no cursor, no moving within the line
    std::string text;       // bytes in the current encoding
    // One more than the characters: the last entry holds the position behind the text.
    InputEntry entries[TXT_INPUT_MAXCHARS + 1];
    int32_t count;
    int32_t index;
    mvLayer *cursor;
    uint32_t wasOpen;       // the window was open when the input began
    uint32_t savedLayersOn;
    int32_t savedMarginRight;
    uint32_t ended;
    Rect changed;           // what moving echo layers touched since the last refresh
};

// Whether the filter takes the character (a code point in UTF-8 mode, else a byte).
bool txt_InputAccepts(int32_t filter, uint32_t c);

// Checks and inserts one character at the cursor index. 0, or the echo's error; *full is set when
// the line is full and the input ends instead.
int32_t txt_InputChar(InputState *s, uint32_t c, uint32_t *full);

// The whole command on the current display: the typed text in *out. 0 or an error code, with the
// echo removed and the display's layers setting and right margin restored in every case.
int32_t txt_InKeyStr(VMState *vm, int32_t filter, int32_t maxLength, uint32_t password, int32_t cursorWidth,
                     std::string *out);

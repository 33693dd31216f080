// The format tags inside texts: what one tag does to the current style of a layout.
#pragma once

#include <cstdint>

#include "text/txt.h"

struct VMState;

// What a tag reads and changes while a text is laid out.
struct TagState {
    VMState *vm;
    TextStyle *style;              // the current style
    uint32_t paletteRules;         // pens instead of colours
    uint32_t *colorStack;          // the caller's, colorCapacity entries
    int32_t colorCapacity;
    int32_t colorDepth;
    uint32_t effectTagsUsed;       // a tag other than b, i and u was met
    uint32_t bulletChanged;        // the tag set the bullet colour or pen
};

// Reads the tag that follows a "[" (text points behind it, NUL-terminated) and applies it to
// the state: 0 and the bytes read up to and with its "]", or the error code.
int32_t txt_ReadTag(TagState *state, const char *text, uint32_t *used);

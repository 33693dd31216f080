// Text output at a display's print state: the cursor, the margins and the tab stops that Print
// and NPrint write at, the format-tags switch, and measuring with the current style. The current
// style itself is the graphics core's gfx_TextStyle.
#pragma once

#include <cstdint>

#include "vm/chr.h"

struct VMState;
struct DisplayRecord;
struct TextMetrics;

// The format-tags switch: set, texts are drawn with "[" and "]" as plain characters unless a
// call asks otherwise. Off at start.
void txt_SetFormatTagsOff(uint32_t off);
uint32_t txt_FormatTagsOff();

// Draws the string at the current display's cursor, wrapping at its right margin and stepping to
// its tab stops, and moves the cursor to where the text ended. tagsOff: "[" and "]" are plain.
// 0, ERR_OUTPUTDEVICE without a current display, or the draw's error.
int32_t txt_PrintString(VMState *vm, const char *text, uint32_t tagsOff);

// Moves the cursor: an x outside the margins goes to the left margin. ERR_NOCOORDCST for exactly
// LEFT, RIGHT or CENTER as x, or TOP, BOTTOM or CENTER as y.
int32_t txt_Locate(DisplayRecord *display, int32_t x, int32_t y);
// Sets the margins and homes the cursor to (left, 0). Unless unclamped, the margins are first
// brought into 0 .. outputWidth - 1. ERR_WRONGUSAGE when left is not below right.
int32_t txt_SetMargins(DisplayRecord *display, int32_t left, int32_t right, uint32_t unclamped, int32_t outputWidth);
// Inserts a tab stop in ascending order, after the stops of the same position. ERR_INTERNAL when
// all stops are taken, ERR_NEGCOORDS for a negative position.
int32_t txt_AddTab(DisplayRecord *display, int32_t position);
void txt_ResetTabs(DisplayRecord *display);

// Measures the text with the current style and the font the text is drawn in: an empty text is
// all zero. 0 or the font manager's error.
int32_t txt_MeasureWithCurrentStyle(const char *text, int32_t length, int32_t spacing, Encoding encoding,
                                    TextMetrics *out);

// Print's engine: the text written at a display's cursor through the one text draw, the cursor,
// margins and tab stops it goes by, and measuring with the current style.
#include "text/txt_print.h"

#include <algorithm>
#include <cstring>

#include "display/disp.h"
#include "gfx/gfx_position.h"
#include "gfx/gfx_render.h"
#include "gfx/gfx_style.h"
#include "text/font.h"
#include "text/txt.h"
#include "text/txt_draw.h"
#include "vm/err/err_codes.h"

namespace {

uint32_t g_formatTagsOff = 0;

static_assert(int32_t(DISP_MAXTABS) == TXT_MAXTABS, "a display's stops fill a text record's");

// The arrays a draw may leave in the record go with it.
struct PrintRecord {
    TextDrawData d{};
    ~PrintRecord()
    {
        os_Free(d.breakWords);
        os_Free(d.tabChoices);
    }
};

}  // namespace

void txt_SetFormatTagsOff(uint32_t off)
{
    g_formatTagsOff = off ? 1 : 0;
}

uint32_t txt_FormatTagsOff()
{
    return g_formatTagsOff;
}

int32_t txt_PrintString(VMState *vm, const char *text, uint32_t tagsOff)
{
    DisplayRecord *display = disp_GetCurrentDisplay();
    if (!display)
        return ERR_OUTPUTDEVICE;
    if (!txt_CurrentFont())
        if (int32_t e = txt_InitFonts())
            return e;
    PrintRecord r;
    TextDrawData &d = r.d;
    txt_InitTextDrawData(&d);
    d.style = gfx_TextStyle;
    // The draw only reads the text; a layer it makes keeps a copy of its own.
    d.text = const_cast<char *>(text);
    d.type = OBJ_PRINT;
    // A Print block goes where its first line continues the cursor's line: the draw places it
    // at the left margin plus what the layout took out of that line.
    d.image.x = CENTER;
    d.image.y = display->cursorY;
    d.cursorX = display->cursorX;
    d.cursorY = display->cursorY;
    d.leftMargin = display->textMarginLeft;
    d.wrapWidth = display->textMarginRight;
    d.tabCount = std::clamp(display->tabCount, 0, int32_t(TXT_MAXTABS));
    std::memcpy(d.tabStops, display->tabStops, size_t(d.tabCount) * sizeof(int32_t));
    d.noFormatTags = tagsOff;
    DrawTransform transform;
    DrawTags tags;
    gfx_GetDefaultDrawTransform(&transform);
    gfx_GetDefaultDrawTags(&tags);
    return txt_DrawText(vm, 0, nullptr, &d, OBJ_PRINT, tagsOff, 0, &transform, &tags, 0, nullptr);
}

int32_t txt_Locate(DisplayRecord *display, int32_t x, int32_t y)
{
    if (x == LEFT || x == RIGHT || x == CENTER || y == TOP || y == BOTTOM || y == CENTER)
        return ERR_NOCOORDCST;
    display->cursorX = x >= display->textMarginLeft && x <= display->textMarginRight ? x : display->textMarginLeft;
    display->cursorY = y;
    return 0;
}

int32_t txt_SetMargins(DisplayRecord *display, int32_t left, int32_t right, uint32_t unclamped, int32_t outputWidth)
{
    if (!unclamped) {
        left = std::max(left, 0);
        right = std::min(right, outputWidth - 1);
    }
    if (left >= right)
        return ERR_WRONGUSAGE;
    display->textMarginLeft = left;
    display->textMarginRight = right;
    display->cursorX = left;
    display->cursorY = 0;
    return 0;
}

int32_t txt_AddTab(DisplayRecord *display, int32_t position)
{
    const int32_t count = display->tabCount;
    if (count >= DISP_MAXTABS)
        return ERR_INTERNAL;
    if (position < 0)
        return ERR_NEGCOORDS;
    int32_t *stops = display->tabStops;
    int32_t *at = std::upper_bound(stops, stops + count, position);
    std::move_backward(at, stops + count, stops + count + 1);
    *at = position;
    display->tabCount = count + 1;
    return 0;
}

void txt_ResetTabs(DisplayRecord *display)
{
    display->tabCount = 0;
}

int32_t txt_MeasureWithCurrentStyle(const char *text, int32_t length, int32_t spacing, Encoding encoding,
                                    TextMetrics *out)
{
    *out = TextMetrics{};
    if (length == 0)
        return 0;
    if (!txt_CurrentFont())
        if (int32_t e = txt_InitFonts())
            return e;
    const TextStyle style = gfx_TextStyle;
    return txt_MeasureStyledText(text, length, spacing, encoding, out, &style);
}

// The text library's commands: Print and NPrint at the display's cursor, the cursor, margins and
// tab stops, TextOut, measuring, the format-tags switch and the current text style.
#include <string>

#include "core/player/base_lib.h"
#include "core/player/plr_libregistry.h"
#include "display/disp.h"
#include "gfx/gfx_position.h"
#include "gfx/gfx_render.h"
#include "gfx/gfx_style.h"
#include "text/font.h"
#include "text/txt.h"
#include "text/font_attr.h"
#include "text/txt_draw.h"
#include "text/txt_fontobj.h"
#include "text/txt_input.h"
#include "text/txt_print.h"
#include "vm/aux/aux.h"
#include "vm/aux/aux_args_conv.h"
#include "vm/err/err.h"
#include "vm/err/err_codes.h"
#include "vm/vm.h"
#include "vm/vm_const.h"
#include "vm/vm_ops.h"

namespace {

// Colours and style words are 32-bit: numbers from 2^31 up wrap instead of saturating.
uint32_t checkWord(VMState *L, int32_t index)
{
    return vm_ToBits(aux_CheckNumber(L, index));
}

// A double holds every 32-bit value exactly, so a colour from 2^31 up comes back to the script as
// a positive number.
void pushWord(VMState *L, uint32_t value)
{
    vm_PushNumber(L, double(value));
}

// Encodings come from scripts as plain numbers, so TextOut and the measuring commands ask here
// before they use one.
bool knownEncoding(int32_t encoding)
{
    return encoding == ENCODING_ISO8859_1 || encoding == ENCODING_UTF8;
}

// ---------------------------------------------------------------------------------------------
// Print and the print state

// Each value goes through the script's global tostring as it stands at that moment, so the text
// is joined before anything of the display is read: the conversions may change it.
// Print needs a value; NPrint alone ends the line.
int printValues(VMState *L, bool newline)
{
    // Work goes on with the state that aux_CheckArgs returns, which need not be the one passed in.
    // The maximum of -1 leaves the number of values open.
    L = aux_CheckArgs(L, newline ? 0 : 1, -1, 0, 0);
    // Taken once, before the loop: the conversions push values of their own, and the arguments
    // must stay at 1 to top.
    const int top = vm_GetTop(L);
    std::string text;
    for (int i = 1; i <= top; i++) {
        vm_PushCString(L, "tostring");
        vm_GetTable(L, VM_GLOBALSINDEX);
        // A script may have replaced or removed tostring. When the global is no function, it is
        // popped and the library's own conversion is used; either way the text ends up on top of
        // the stack.
        if (vm_Type(L, -1) == VT_FUNCTION) {
            vm_PushValue(L, i);
            vm_Call(L, 1, 1);
        } else {
            vm_Pop(L, 1);
            base_PushValueText(L, i);
        }
        // A conversion that gives neither a string nor a number adds nothing but its blank.
        if (vm_Type(L, -1) == VT_STRING || vm_Type(L, -1) == VT_NUMBER)
            if (const char *piece = vm_ToString(L, -1))
                text.append(piece, vm_StringLength(L, -1));
        // Drops the converted value, so the stack does not grow with the number of arguments.
        vm_SetTop(L, top);
        // Blanks stand between values and not behind the last: "a" and "b" give "a b".
        if (i < top)
            text.push_back(' ');
    }
    if (newline)
        text.push_back('\n');
    // The format-tags switch is read only now, so a tostring function that changes it already
    // affects this text.
    return txt_PrintString(L, text.c_str(), txt_FormatTagsOff());
}

int cmdPrint(VMState *L)
{
    return printValues(L, false);
}

int cmdNPrint(VMState *L)
{
    return printValues(L, true);
}

int cmdLocate(VMState *L)
{
    L = aux_CheckArgs(L, 2, 2, 0, 0);
    // Looked up before the coordinates are converted, so a missing display is reported ahead of a
    // wrong coordinate.
    DisplayRecord *d = disp_GetCurrentDisplay();
    if (!d)
        return ERR_OUTPUTDEVICE;
    const int32_t x = aux_CheckInteger(L, 1);
    const int32_t y = aux_CheckInteger(L, 2);
    return txt_Locate(d, x, y);
}

// The width that SetMargins hands on: that of the selected output if there is one, otherwise that
// of the background picture, otherwise the display's input width.
int32_t outputWidth(DisplayRecord *d)
{
    if (const RenderTarget *t = disp_GetCurrentOutput())
        return t->scaledWidth;
    // The cast relies on the background picture's record having the layout of a RenderTarget, at
    // least as far as scaledWidth.
    return d->bgpic ? reinterpret_cast<RenderTarget *>(d->bgpic)->scaledWidth : d->input.width;
}

int cmdSetMargins(VMState *L)
{
    L = aux_CheckArgs(L, 2, 3, 0, 0);
    DisplayRecord *d = disp_GetCurrentDisplay();
    if (!d)
        return ERR_OUTPUTDEVICE;
    const int32_t left = aux_CheckInteger(L, 1);
    const int32_t right = aux_CheckInteger(L, 2);
    // Any third argument other than 0 switches this on; leaving it out counts as 0.
    const uint32_t unclamped = aux_OptInteger(L, 3, 0) != 0;
    return txt_SetMargins(d, left, right, unclamped, outputWidth(d));
}

int cmdAddTab(VMState *L)
{
    L = aux_CheckArgs(L, 1, -1, 0, 0);
    DisplayRecord *d = disp_GetCurrentDisplay();
    if (!d)
        return ERR_OUTPUTDEVICE;
    const int top = vm_GetTop(L);
    // Tabs are added one at a time, so an error at the third leaves the first two in place.
    for (int i = 1; i <= top; i++)
        if (int32_t e = txt_AddTab(d, aux_CheckInteger(L, i)))
            return e;
    return 0;
}

int cmdResetTabs(VMState *L)
{
    L = aux_CheckArgs(L, 0, 0, 0, 0);
    DisplayRecord *d = disp_GetCurrentDisplay();
    if (!d)
        return ERR_OUTPUTDEVICE;
    txt_ResetTabs(d);
    return 0;
}

// ---------------------------------------------------------------------------------------------
// TextOut

// The record of one TextOut and the arrays it owns.
struct TextOutRecord {
    // Starts zeroed, so both array pointers are null until an option sets them. The destructor
    // runs on each return from cmdTextOut, so an error after an array was read needs no clean-up
    // of its own.
    TextDrawData d{};
    ~TextOutRecord()
    {
        os_Free(d.breakWords);
        os_Free(d.tabChoices);
    }
};

// "wraptable": the numbers of the words that begin new lines, from index 0 to the first gap.
int32_t readWrapTable(VMState *L, int32_t table, TextDrawData *d)
{
    vm_PushCString(L, "wraptable");
    vm_RawGet(L, table);
    const int type = vm_Type(L, -1);
    // Without the field the record is left as it is, and the wrap width stays in charge.
    if (type == VT_NIL) {
        vm_Pop(L, 1);
        return 0;
    }
    if (type != VT_TABLE) {
        vm_Pop(L, 1);
        return ERR_TABEXPECTED3;
    }
    // An absolute stack index, because the values pushed below would shift a relative one.
    const int32_t t = vm_GetTop(L);
    // The first pass counts the entries and checks their types, so that the array can be allocated
    // once at its final size. A table with 3 at index 0 and 7 at index 1 gives a count of 2; one
    // that begins at index 1 gives 0.
    int32_t count = 0;
    for (;; count++) {
        vm_RawGetIndex(L, t, count);
        const int entry = vm_Type(L, -1);
        vm_Pop(L, 1);
        if (entry == VT_NIL)
            break;
        if (entry != VT_NUMBER) {
            // The entry itself is already gone; this removes the table, as the other exits do, so
            // the stack is left as it was found.
            vm_Pop(L, 1);
            err_SetStringArg("wraptable");
            return ERR_NUMTABLEARG;
        }
    }
    // An empty table still replaces wrapping by width: the text then keeps its own lines.
    auto *words = static_cast<int32_t *>(os_Alloc(size_t(count > 0 ? count : 1) * sizeof(int32_t), 1));
    if (!words) {
        vm_Pop(L, 1);
        return ERR_MEM;
    }
    for (int32_t i = 0; i < count; i++) {
        vm_RawGetIndex(L, t, i);
        words[i] = vm_TruncInt32(vm_ToNumber(L, -1));
        vm_Pop(L, 1);
    }
    vm_Pop(L, 1);
    // Handed over only once it is filled. From here the record owns the array, and TextOutRecord
    // frees it.
    d->breakWords = words;
    d->breakCount = count;
    return 0;
}

// Writes the fields straight into the draw record, which must therefore already hold its defaults
// and the current style. The first error ends the reading; arrays set up to then stay with the
// record.
int32_t readTextOutOptions(VMState *L, int32_t table, TextDrawData *d)
{
    aux_GetIntegerField(L, table, "align", &d->align, nullptr);
    aux_GetIntegerField(L, table, "wordwrap", &d->wrapWidth, nullptr);
    aux_GetIntegerField(L, table, "encoding", &d->encoding, nullptr);
    aux_GetUnsignedField(L, table, "color", &d->style.color, nullptr);
    aux_GetUnsignedField(L, table, "pen", &d->style.pen, nullptr);
    aux_GetIntegerField(L, table, "linespacing", &d->lineSpacing, nullptr);
    aux_GetIntegerField(L, table, "charspacing", &d->charSpacing, nullptr);
    aux_GetUnsignedField(L, table, "listmode", &d->listMode, nullptr);
    aux_GetIntegerField(L, table, "framemode", &d->frameMode, nullptr);
    aux_GetUnsignedField(L, table, "simplelist", &d->simpleList, nullptr);
    int32_t useTags = 0;
    // The option says whether tags are used and the record whether they are not, so the value is
    // turned round. Without the option the global switch, copied earlier, stays in force.
    if (aux_GetIntegerField(L, table, "useformattags", &useTags, nullptr))
        d->noFormatTags = useTags == 0;
    int32_t frame = 0;
    if (aux_GetIntegerField(L, table, "frame", &frame, nullptr)) {
        // Scripts count frames from 1 and the record from 0: frame 1 becomes 0, and frame 0 is
        // refused.
        if (frame < 1)
            return ERR_ANIMFRAME;
        d->frame = frame - 1;
    }
    uint32_t found = 0;
    if (int32_t e = txt_ReadListOptions(L, table, d, 1, &found))
        return e;
    if (int32_t e = txt_ReadTabOptions(L, table, d, &found))
        return e;
    return readWrapTable(L, table, d);
}

// TextOut(x, y, text [, options]) or TextOut(x, y, text [, align [, wrap width]])
int cmdTextOut(VMState *L)
{
    L = aux_CheckArgs(L, 3, 5, 0, 0);
    if (!disp_GetCurrentDisplay())
        return ERR_OUTPUTDEVICE;
    // The fonts are set up on first need, so a script can call TextOut without having opened a
    // font.
    if (!txt_CurrentFont())
        if (int32_t e = txt_InitFonts())
            return e;
    DrawTransform transform;
    DrawTags tags;
    const uint32_t smooth = (gfx_TextStyle.flags & ANTIALIAS) ? 1 : 0;
    // Reads the draw tags from argument 4, the same place readTextOutOptions uses, so one table
    // can hold the draw tags and the text options.
    if (int32_t e = gfx_ParseDrawTags(L, 4, 0, 0, 0, 0, smooth, &transform, &tags, DTPARSE_INITDEFAULTS))
        return e;
    TextOutRecord r;
    TextDrawData &d = r.d;
    // The order matters: defaults first, then the current style and the tags switch, then the
    // script's options, so that each step can override the one before.
    txt_InitTextDrawData(&d);
    d.style = gfx_TextStyle;
    d.type = OBJ_TEXTOUT;
    d.noFormatTags = txt_FormatTagsOff();
    // Only exactly four arguments with a table at the end are the options form. Everything else is
    // read as alignment and wrap width.
    if (vm_GetTop(L) == 4 && vm_Type(L, 4) == VT_TABLE) {
        if (int32_t e = readTextOutOptions(L, 4, &d))
            return e;
    } else {
        d.align = aux_OptInteger(L, 4, LEFT);
        d.wrapWidth = aux_OptInteger(L, 5, 0);
    }
    // Has to wait until the options are read, because the table may have changed the encoding.
    if (!knownEncoding(d.encoding))
        return ERR_BADENCODING;
    d.image.x = aux_CheckInteger(L, 1);
    d.image.y = aux_CheckInteger(L, 2);
    // The draw only reads the text; a layer it makes keeps a copy of its own.
    d.text = const_cast<char *>(aux_CheckString(L, 3, nullptr));
    // The record r lives until this call has returned, so its wrap and tab arrays stay valid
    // throughout the draw.
    return txt_DrawText(L, 0, nullptr, &d, OBJ_TEXTOUT, d.noFormatTags, 0, &transform, &tags, 0, nullptr);
}

// ---------------------------------------------------------------------------------------------
// Measuring

// The text and its metrics with the current style: the second argument is a table with
// "encoding" and "charspacing", or the encoding.
int32_t measureArgument(VMState *L, TextMetrics *m)
{
    // The length comes from the VM and goes along with the text, so a zero byte inside the string
    // does not shorten what is passed to the measuring.
    uint32_t length = 0;
    const char *text = aux_CheckString(L, 1, &length);
    Encoding encoding = chr_GetEncoding();
    int32_t spacing = 0;
    if (vm_Type(L, 2) == VT_TABLE) {
        aux_GetIntegerField(L, 2, "encoding", &encoding, nullptr);
        aux_GetIntegerField(L, 2, "charspacing", &spacing, nullptr);
    } else if (vm_Type(L, 2) != VT_NONE) {
        // Only a missing argument keeps the current encoding. An explicit nil is not VT_NONE, so
        // it reaches the integer check.
        encoding = aux_CheckInteger(L, 2);
    }
    // Covers all three sources of the encoding: the current setting, the table field and the plain
    // argument.
    if (!knownEncoding(encoding))
        return ERR_BADENCODING;
    return txt_MeasureWithCurrentStyle(text, int32_t(length), spacing, encoding, m);
}

int cmdTextExtent(VMState *L)
{
    L = aux_CheckArgs(L, 1, 2, 0, 0);
    TextMetrics m;
    if (int32_t e = measureArgument(L, &m))
        return e;
    vm_NewTable(L);
    // The four edges include the margins of the text effects, while width and height below leave
    // them out. With maxX 50 and effectRight 3 the script gets a maxx of 53 and an unchanged
    // width.
    aux_SetIntegerField(L, "minx", m.minX + m.effectLeft);
    aux_SetIntegerField(L, "maxx", m.maxX + m.effectRight);
    aux_SetIntegerField(L, "miny", m.minY + m.effectTop);
    aux_SetIntegerField(L, "maxy", m.maxY + m.effectBottom);
    aux_SetIntegerField(L, "width", m.width);
    aux_SetIntegerField(L, "height", m.height);
    return 1;
}

// Gives the same number as the width field of TextExtent, so the effect margins are not part of
// it.
int cmdTextWidth(VMState *L)
{
    L = aux_CheckArgs(L, 1, 2, 0, 0);
    TextMetrics m;
    if (int32_t e = measureArgument(L, &m))
        return e;
    vm_PushNumber(L, m.width);
    return 1;
}

// TextHeight(text): the line height of the current font; the text does not change it.
int cmdTextHeight(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    if (!txt_CurrentFont())
        if (int32_t e = txt_InitFonts())
            return e;
    // A font set in the current style goes before the library's current font. With neither, the
    // height is 0.
    const FontHandle *font = gfx_TextStyle.font ? gfx_TextStyle.font : txt_CurrentFont();
    vm_PushNumber(L, font ? font->height : 0);
    return 1;
}

int cmdUseFormatTags(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    // The script says whether tags are used, but the stored switch says whether they are off: 0
    // turns them off and any other number turns them on.
    txt_SetFormatTagsOff(aux_CheckNumber(L, 1) == 0.0);
    return 0;
}

// ---------------------------------------------------------------------------------------------
// The current style

// SetFontStyle(style [, options]) or (SHADOW [, colour [, size [, direction]]]) or
// (EDGE [, colour [, size]]): styles add up until NORMAL resets them and the effects.
int cmdSetFontStyle(VMState *L)
{
    L = aux_CheckArgs(L, 1, 4, 0, 0);
    const uint32_t style = checkWord(L, 1);
    TextStyle &s = gfx_TextStyle;
    // NORMAL outweighs other bits in the same word, and further arguments are not read. Only the
    // flags are replaced: the stored shadow and border values remain for the next time an effect
    // is switched on.
    if (style & NORMAL) {
        s.flags = NORMAL;
        return 0;
    }
    // Adding does not clear a NORMAL bit left by an earlier reset, which is why cmdGetFontStyle
    // masks that bit out.
    s.flags |= style;
    const int32_t n = vm_GetTop(L);
    if (n == 2 && vm_Type(L, 2) == VT_TABLE) {
        // Tested as bits, so a single call with SHADOW and EDGE together can set both effects from
        // one table.
        if (style & SHADOW) {
            aux_GetUnsignedField(L, 2, "shadowcolor", &s.shadowColor, nullptr);
            aux_GetIntegerField(L, 2, "shadowsize", &s.shadowSize, nullptr);
            aux_GetIntegerField(L, 2, "shadowdir", &s.shadowDir, nullptr);
        }
        if (style & EDGE) {
            aux_GetUnsignedField(L, 2, "bordercolor", &s.borderColor, nullptr);
            aux_GetIntegerField(L, 2, "bordersize", &s.borderSize, nullptr);
        }
    } else if (style == SHADOW) {
        // The positional form needs SHADOW alone, because argument 2 is the shadow's colour here
        // and the border's colour for EDGE. With both bits set and no table, the effects are
        // switched on with their stored values.
        if (n >= 2)
            s.shadowColor = checkWord(L, 2);
        if (n >= 3)
            s.shadowSize = aux_CheckInteger(L, 3);
        if (n >= 4)
            s.shadowDir = aux_CheckInteger(L, 4);
    } else if (style == EDGE) {
        if (n >= 2)
            s.borderColor = checkWord(L, 2);
        if (n >= 3)
            s.borderSize = aux_CheckInteger(L, 3);
    }
    // Sizes and direction come straight from the script, so the clamp has to follow the last of
    // them. It also runs when only flags were added.
    txt_ClampTextStyle(&s);
    return 0;
}

int cmdGetFontStyle(VMState *L)
{
    L = aux_CheckArgs(L, 0, 0, 0, 0);
    const TextStyle &s = gfx_TextStyle;
    // After a reset the stored flags are NORMAL alone, and the script gets 0.
    const uint32_t flags = s.flags & ~NORMAL;
    pushWord(L, flags);
    // Without an effect the script gets one value. With a shadow or a border a table follows as
    // the second, holding the fields of the active effects only, under the names that SetFontStyle
    // reads.
    if (!(flags & (SHADOW | EDGE)))
        return 1;
    vm_NewTable(L);
    if (flags & SHADOW) {
        aux_SetUnsignedField(L, "shadowcolor", s.shadowColor);
        aux_SetIntegerField(L, "shadowsize", s.shadowSize);
        aux_SetIntegerField(L, "shadowdir", s.shadowDir);
    }
    if (flags & EDGE) {
        aux_SetIntegerField(L, "bordersize", s.borderSize);
        aux_SetUnsignedField(L, "bordercolor", s.borderColor);
    }
    return 2;
}

int cmdSetFontColor(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    // The bullets take the text's colour each time. A script that wants another colour for them
    // has to call SetBulletColor after SetFontColor.
    gfx_TextStyle.color = gfx_TextStyle.bulletColor = checkWord(L, 1);
    return 0;
}

int cmdGetFontColor(VMState *L)
{
    L = aux_CheckArgs(L, 0, 0, 0, 0);
    pushWord(L, gfx_TextStyle.color);
    return 1;
}

int cmdSetBulletColor(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    // Leaves the text colour alone; the next SetFontColor overwrites this value.
    gfx_TextStyle.bulletColor = checkWord(L, 1);
    return 0;
}

int cmdGetBulletColor(VMState *L)
{
    L = aux_CheckArgs(L, 0, 0, 0, 0);
    pushWord(L, gfx_TextStyle.bulletColor);
    return 1;
}

// ---------------------------------------------------------------------------------------------
// Line input

int cmdInKeyStr(VMState *L)
{
    L = aux_CheckArgs(L, 1, 4, 0, 0);
    const int32_t filter = aux_CheckInteger(L, 1);
    // Only the filter is required. The maximum length, the password switch and the cursor width
    // are passed on as 0 when left out.
    const int32_t maxLength = aux_OptInteger(L, 2, 0);
    const uint32_t password = aux_OptInteger(L, 3, 0) != 0;
    const int32_t cursorWidth = aux_OptInteger(L, 4, 0);
    std::string text;
    if (int32_t e = txt_InKeyStr(L, filter, maxLength, password, cursorWidth, &text))
        return e;
    // Pushed with its length, so the script gets the whole text even if it holds a zero byte.
    // After an error nothing is pushed.
    vm_PushStringLen(L, text.data(), text.size());
    return 1;
}

// Pairs each script name with its function; the font commands come from other parts of the text
// library. The row of null pointers marks the end and has to stay last. The same table serves to
// register the commands and to name the library.
CommandRow kCommands[] = {
    {"Print", cmdPrint},
    {"NPrint", cmdNPrint},
    {"Locate", cmdLocate},
    {"SetMargins", cmdSetMargins},
    {"AddTab", cmdAddTab},
    {"ResetTabs", cmdResetTabs},
    {"TextOut", cmdTextOut},
    {"TextExtent", cmdTextExtent},
    {"TextWidth", cmdTextWidth},
    {"TextHeight", cmdTextHeight},
    {"UseFormatTags", cmdUseFormatTags},
    {"SetFontStyle", cmdSetFontStyle},
    {"GetFontStyle", cmdGetFontStyle},
    {"SetFontColor", cmdSetFontColor},
    {"GetFontColor", cmdGetFontColor},
    {"SetBulletColor", cmdSetBulletColor},
    {"GetBulletColor", cmdGetBulletColor},
    {"OpenFont", txt_CmdOpenFont},
    {"SetFont", txt_CmdSetFont},
    {"UseFont", txt_CmdUseFont},
    {"CloseFont", txt_CmdCloseFont},
    {"GetAvailableFonts", txt_CmdGetAvailableFonts},
    {"GetKerningPair", txt_CmdGetKerningPair},
    {"GetCharMaps", txt_CmdGetCharMaps},
    {"AddFontPath", txt_CmdAddFontPath},
    {"FreeGlyphCache", txt_CmdFreeGlyphCache},
    {"InKeyStr", cmdInKeyStr},
    {nullptr, nullptr},
};

// The kinds of the layers that text output makes, the font object type, the built-in fonts'
// names, and the numbers of font requests and font attributes.
const ConstantRow kConstants[] = {
    {"TEXTOUT", nullptr, OBJ_TEXTOUT},
    {"PRINT", nullptr, OBJ_PRINT},
    {"FONT", nullptr, OBJ_FONT},
    {"BITMAP_DEFAULT", ":::default_bitmap", 0},
    {"TRUETYPE_DEFAULT", ":::default_truetype", 0},
    {"SANS", ":::default_sans", 0},
    {"SERIF", ":::default_serif", 0},
    {"MONOSPACE", ":::default_mono", 0},
    {"FONTENGINE_NATIVE", nullptr, FONTENGINE_NATIVE},
    {"FONTENGINE_INBUILT", nullptr, FONTENGINE_INBUILT},
    {"FONTENGINE_PLUGIN", nullptr, FONTENGINE_PLUGIN},
    {"FONTTYPE_BITMAP", nullptr, 0},
    {"FONTTYPE_COLOR", nullptr, 1},
    {"FONTTYPE_VECTOR", nullptr, 2},
    {"FONTTYPE_BRUSH", nullptr, 3},
    {"FONTTYPE_PLUGIN", nullptr, 4},
    {"CHARMAP_DEFAULT", nullptr, 0},
    {"CHARMAP_MSSYMBOL", nullptr, 1},
    {"CHARMAP_UNICODE", nullptr, 2},
    {"CHARMAP_SJIS", nullptr, 3},
    {"CHARMAP_BIG5", nullptr, 4},
    {"CHARMAP_WANSUNG", nullptr, 5},
    {"CHARMAP_JOHAB", nullptr, 6},
    {"CHARMAP_ADOBESTANDARD", nullptr, 7},
    {"CHARMAP_ADOBEEXPERT", nullptr, 8},
    {"CHARMAP_ADOBECUSTOM", nullptr, 9},
    {"CHARMAP_ADOBELATIN1", nullptr, 10},
    {"CHARMAP_OLDLATIN2", nullptr, 11},
    {"CHARMAP_APPLEROMAN", nullptr, 12},
    {"ATTRFONTASCENDER", nullptr, 30},
    {"ATTRFONTDESCENDER", nullptr, 31},
    {"ATTRFONTNAME", nullptr, 32},
    {"ATTRFONTSIZE", nullptr, 33},
    {"ATTRFONTSCALABLE", nullptr, 34},
    {"ATTRFONTAA", nullptr, 35},
    {"ATTRFONTDEPTH", nullptr, 113},
    {"ATTRFONTPALETTE", nullptr, 114},
    {"ATTRFONTTRANSPARENTPEN", nullptr, 115},
    {"ATTRFONTTYPE", nullptr, 116},
    {"ATTRFONTENGINE", nullptr, 117},
    {"ATTRFONTCHARMAP", nullptr, 118},
    {"ATTRFONTLOADER", nullptr, 124},
    {"ATTRFONTHEIGHT", nullptr, 125},
    {"ATTRFONTFORMAT", nullptr, 128},
    {nullptr, nullptr, 0},
};

}  // namespace

// The table is local to this source, so this is the way to reach it; it is static, so the pointer
// stays valid. Rows with a text in the second place are string constants and their number is 0,
// while the others carry only the number.
const ConstantRow *txt_GetConstants()
{
    return kConstants;
}

// The font service and the declared fonts come first, then the font object type, then the
// commands. If the type cannot be registered, its error is returned and no text command is
// registered.
int32_t txt_InitLibrary(VMState *L)
{
    txt_RegisterFontService();
    txt_RegisterDeclaredFonts();
    if (int32_t e = obj_RegisterType(OBJ_FONT, "Fonts", txt_FontObjectList(), font_GetAttribute, nullptr, nullptr))
        return e;
    aux_RegisterCommands(L, nullptr, kCommands, 0);
    return plr_RegisterLibraryName(kCommands, "text");
}

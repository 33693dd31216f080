// The script library "console": text on the terminal the player runs in, plain or through
// ncurses. The handlers read their arguments, check the mode, call the console engine and push
// the results.
#include "display/console/console_lib.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/objects/obj.h"
#include "core/player/plr_libregistry.h"
#include "display/console/con_console.h"
#include "display/console/nc_binding.h"
#include "vm/aux/aux.h"
#include "vm/aux/aux_args_conv.h"
#include "vm/chr.h"
#include "vm/err/err.h"
#include "vm/err/err_codes.h"
#include "vm/vm.h"
#include "vm/vm_const.h"

namespace {

// Script name and number pairs, ended by the row of nulls. The CONSOLEKEY_ values are ncurses' own
// key codes, because ReadConsoleKey pushes the wgetch answer unchanged; CONSOLEKEY_NONE is its ERR
// (-1). The style values are single bits so that scripts can add them up. CONSOLECHR_BLOCK to
// CONSOLECHR_VLINE must stay consecutive from CON_CHR_FIRST, since MakeConsoleChr turns them into
// an index by subtraction. KILL, ERASE and WORD are not characters but the selectors of
// GetConsoleControlChr.
const ConstantRow kConstants[] = {
    {"CONSOLEWINDOW", nullptr, 64},
    {"CONSOLEKEY_NONE", nullptr, -1},
    {"CONSOLEKEY_ENTER", nullptr, 343},
    {"CONSOLEKEY_UP", nullptr, 259},
    {"CONSOLEKEY_DOWN", nullptr, 258},
    {"CONSOLEKEY_RIGHT", nullptr, 261},
    {"CONSOLEKEY_LEFT", nullptr, 260},
    {"CONSOLEKEY_BACKSPACE", nullptr, 263},
    {"CONSOLEKEY_DEL", nullptr, 330},
    {"CONSOLEKEY_F1", nullptr, 265},
    {"CONSOLEKEY_F2", nullptr, 266},
    {"CONSOLEKEY_F3", nullptr, 267},
    {"CONSOLEKEY_F4", nullptr, 268},
    {"CONSOLEKEY_F5", nullptr, 269},
    {"CONSOLEKEY_F6", nullptr, 270},
    {"CONSOLEKEY_F7", nullptr, 271},
    {"CONSOLEKEY_F8", nullptr, 272},
    {"CONSOLEKEY_F9", nullptr, 273},
    {"CONSOLEKEY_F10", nullptr, 274},
    {"CONSOLEKEY_F11", nullptr, 275},
    {"CONSOLEKEY_F12", nullptr, 276},
    {"CONSOLEKEY_F13", nullptr, 277},
    {"CONSOLEKEY_F14", nullptr, 278},
    {"CONSOLEKEY_F15", nullptr, 279},
    {"CONSOLEKEY_F16", nullptr, 280},
    {"CONSOLEKEY_INSERT", nullptr, 331},
    {"CONSOLEKEY_HOME", nullptr, 262},
    {"CONSOLEKEY_END", nullptr, 360},
    {"CONSOLEKEY_PRINT", nullptr, 346},
    {"CONSOLEKEY_PAGEUP", nullptr, 339},
    {"CONSOLEKEY_PAGEDOWN", nullptr, 338},
    {"CONSOLEKEY_IC", nullptr, 331},
    {"CONSOLEKEY_EIC", nullptr, 332},
    {"CONSOLESTYLE_NONE", nullptr, 0},
    {"CONSOLESTYLE_NORMAL", nullptr, 1},
    {"CONSOLESTYLE_STANDOUT", nullptr, 2},
    {"CONSOLESTYLE_UNDERLINED", nullptr, 4},
    {"CONSOLESTYLE_ITALIC", nullptr, 8},
    {"CONSOLESTYLE_REVERSE", nullptr, 16},
    {"CONSOLESTYLE_BLINK", nullptr, 32},
    {"CONSOLESTYLE_DIM", nullptr, 64},
    {"CONSOLESTYLE_BOLD", nullptr, 128},
    {"CONSOLESTYLE_PROTECT", nullptr, 256},
    {"CONSOLESTYLE_INVISIBLE", nullptr, 512},
    {"CONSOLESTYLE_ALTCHARSET", nullptr, 1024},
    {"CONSOLECHR_BLOCK", nullptr, 65000},
    {"CONSOLECHR_BOARD", nullptr, 65001},
    {"CONSOLECHR_BTEE", nullptr, 65002},
    {"CONSOLECHR_BULLET", nullptr, 65003},
    {"CONSOLECHR_CKBOARD", nullptr, 65004},
    {"CONSOLECHR_DARROW", nullptr, 65005},
    {"CONSOLECHR_DEGREE", nullptr, 65006},
    {"CONSOLECHR_DIAMOND", nullptr, 65007},
    {"CONSOLECHR_GEQUAL", nullptr, 65008},
    {"CONSOLECHR_HLINE", nullptr, 65009},
    {"CONSOLECHR_LANTERN", nullptr, 65010},
    {"CONSOLECHR_LARROW", nullptr, 65011},
    {"CONSOLECHR_LEQUAL", nullptr, 65012},
    {"CONSOLECHR_LLCORNER", nullptr, 65013},
    {"CONSOLECHR_LRCORNER", nullptr, 65014},
    {"CONSOLECHR_LTEE", nullptr, 65015},
    {"CONSOLECHR_NEQUAL", nullptr, 65016},
    {"CONSOLECHR_PI", nullptr, 65017},
    {"CONSOLECHR_PLMINUS", nullptr, 65018},
    {"CONSOLECHR_PLUS", nullptr, 65019},
    {"CONSOLECHR_RARROW", nullptr, 65020},
    {"CONSOLECHR_RTEE", nullptr, 65021},
    {"CONSOLECHR_S1", nullptr, 65022},
    {"CONSOLECHR_S3", nullptr, 65023},
    {"CONSOLECHR_S7", nullptr, 65024},
    {"CONSOLECHR_S9", nullptr, 65025},
    {"CONSOLECHR_STERLING", nullptr, 65026},
    {"CONSOLECHR_TTEE", nullptr, 65027},
    {"CONSOLECHR_UARROW", nullptr, 65028},
    {"CONSOLECHR_ULCORNER", nullptr, 65029},
    {"CONSOLECHR_URCORNER", nullptr, 65030},
    {"CONSOLECHR_VLINE", nullptr, 65031},
    {"CONSOLECHR_KILL", nullptr, 0},
    {"CONSOLECHR_ERASE", nullptr, 1},
    {"CONSOLECHR_WORD", nullptr, 2},
    {nullptr, nullptr, 0},
};

// The pair of a character value (bits 8-15) and the attribute bits above it.
constexpr uint32_t kPairMask = 0xFF00;
// With the character itself in bits 0-7, 0x00010541 splits into character 0x41, pair 5 and the
// attribute bit 0x00010000.
constexpr uint32_t kAttrMask = 0xFFFF0000u;
// Every attribute bit, colour included: what wattrset(A_NORMAL) clears.
constexpr uint32_t kAllAttributes = 0xFFFFFF00u;
// The largest pair that fits bits 8-15 of a character value; above it a pair would set style
// attributes (256 is A_STANDOUT).
constexpr int32_t kMaxCharPair = 255;
// Pair numbers reach ncurses as shorts.
constexpr int32_t kMaxPair = 32767;
// Pens 0-7 are the standard colours that parseColor maps RGB values to, so allocating, changing
// and freeing pens starts above them.
constexpr int32_t kFirstAllocPen = 8;

// The mode check of every advanced-only command, after its arguments were read.
#define REQUIRE_ADVANCED()              \
    do {                                \
        if (!con_IsAdvanced())          \
            return ERR_ADVANCEDCONSOLE; \
    } while (0)

// For handlers that return nothing to the script: a handler answers either the number of values it
// pushed or an error code, so success becomes 0.
int32_t ncResult(int r)
{
    return r == NC_ERR ? ERR_CONSOLE : 0;
}

// The detour over double keeps values with bit 31 set positive: 0x80000000 reaches the script as
// 2147483648, not as a negative number.
void pushUnsigned(VMState *L, uint32_t v)
{
    vm_PushNumber(L, static_cast<double>(v));
}

// Reinterprets the 32 bits without a range check, so -1 arrives as 0xFFFFFFFF.
uint32_t checkUnsigned(VMState *L, int32_t index)
{
    return static_cast<uint32_t>(aux_CheckInteger(L, index));
}

// The default passes through a signed integer and back with its bit pattern unchanged.
uint32_t optUnsigned(VMState *L, int32_t index, uint32_t def)
{
    return static_cast<uint32_t>(aux_OptInteger(L, index, static_cast<int32_t>(def)));
}

// Only a missing argument answers false. Callers need this where the default of an optional
// integer (0) is also a value the script may pass.
bool present(VMState *L, int32_t index)
{
    return vm_Type(L, index) != VT_NONE;
}

// A colour argument: "penN", one of the eight RGB values of the standard colours, or -1 (also
// when the argument is missing) for the terminal's default. 0, or ERR_WRONGUSAGE.
int32_t parseColor(VMState *L, int32_t index, int32_t *out)
{
    // Strings and numbers are told apart by their type, not by conversion: the string "255" is no
    // RGB value here, it fails for lacking the "pen" prefix.
    switch (vm_Type(L, index)) {
    case VT_NONE:
        *out = -1;
        return 0;
    case VT_STRING: {
        const char *text = vm_ToString(L, index);
        // The prefix is compared case-sensitively; "pen12" gives colour number 12.
        if (std::strncmp(text, "pen", 3) != 0)
            return ERR_WRONGUSAGE;
        *out = static_cast<int32_t>(std::strtol(text + 3, nullptr, 10));
        return 0;
    }
    case VT_NUMBER:
        break;
    default:
        return ERR_WRONGUSAGE;
    }
    // The position in this table is the ncurses colour number (black, red, green, yellow, blue,
    // magenta, cyan, white), so the order must not change. Green is 0x008000, which gives 2;
    // 0x00FF00 is not in the table and ends in ERR_WRONGUSAGE.
    static constexpr uint32_t kRgb[8] = {0x000000, 0xFF0000, 0x008000, 0xFFFF00,
                                         0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF};
    double v = vm_ToNumber(L, index);
    if (v == -1) {
        *out = -1;
        return 0;
    }
    // The comparison is exact and done in double, so a fraction or an RGB value close to a
    // standard one finds no match.
    for (int32_t i = 0; i < 8; ++i) {
        if (v == kRgb[i]) {
            *out = i;
            return 0;
        }
    }
    return ERR_WRONGUSAGE;
}

// A pen name: "pen" and a number. ERR_WRONGUSAGE without the prefix, ERR_PENRANGE outside
// lowest..255 or not below COLORS.
int32_t parsePenName(const char *name, int32_t lowest, int32_t *pen)
{
    if (std::strncmp(name, "pen", 3) != 0)
        return ERR_WRONGUSAGE;
    // The number stays a long until the range check has passed, so an oversized one, which strtol
    // clamps, is refused instead of wrapping when narrowed. A name without digits reads as 0: out
    // of range for a lowest of 8, but pen 0 for a lowest of 0.
    long n = std::strtol(name + 3, nullptr, 10);
    // nc_Colors() is the binding's cached copy, so callers refresh the globals or start colour
    // mode before they come here.
    if (n < lowest || n >= CON_PEN_COUNT || n >= nc_Colors())
        return ERR_PENRANGE;
    *pen = static_cast<int32_t>(n);
    return 0;
}

void pushPenName(VMState *L, int32_t pen)
{
    // Room for "pen", the longest 32-bit number with its sign (11 characters) and the terminating
    // zero.
    char name[16];
    std::snprintf(name, sizeof name, "pen%d", pen);
    vm_PushCString(L, name);
}

int32_t initPen(int32_t pen, uint32_t rgb)
{
    // Dropping the bits above the 24 colour bits also keeps the pen table entry from ever becoming
    // -1, the mark of a free pen.
    rgb &= 0xFFFFFF;
    // The shifted values still carry the higher components: for 0x123456 the second one is 0x1234,
    // of which only the low byte 0x34 is green.
    nc_init_color(static_cast<int16_t>(pen), con_ComponentToCurses(rgb >> 16), con_ComponentToCurses(rgb >> 8),
                  con_ComponentToCurses(rgb));
    // Recording the colour marks the pen as taken, so AllocConsoleColor passes over it until
    // FreeConsoleColor resets the entry.
    con_SetPenEntry(pen, rgb);
    return 0;
}

// The RGB of a colour number; the terminal's default colour (-1) stays -1.
void pushColorRGB(VMState *L, int16_t color)
{
    // con_GetPenRGB expects a real colour number, so the default colour must be caught before it.
    if (color < 0)
        vm_PushNumber(L, -1);
    else
        pushUnsigned(L, con_GetPenRGB(color));
}

// ---------------------------------------------------------------------------------------------
// Both modes

int ConsolePrint(VMState *L)
{
    // At least one argument, with -1 as the upper limit for an open number. As in the other
    // handlers, L is replaced by the state aux_CheckArgs answers, and everything after it must use
    // that one.
    L = aux_CheckArgs(L, 1, -1, 0, 0);
    return con_PrintArgs(L, 1, 0);
}

int ConsolePrintNR(VMState *L)
{
    L = aux_CheckArgs(L, 1, -1, 0, 0);
    return con_PrintArgs(L, 0, 0);
}

int ConsolePrintChr(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    uint32_t value = checkUnsigned(L, 1);
    // In advanced mode the whole value goes to waddch, so the attributes and the pair packed by
    // MakeConsoleChr take effect; plain output uses the low byte only.
    if (con_IsAdvanced()) {
        nc_waddch(con_Current(), value);
        return 0;
    }
    // One byte, as "%c" prints it; the zero byte prints nothing.
    const unsigned char byte = static_cast<unsigned char>(value);
    if (byte) {
        const char c = static_cast<char>(byte);
        // In UTF-8 mode the byte goes out raw, so a script can print a multi-byte character one
        // byte at a time. In ISO-8859-1 mode it is a complete character and is converted: 0xE4
        // becomes the two bytes 0xC3 0xA4. If the conversion yields nothing, nothing is printed.
        if (chr_GetEncoding() == ENCODING_UTF8) {
            std::fwrite(&c, 1, 1, stdout);
        } else if (char *converted = chr_Latin1ToUtf8Dup(&c, 1)) {
            std::fputs(converted, stdout);
            chr_FreeString(converted);
        }
    }
    // Standard output is buffered; without the flush a character without a line feed could stay
    // unseen until later output.
    std::fflush(stdout);
    return 0;
}

int ConsolePrompt(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    const char *prompt = aux_CheckString(L, 1, nullptr);
    // The answer of con_ReadLine is passed on as it is: 1 with the line on the stack, or an error
    // code with nothing pushed.
    return con_ReadLine(L, prompt, 0);
}

int ReadConsoleStr(VMState *L)
{
    L = aux_CheckArgs(L, 0, 0, 0, 0);
    return con_ReadLine(L, nullptr, 0);
}

int HaveConsole(VMState *L)
{
    L = aux_CheckArgs(L, 0, 0, 0, 0);
    // Constant answer: a console is reported in plain mode as well as in advanced mode.
    vm_PushNumber(L, 1);
    return 1;
}

int OpenConsole(VMState *L)
{
    L = aux_CheckArgs(L, 0, 0, 0, 0);
    // The player uses the terminal it was started in, so opening one, like closing it below, is
    // answered with an error after the argument check.
    return ERR_UNSUPPORTEDFEAT;
}

int CloseConsole(VMState *L)
{
    L = aux_CheckArgs(L, 0, 0, 0, 0);
    return ERR_UNSUPPORTEDFEAT;
}

// A terminal has no title this library could set; any arguments are accepted.
int SetConsoleTitle(VMState *)
{
    return 0;
}

int EnableAdvancedConsole(VMState *L)
{
    L = aux_CheckArgs(L, 0, 0, 0, 0);
    // The engine's 0 or error code serves directly as the handler's answer, since there is no
    // result to push.
    return con_EnableAdvanced();
}

int DisableAdvancedConsole(VMState *L)
{
    L = aux_CheckArgs(L, 0, 0, 0, 0);
    // Ends advanced mode without a mode check of its own. Every window is freed with it, so window
    // identifiers a script still holds are no longer usable afterwards.
    con_EndAdvanced(L);
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Windows

int CreateConsoleWindow(VMState *L)
{
    L = aux_CheckArgs(L, 5, 7, 0, 0);
    // A nil identifier asks for an automatic one, which is returned to the script; with a number
    // the command returns nothing, as the script already knows the identifier.
    IntegerOrNil idArg;
    aux_GetIntegerOrNil(&idArg, L, 1);
    const int32_t width = aux_CheckInteger(L, 2);
    const int32_t height = aux_CheckInteger(L, 3);
    const int32_t x = aux_CheckInteger(L, 4);
    const int32_t y = aux_CheckInteger(L, 5);
    const bool hasParent = present(L, 6);
    ObjectId parentId{0, nullptr};
    if (hasParent)
        aux_CheckObjectId(&parentId, L, 6);
    const uint32_t relative = aux_OptInteger(L, 7, 0) != 0;
    // All arguments have been read by now, so a wrong argument is reported as such even outside
    // advanced mode.
    REQUIRE_ADVANCED();
    NcWindow *parent = nullptr;
    if (hasParent) {
        // The number -1 without a handle stands for stdscr, which has no node and cannot be found
        // through con_FindWindow. The globals are refreshed first because stdscr is a variable of
        // the library of which the binding keeps a copy.
        if (!parentId.handle && parentId.id == -1) {
            nc_RefreshGlobals();
            parent = nc_Stdscr();
        } else {
            ConsoleWindowNode *p;
            if (int32_t err = con_FindWindow(&parentId, &p))
                return err;
            parent = p->window;
        }
    }
    ConsoleWindowNode *node;
    // Both a failed parent lookup and a failed creation return before anything is pushed.
    if (int32_t err = con_CreateWindow(L, idArg.isNil, idArg.value, width, height, x, y, parent, relative, &node))
        return err;
    // The node's address is the automatic identifier; the other window commands accept it back as
    // the handle of an ObjectId.
    if (idArg.isNil) {
        vm_PushLightUserdata(L, node);
        return 1;
    }
    return 0;
}

int FreeConsoleWindow(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    ObjectId id;
    aux_CheckObjectId(&id, L, 1);
    // The lookup is left to con_FreeWindow. There is no special case for -1 here, as stdscr is not
    // a window object a script could free.
    return con_FreeWindow(L, &id);
}

int SelectConsoleWindow(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    ObjectId id;
    aux_CheckObjectId(&id, L, 1);
    REQUIRE_ADVANCED();
    // Counterpart of GetConsoleWindow, which pushes -1 for stdscr: a script can save the current
    // window and select it again whichever it was.
    if (!id.handle && id.id == -1) {
        con_SelectStdscr();
        return 0;
    }
    ConsoleWindowNode *node;
    if (int32_t err = con_FindWindow(&id, &node))
        return err;
    con_SelectWindow(node);
    return 0;
}

int GetConsoleWindow(VMState *L)
{
    L = aux_CheckArgs(L, 0, 0, 0, 0);
    REQUIRE_ADVANCED();
    // Only windows made by CreateConsoleWindow have a node; NULL therefore means stdscr.
    ConsoleWindowNode *node = con_CurrentNode();
    if (!node) {
        vm_PushNumber(L, -1);
        return 1;
    }
    // Gives back the same kind of identifier the window was created with, a number or a handle.
    ObjectId id{node->node.id, node->node.handle};
    return aux_PushObjectId(L, &id);
}

int MoveConsoleWindow(VMState *L)
{
    L = aux_CheckArgs(L, 2, 2, 0, 0);
    const int32_t x = aux_CheckInteger(L, 1);
    const int32_t y = aux_CheckInteger(L, 2);
    REQUIRE_ADVANCED();
    // Scripts give x before y, ncurses wants the row first. mvwin refuses a position where part of
    // the window would leave the screen, which comes back as ERR_CONSOLE.
    return ncResult(nc_mvwin(con_Current(), y, x));
}

int TouchConsoleWindow(VMState *L)
{
    L = aux_CheckArgs(L, 0, 0, 0, 0);
    REQUIRE_ADVANCED();
    NcWindow *w = con_Current();
    // Marks every line as changed, so the next refresh considers all of them again. nc_GetMaxY is
    // the index of the last row, hence the + 1: a window of 24 rows gives 23 + 1 lines.
    nc_wtouchln(w, 0, nc_GetMaxY(w) + 1, 1);
    return 0;
}

int CopyConsoleWindow(VMState *L)
{
    L = aux_CheckArgs(L, 1, 8, 0, 0);
    ObjectId id;
    aux_CheckObjectId(&id, L, 1);
    const int32_t overlay = aux_OptInteger(L, 2, 0);
    // Arguments 3 to 8 in script order; coordinates left out count as 0.
    int32_t c[6];
    for (int i = 0; i < 6; ++i)
        c[i] = aux_OptInteger(L, 3 + i, 0);
    // The number of arguments, not their values, decides below between copying the whole overlap
    // and copying a rectangle.
    const int n = vm_GetTop(L);
    REQUIRE_ADVANCED();
    ConsoleWindowNode *source;
    if (int32_t err = con_FindWindow(&id, &source))
        return err;
    NcWindow *target = con_Current();
    // Copying a window onto itself is refused; the target is always the current window.
    if (source->window == target)
        return ERR_WRONGUSAGE;
    // Without coordinates the overlapping area is copied: overlay leaves out the blanks of the
    // source, overwrite copies them too. With coordinates copywin takes rows before columns, so
    // each pair of c is swapped, and the second target corner is inclusive. The arguments 0, 0, 5,
    // 2, 14, 4 copy from the source's top left corner to columns 5-14 and rows 2-4, that is 10 by
    // 3 characters.
    if (n <= 2) {
        if (overlay)
            nc_overlay(source->window, target);
        else
            nc_overwrite(source->window, target);
        return 0;
    }
    // source x, source y, target x, target y, target x2, target y2
    nc_copywin(source->window, target, c[1], c[0], c[3], c[2], c[5], c[4], overlay);
    return 0;
}

int RefreshConsole(VMState *L)
{
    L = aux_CheckArgs(L, 0, 0, 0, 0);
    REQUIRE_ADVANCED();
    // The drawing commands change the window in memory; this brings the changes to the terminal.
    nc_wrefresh(con_Current());
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Cursor and geometry

int SetConsoleCursor(VMState *L)
{
    L = aux_CheckArgs(L, 2, 2, 0, 0);
    const int32_t x = aux_CheckInteger(L, 1);
    const int32_t y = aux_CheckInteger(L, 2);
    REQUIRE_ADVANCED();
    // Row first for ncurses, both counted from 0. The answer is not passed on: a position outside
    // the window leaves the cursor where it was.
    nc_wmove(con_Current(), y, x);
    return 0;
}

int GetConsoleCursor(VMState *L)
{
    L = aux_CheckArgs(L, 0, 0, 0, 0);
    REQUIRE_ADVANCED();
    NcWindow *w = con_Current();
    // Pushed x before y, the order SetConsoleCursor takes them in.
    vm_PushNumber(L, nc_GetCurX(w));
    vm_PushNumber(L, nc_GetCurY(w));
    return 2;
}

int GetConsoleSize(VMState *L)
{
    L = aux_CheckArgs(L, 0, 0, 0, 0);
    REQUIRE_ADVANCED();
    NcWindow *w = con_Current();
    // The binding answers the last column and row, so 79 and 23 become a size of 80 by 24.
    vm_PushNumber(L, nc_GetMaxX(w) + 1);
    vm_PushNumber(L, nc_GetMaxY(w) + 1);
    return 2;
}

int GetConsoleOrigin(VMState *L)
{
    L = aux_CheckArgs(L, 0, 0, 0, 0);
    REQUIRE_ADVANCED();
    NcWindow *w = con_Current();
    // Position of the window's top left corner on the screen, also for a window placed relative to
    // a parent.
    vm_PushNumber(L, nc_GetBegX(w));
    vm_PushNumber(L, nc_GetBegY(w));
    return 2;
}

int ShowConsoleCursor(VMState *L)
{
    L = aux_CheckArgs(L, 0, 1, 0, 0);
    const int32_t normal = aux_OptInteger(L, 1, 1);
    REQUIRE_ADVANCED();
    // curs_set knows 0 for hidden, 1 for normal and 2 for very visible; HideConsoleCursor uses the
    // 0.
    nc_curs_set(normal ? 1 : 2);
    return 0;
}

int HideConsoleCursor(VMState *L)
{
    L = aux_CheckArgs(L, 0, 0, 0, 0);
    REQUIRE_ADVANCED();
    nc_curs_set(0);
    return 0;
}

int ScrollConsole(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    const int32_t lines = aux_CheckInteger(L, 1);
    REQUIRE_ADVANCED();
    // A positive number moves the text up, a negative one down. ncurses refuses unless scrolling
    // is allowed for the window, so without the "scroll" option of SetConsoleOptions this ends in
    // ERR_CONSOLE.
    return ncResult(nc_wscrl(con_Current(), lines));
}

// ---------------------------------------------------------------------------------------------
// Characters and text

int MakeConsoleChr(VMState *L)
{
    L = aux_CheckArgs(L, 1, 3, 0, 0);
    uint32_t ch = checkUnsigned(L, 1);
    const uint32_t style = optUnsigned(L, 2, 0);
    const int32_t pair = aux_OptInteger(L, 3, -1);
    REQUIRE_ADVANCED();
    // Colour mode is started only when a pair was asked for, so characters with styles alone also
    // work on terminals without colours.
    if (pair != -1) {
        if (int32_t err = con_StartColorMode())
            return err;
        if (pair < 0 || pair > kMaxCharPair)
            return ERR_WRONGUSAGE;
    }
    const int32_t signedCh = static_cast<int32_t>(ch);
    // 65009 (CONSOLECHR_HLINE), for example, becomes index 9 of the line-drawing values. These are
    // known only once advanced mode has started, which is one reason for the mode check above.
    if (signedCh >= CON_CHR_FIRST && signedCh < CON_CHR_FIRST + CON_CHR_COUNT)
        ch = con_LineChar(signedCh - CON_CHR_FIRST);
    // The character may already carry attributes or a pair from an earlier call. Styles are added
    // to them, but a pair has to replace the old one: merging pairs 1 and 2 by OR would give 3.
    // Pair 5 ends up as 0x500.
    uint32_t value = ch | con_StyleToAttrs(style);
    if (pair != -1)
        value = (value & ~kPairMask) | static_cast<uint32_t>(pair) << 8;
    pushUnsigned(L, value);
    return 1;
}

int DecomposeConsoleChr(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    const uint32_t value = checkUnsigned(L, 1);
    // Pure bit work on the value, hence no mode check. 0x541 yields character 65 and pair 5; the
    // style is translated from the bits above the pair.
    vm_PushNumber(L, value & 0xFF);
    pushUnsigned(L, con_AttrsToStyle(value & kAttrMask));
    vm_PushNumber(L, (value & kPairMask) >> 8);
    return 3;
}

int GetConsoleChr(VMState *L)
{
    L = aux_CheckArgs(L, 0, 0, 0, 0);
    REQUIRE_ADVANCED();
    // The character under the cursor with its attributes and pair, in the form DecomposeConsoleChr
    // takes apart.
    pushUnsigned(L, nc_winch(con_Current()));
    return 1;
}

int GetConsoleStr(VMState *L)
{
    L = aux_CheckArgs(L, 0, 0, 0, 0);
    REQUIRE_ADVANCED();
    constexpr int kMax = 1024;
    // One element more than is asked for, as winchnstr ends the row with a zero.
    uint32_t values[kMax + 1] = {};
    // Reads from the cursor to the right edge of the window, at most kMax characters, and leaves
    // the cursor in place.
    const int n = nc_winchnstr(con_Current(), values, kMax);
    if (n == NC_ERR)
        return ERR_CONSOLE;
    char bytes[kMax + 1];
    int len = 0;
    // Keeps the low byte of each cell and drops attributes and pair; a zero byte ends the text
    // early.
    while (len < n && len < kMax && (values[len] & 0xFF)) {
        bytes[len] = static_cast<char>(values[len] & 0xFF);
        ++len;
    }
    bytes[len] = 0;
    // Each cell holds one byte, taken as a Latin-1 character: 0xE9 becomes 0xC3 0xA9 for a script
    // in UTF-8 mode. If the conversion fails, the unconverted bytes are pushed below instead.
    if (chr_GetEncoding() == ENCODING_UTF8 && len) {
        if (char *converted = chr_Latin1ToUtf8Dup(bytes, uint32_t(len))) {
            vm_PushCString(L, converted);
            chr_FreeString(converted);
            return 1;
        }
    }
    vm_PushStringLen(L, bytes, size_t(len));
    return 1;
}

int InsertConsoleChr(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    const uint32_t value = checkUnsigned(L, 1);
    REQUIRE_ADVANCED();
    // The rest of the line moves right and its last character is lost; the cursor stays.
    return ncResult(nc_winsch(con_Current(), value));
}

int InsertConsoleStr(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    const char *text = aux_CheckString(L, 1, nullptr);
    REQUIRE_ADVANCED();
    // con_InsertText converts the text to what the terminal expects, which is why winsnstr or the
    // like is not called here directly.
    return ncResult(con_InsertText(con_Current(), text));
}

int DeleteConsoleChr(VMState *L)
{
    L = aux_CheckArgs(L, 0, 0, 0, 0);
    REQUIRE_ADVANCED();
    // The rest of the line closes up from the right.
    return ncResult(nc_wdelch(con_Current()));
}

int InsertConsoleLine(VMState *L)
{
    L = aux_CheckArgs(L, 0, 0, 0, 0);
    REQUIRE_ADVANCED();
    // One count, two commands: 1 inserts a blank line above the cursor's line and loses the bottom
    // one, while -1 in DeleteConsoleLine removes the cursor's line and moves the lower ones up.
    return ncResult(nc_winsdelln(con_Current(), 1));
}

int DeleteConsoleLine(VMState *L)
{
    L = aux_CheckArgs(L, 0, 0, 0, 0);
    REQUIRE_ADVANCED();
    return ncResult(nc_winsdelln(con_Current(), -1));
}

int EraseConsole(VMState *L)
{
    L = aux_CheckArgs(L, 0, 0, 0, 0);
    REQUIRE_ADVANCED();
    nc_werase(con_Current());
    return 0;
}

int ClearConsole(VMState *L)
{
    L = aux_CheckArgs(L, 0, 0, 0, 0);
    REQUIRE_ADVANCED();
    // Unlike the werase of EraseConsole, wclear also makes the next refresh repaint the screen
    // from scratch, which is slower but removes foreign output.
    nc_wclear(con_Current());
    return 0;
}

int SetConsoleBackground(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    const uint32_t value = checkUnsigned(L, 1);
    REQUIRE_ADVANCED();
    // wbkgd applies the new background to the whole window at once, not only to what is written
    // later.
    return ncResult(nc_wbkgd(con_Current(), value));
}

int GetConsoleBackground(VMState *L)
{
    L = aux_CheckArgs(L, 0, 0, 0, 0);
    REQUIRE_ADVANCED();
    pushUnsigned(L, nc_GetBkgd(con_Current()));
    return 1;
}

int DrawConsoleHLine(VMState *L)
{
    L = aux_CheckArgs(L, 0, 2, 0, 0);
    const uint32_t ch = optUnsigned(L, 1, 0);
    // A length of 0 that was passed must differ from no length at all, which means the full width
    // of the window.
    const bool hasLength = present(L, 2);
    const int32_t length = aux_OptInteger(L, 2, 0);
    REQUIRE_ADVANCED();
    NcWindow *w = con_Current();
    // Character 0 lets ncurses take its own horizontal line character. The line stops at the
    // window's edge, so the full width is also fine when the cursor is not in the first column.
    nc_whline(w, ch, hasLength ? length : nc_GetMaxX(w) + 1);
    return 0;
}

int DrawConsoleVLine(VMState *L)
{
    L = aux_CheckArgs(L, 0, 2, 0, 0);
    const uint32_t ch = optUnsigned(L, 1, 0);
    const bool hasLength = present(L, 2);
    const int32_t length = aux_OptInteger(L, 2, 0);
    REQUIRE_ADVANCED();
    NcWindow *w = con_Current();
    // As for the horizontal line, with the window's height as the default length.
    nc_wvline(w, ch, hasLength ? length : nc_GetMaxY(w) + 1);
    return 0;
}

int DrawConsoleBox(VMState *L)
{
    L = aux_CheckArgs(L, 0, 2, 0, 0);
    const uint32_t horizontal = optUnsigned(L, 1, 0);
    const uint32_t vertical = optUnsigned(L, 2, 0);
    REQUIRE_ADVANCED();
    // wborder wants left, right, top, bottom and then the four corners, so the vertical character
    // goes first although the script gives it second. The zeros select the default corners.
    nc_wborder(con_Current(), vertical, vertical, horizontal, horizontal, 0, 0, 0, 0);
    return 0;
}

int DrawConsoleBorder(VMState *L)
{
    L = aux_CheckArgs(L, 0, 8, 0, 0);
    // Already in wborder's order: left, right, top, bottom, then the corners top left, top right,
    // bottom left, bottom right. Missing ones stay 0, the default character.
    uint32_t v[8];
    for (int i = 0; i < 8; ++i)
        v[i] = optUnsigned(L, 1 + i, 0);
    REQUIRE_ADVANCED();
    nc_wborder(con_Current(), v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]);
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Styles and colours

int SetConsoleStyle(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    const uint32_t style = checkUnsigned(L, 1);
    REQUIRE_ADVANCED();
    NcWindow *w = con_Current();
    // CONSOLESTYLE_NORMAL (1) wins over all other bits: 129, normal plus bold, only clears. It
    // drops the colour pair too. Without it the styles are added to those already set.
    if (style & 1)
        nc_wattr_off(w, kAllAttributes);
    else
        nc_wattr_on(w, con_StyleToAttrs(style));
    return 0;
}

int ClearConsoleStyle(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    const uint32_t style = checkUnsigned(L, 1);
    REQUIRE_ADVANCED();
    // Takes away only the styles named; others and the colour pair stay.
    nc_wattr_off(con_Current(), con_StyleToAttrs(style));
    return 0;
}

int GetConsoleStyle(VMState *L)
{
    L = aux_CheckArgs(L, 0, 1, 0, 0);
    const int32_t fromChar = aux_OptInteger(L, 1, 0);
    REQUIRE_ADVANCED();
    NcWindow *w = con_Current();
    // Reads either the character under the cursor or the attributes new text will get. The pair
    // bits are still in both and are removed by kAttrMask in the next step.
    const uint32_t attrs = fromChar ? nc_winch(w) & ~0xFFu : nc_GetAttrs(w);
    pushUnsigned(L, con_AttrsToStyle(attrs & kAttrMask));
    return 1;
}

int StartConsoleColorMode(VMState *L)
{
    L = aux_CheckArgs(L, 0, 1, 0, 0);
    // Handed over before the mode check, so the choice is kept even when the command then fails,
    // and before the start of colour mode below.
    con_SetUseDefaultColors(aux_OptInteger(L, 1, 1) != 0);
    REQUIRE_ADVANCED();
    // A terminal without colours is reported as 0 instead of an error, so a script can use this
    // command to ask.
    vm_PushNumber(L, con_StartColorMode() == 0 ? 1 : 0);
    return 1;
}

// InitConsoleColor and SetConsoleColor: pair, [foreground], [background].
int32_t setColorPair(VMState *L, uint32_t select)
{
    const int32_t pair = aux_CheckInteger(L, 1);
    const bool hasForeground = present(L, 2);
    REQUIRE_ADVANCED();
    // Must come before the range check: the number of pairs is known only after colours have been
    // started.
    if (int32_t err = con_StartColorMode())
        return err;
    // A selected pair travels in bits 8-15 of the window's attributes.
    const int32_t highest = select ? kMaxCharPair : kMaxPair;
    // With 65536 pairs, InitConsoleColor takes pair 300 but SetConsoleColor refuses it, and 40000
    // is refused by both.
    if (pair < 0 || pair >= nc_ColorPairs() || pair > highest)
        return ERR_WRONGUSAGE;
    int32_t fg, bg;
    // Both colours are parsed even if they end up unused, so a bad one is reported before any pair
    // is changed.
    if (int32_t err = parseColor(L, 2, &fg))
        return err;
    if (int32_t err = parseColor(L, 3, &bg))
        return err;
    // Pair 0 is the terminal's own and is not redefined. Without a foreground the pair keeps its
    // colours, so SetConsoleColor with just a number selects a pair defined earlier; a background
    // left out becomes -1, the default.
    if (pair > 0 && hasForeground)
        nc_init_pair(static_cast<int16_t>(pair), static_cast<int16_t>(fg), static_cast<int16_t>(bg));
    if (select)
        nc_wattr_on(con_Current(), static_cast<uint32_t>(pair) << 8);
    return 0;
}

int InitConsoleColor(VMState *L)
{
    L = aux_CheckArgs(L, 1, 3, 0, 0);
    return setColorPair(L, 0);
}

int SetConsoleColor(VMState *L)
{
    L = aux_CheckArgs(L, 1, 3, 0, 0);
    return setColorPair(L, 1);
}

int GetConsoleColor(VMState *L)
{
    L = aux_CheckArgs(L, 0, 1, 0, 0);
    const int32_t fromChar = aux_OptInteger(L, 1, 0);
    REQUIRE_ADVANCED();
    // Pairs can be looked up only in colour mode, so it is started here if need be.
    if (int32_t err = con_StartColorMode())
        return err;
    NcWindow *w = con_Current();
    const uint32_t attrs = fromChar ? nc_winch(w) : nc_GetAttrs(w);
    const int16_t pair = static_cast<int16_t>((attrs & kPairMask) >> 8);
    // Preset to the default colour, which is what the script then sees if pair_content fills in
    // nothing.
    int16_t fg = -1, bg = -1;
    nc_pair_content(pair, &fg, &bg);
    vm_PushNumber(L, pair);
    pushColorRGB(L, fg);
    pushColorRGB(L, bg);
    return 3;
}

int FormatConsoleLine(VMState *L)
{
    L = aux_CheckArgs(L, 2, 5, 0, 0);
    const int32_t count = aux_CheckInteger(L, 1);
    const uint32_t style = checkUnsigned(L, 2);
    const int32_t pair = aux_OptInteger(L, 3, 0);
    REQUIRE_ADVANCED();
    int32_t fg, bg;
    if (int32_t err = parseColor(L, 4, &fg))
        return err;
    if (int32_t err = parseColor(L, 5, &bg))
        return err;
    // The pair reaches wchgat apart from the attributes, as a short.
    if (pair < 0 || pair > kMaxPair)
        return ERR_WRONGUSAGE;
    // Here a colour of -1 counts like a missing one. If both are -1 the pair is used as defined
    // before and colour mode is not started; otherwise the pair is redefined first, except pair 0.
    if (fg != -1 || bg != -1) {
        if (int32_t err = con_StartColorMode())
            return err;
        if (pair >= nc_ColorPairs())
            return ERR_WRONGUSAGE;
        if (pair > 0)
            nc_init_pair(static_cast<int16_t>(pair), static_cast<int16_t>(fg), static_cast<int16_t>(bg));
    }
    // Changes the look of count characters from the cursor on, or up to the end of the line for
    // -1, without touching the text or moving the cursor.
    return ncResult(nc_wchgat(con_Current(), count, con_StyleToAttrs(style), static_cast<int16_t>(pair)));
}

int AllocConsoleColor(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    const uint32_t rgb = checkUnsigned(L, 1);
    REQUIRE_ADVANCED();
    if (int32_t err = con_StartColorMode())
        return err;
    // Takes the lowest free pen: with 8 and 9 in use the script gets "pen10". The bound is tested
    // before the table is read, so the search never looks past entry 255.
    int32_t pen = kFirstAllocPen;
    while (pen < CON_PEN_COUNT && con_PenEntry(pen) != -1)
        ++pen;
    // Two limits apply, the size of the table and the terminal's colours: with 8 colours there is
    // no pen to allocate at all.
    if (pen >= CON_PEN_COUNT || pen >= nc_Colors())
        return ERR_PENRANGE;
    initPen(pen, rgb);
    pushPenName(L, pen);
    return 1;
}

int FreeConsoleColor(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    const char *name = aux_CheckString(L, 1, nullptr);
    REQUIRE_ADVANCED();
    // This handler does not go through con_Current, so it refreshes the cached colour count for
    // parsePenName itself; the two pen commands below do the same.
    nc_RefreshGlobals();
    int32_t pen;
    if (int32_t err = parsePenName(name, kFirstAllocPen, &pen))
        return err;
    // Only the table entry is released; the terminal keeps the colour until the pen is given a new
    // one.
    con_SetPenEntry(pen, -1);
    return 0;
}

int SetAllocConsoleColor(VMState *L)
{
    L = aux_CheckArgs(L, 2, 2, 0, 0);
    const char *name = aux_CheckString(L, 1, nullptr);
    const uint32_t rgb = checkUnsigned(L, 2);
    REQUIRE_ADVANCED();
    nc_RefreshGlobals();
    int32_t pen;
    if (int32_t err = parsePenName(name, kFirstAllocPen, &pen))
        return err;
    // The pen need not have been allocated before; setting it marks it as taken.
    return initPen(pen, rgb);
}

int GetAllocConsoleColor(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    const char *name = aux_CheckString(L, 1, nullptr);
    REQUIRE_ADVANCED();
    nc_RefreshGlobals();
    int32_t pen;
    // Lowest is 0 here, so the standard colours can be queried as well.
    if (int32_t err = parsePenName(name, 0, &pen))
        return err;
    // Asked from ncurses, not from the pen table. Its 0-1000 scale and the truncation can make the
    // result differ slightly from the RGB that was set.
    pushUnsigned(L, con_GetPenRGB(pen));
    return 1;
}

// ---------------------------------------------------------------------------------------------
// Input and terminal settings

int ReadConsoleKey(VMState *L)
{
    L = aux_CheckArgs(L, 0, 0, 0, 0);
    REQUIRE_ADVANCED();
    // Gives -1, CONSOLEKEY_NONE, when no key came in while waiting is switched off or limited.
    // Cursor and function keys arrive as single codes only with the "keypad" option; otherwise
    // their escape sequence comes in byte by byte.
    vm_PushNumber(L, con_ReadKey(con_Current()));
    return 1;
}

int GetConsoleControlChr(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    const int32_t kind = aux_CheckInteger(L, 1);
    REQUIRE_ADVANCED();
    nc_RefreshGlobals();
    switch (kind) {
    case 0:
        // The cast keeps a control character above 127 from turning negative where char is signed.
        vm_PushNumber(L, static_cast<unsigned char>(nc_killchar()));
        return 1;
    case 1:
        vm_PushNumber(L, static_cast<unsigned char>(nc_erasechar()));
        return 1;
    case 2:
        // A fixed value, not asked from the terminal like the two above.
        vm_PushNumber(L, 23);  // Ctrl-W
        return 1;
    default:
        return ERR_WRONGUSAGE;
    }
}

int SetConsoleOptions(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    aux_CheckTable(L, 1);
    // Read every key before the mode check; they apply in this order.
    enum { KEYPAD, SCROLL, CLEAR, LEAVE, IMMEDIATE, ECHO, DELAY, CBREAK, NEWLINE, HALFDELAY, COUNT };
    // Matched to the enum by position, so both lists must change together.
    static const char *const kKeys[COUNT] = {"keypad", "scroll", "clear",  "leave",   "immediate",
                                             "echo",   "delay",  "cbreak", "newline", "halfdelay"};
    // value and found are separate because 0 is a setting of its own: only keys present in the
    // table change anything.
    int32_t value[COUNT] = {};
    uint32_t found[COUNT] = {};
    for (int i = 0; i < COUNT; ++i)
        aux_GetIntegerField(L, 1, kKeys[i], &value[i], &found[i]);
    REQUIRE_ADVANCED();
    // The options that take w affect the current window only; echo, cbreak, newline and halfdelay
    // affect the whole terminal.
    NcWindow *w = con_Current();
    if (found[KEYPAD])
        nc_keypad(w, value[KEYPAD] != 0);
    if (found[SCROLL])
        nc_scrollok(w, value[SCROLL] != 0);
    if (found[CLEAR])
        nc_clearok(w, value[CLEAR] != 0);
    if (found[LEAVE])
        nc_leaveok(w, value[LEAVE] != 0);
    if (found[IMMEDIATE])
        nc_immedok(w, value[IMMEDIATE] != 0);
    if (found[ECHO])
        value[ECHO] ? nc_echo() : nc_noecho();
    // Inverted: "delay" 0 switches nodelay on, so that ReadConsoleKey returns at once when no key
    // is waiting.
    if (found[DELAY])
        nc_nodelay(w, value[DELAY] == 0);
    if (found[CBREAK])
        value[CBREAK] ? nc_cbreak() : nc_nocbreak();
    if (found[NEWLINE])
        value[NEWLINE] ? nc_nl() : nc_nonl();
    // Applied last so that it prevails over a "cbreak" in the same table. The value is in tenths
    // of a second, 1 to 255.
    if (found[HALFDELAY])
        nc_halfdelay(value[HALFDELAY]);
    return 0;
}

int BeepConsole(VMState *L)
{
    L = aux_CheckArgs(L, 0, 0, 0, 0);
    REQUIRE_ADVANCED();
    // Neither this command nor FlashConsole needs a window, so the refresh con_Current would do is
    // called directly.
    nc_RefreshGlobals();
    nc_beep();
    return 0;
}

int FlashConsole(VMState *L)
{
    L = aux_CheckArgs(L, 0, 0, 0, 0);
    REQUIRE_ADVANCED();
    nc_RefreshGlobals();
    nc_flash();
    return 0;
}

}  // namespace

// The handlers above are local to this unit and reach scripts only through their row here; the row
// of nulls ends the table.
CommandRow con_Commands[] = {
    {"ConsolePrint", ConsolePrint},
    {"ConsolePrintNR", ConsolePrintNR},
    {"ConsolePrintChr", ConsolePrintChr},
    {"ConsolePrompt", ConsolePrompt},
    {"ReadConsoleStr", ReadConsoleStr},
    {"HaveConsole", HaveConsole},
    {"OpenConsole", OpenConsole},
    {"CloseConsole", CloseConsole},
    {"SetConsoleTitle", SetConsoleTitle},
    {"EnableAdvancedConsole", EnableAdvancedConsole},
    {"DisableAdvancedConsole", DisableAdvancedConsole},
    {"CreateConsoleWindow", CreateConsoleWindow},
    {"FreeConsoleWindow", FreeConsoleWindow},
    {"SelectConsoleWindow", SelectConsoleWindow},
    {"GetConsoleWindow", GetConsoleWindow},
    {"MoveConsoleWindow", MoveConsoleWindow},
    {"TouchConsoleWindow", TouchConsoleWindow},
    {"CopyConsoleWindow", CopyConsoleWindow},
    {"RefreshConsole", RefreshConsole},
    {"SetConsoleCursor", SetConsoleCursor},
    {"GetConsoleCursor", GetConsoleCursor},
    {"GetConsoleSize", GetConsoleSize},
    {"GetConsoleOrigin", GetConsoleOrigin},
    {"ShowConsoleCursor", ShowConsoleCursor},
    {"HideConsoleCursor", HideConsoleCursor},
    {"ScrollConsole", ScrollConsole},
    {"MakeConsoleChr", MakeConsoleChr},
    {"DecomposeConsoleChr", DecomposeConsoleChr},
    {"GetConsoleChr", GetConsoleChr},
    {"GetConsoleStr", GetConsoleStr},
    {"InsertConsoleChr", InsertConsoleChr},
    {"InsertConsoleStr", InsertConsoleStr},
    {"DeleteConsoleChr", DeleteConsoleChr},
    {"InsertConsoleLine", InsertConsoleLine},
    {"DeleteConsoleLine", DeleteConsoleLine},
    {"EraseConsole", EraseConsole},
    {"ClearConsole", ClearConsole},
    {"SetConsoleBackground", SetConsoleBackground},
    {"GetConsoleBackground", GetConsoleBackground},
    {"DrawConsoleHLine", DrawConsoleHLine},
    {"DrawConsoleVLine", DrawConsoleVLine},
    {"DrawConsoleBox", DrawConsoleBox},
    {"DrawConsoleBorder", DrawConsoleBorder},
    {"SetConsoleStyle", SetConsoleStyle},
    {"ClearConsoleStyle", ClearConsoleStyle},
    {"GetConsoleStyle", GetConsoleStyle},
    {"StartConsoleColorMode", StartConsoleColorMode},
    {"InitConsoleColor", InitConsoleColor},
    {"SetConsoleColor", SetConsoleColor},
    {"GetConsoleColor", GetConsoleColor},
    {"FormatConsoleLine", FormatConsoleLine},
    {"AllocConsoleColor", AllocConsoleColor},
    {"FreeConsoleColor", FreeConsoleColor},
    {"SetAllocConsoleColor", SetAllocConsoleColor},
    {"GetAllocConsoleColor", GetAllocConsoleColor},
    {"ReadConsoleKey", ReadConsoleKey},
    {"GetConsoleControlChr", GetConsoleControlChr},
    {"SetConsoleOptions", SetConsoleOptions},
    {"BeepConsole", BeepConsole},
    {"FlashConsole", FlashConsole},
    {nullptr, nullptr},
};

// Hands out the static table; the caller must not change or free it.
const ConstantRow *con_GetConstants()
{
    return kConstants;
}

// The engine starts first, so after an error no command is registered. The same table is then used
// to register the commands and the library's name, and the latter's answer is the result.
int32_t con_Init(VMState *L)
{
    if (int32_t err = con_StartLibrary())
        return err;
    aux_RegisterCommands(L, nullptr, con_Commands, 0);
    return plr_RegisterLibraryName(con_Commands, "console");
}

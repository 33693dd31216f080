// The console engine: mode switches, printing and reading in both modes, console windows and
// the colour state of advanced mode.
#include "display/console/con_console.h"

#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/player/base_lib.h"
#include "core/os/os.h"
#include "core/util/util.h"
#include "display/console/nc_binding.h"
#include "vm/chr.h"
#include "vm/err/err.h"
#include "vm/err/err_codes.h"
#include "vm/vm.h"

namespace {

// The ACS letters of CONSOLECHR_BLOCK ... CONSOLECHR_VLINE, in constant order.
constexpr char kAcsLetters[CON_CHR_COUNT + 1] = "0hv~a.f`zqi,ymjt|{gn+uoprs}w-lkx";

struct StyleRow {
    uint32_t style;
    uint32_t attr;
};
// CONSOLESTYLE_NORMAL maps to A_NORMAL (0) and is never given back; ITALIC has no attribute.
constexpr StyleRow kStyles[] = {
    {2, 0x10000},    // STANDOUT
    {4, 0x20000},    // UNDERLINED
    {16, 0x40000},   // REVERSE
    {32, 0x80000},   // BLINK
    {64, 0x100000},  // DIM
    {128, 0x200000}, // BOLD
    {256, 0x1000000},// PROTECT
    {512, 0x800000}, // INVISIBLE
    {1024, 0x400000},// ALTCHARSET
};

struct ConsoleState {
    uint32_t advanced = 0;
    // Borrowed: either stdscr or the window of a node in windows. freeNode moves it to stdscr when
    // that window goes.
    NcWindow *current = nullptr;
    ObjectNode *windows = nullptr;  // the list of object type 64
    uint32_t colorStarted = 0;
    uint32_t useDefaultColors = 1;
    // Has no initial values here: con_StartLibrary fills it with -1, which con_PenEntry also gives
    // for a pen out of range.
    int64_t pens[CON_PEN_COUNT];
    uint32_t lineChars[CON_CHR_COUNT] = {};
    bool exitHook = false;
};
ConsoleState con;

// A run that ends without shutdown (exit from deep inside) must not leave the terminal in
// ncurses' mode.
void endAtExit()
{
    if (con.advanced && nc_IsUsable()) {
        nc_endwin();
        con.advanced = 0;
    }
}

bool utf8Mode()
{
    return chr_GetEncoding() == ENCODING_UTF8;
}

// Plain output writes the bytes as they are, never as a format (text may hold "%" and zero
// bytes); 8-bit text goes out as UTF-8, like every other console output of the player.
void plainWrite(const char *text, size_t len)
{
    if (len == 0)
        return;
    char *converted = nullptr;
    if (!utf8Mode() && (converted = chr_Latin1ToUtf8Dup(text, uint32_t(len)))) {
        size_t n = len;
        // strlen would stop at a zero byte in the text, so the converted length is counted: each
        // byte from 0x80 up takes two in UTF-8. The four bytes 63 61 66 E9 become five.
        for (size_t i = 0; i < len; i++)
            n += static_cast<unsigned char>(text[i]) >= 0x80;
        std::fwrite(converted, 1, n, stdout);
        chr_FreeString(converted);
        return;
    }
    std::fwrite(text, 1, len, stdout);
}

// The script's text as the window gets it: UTF-8, converted from ISO-8859-1 when the script
// runs in 8-bit mode (unconverted when that fails).
template <typename Put>
int withTerminalText(const char *text, Put put)
{
    if (!utf8Mode()) {
        if (char *converted = chr_Latin1ToUtf8Dup(text, 0)) {
            // put must be done with the text when it returns, because the copy is freed right
            // after.
            int r = put(converted);
            chr_FreeString(converted);
            return r;
        }
    }
    return put(text);
}

// Releases the node but does not unlink it; both callers call unlinkNode first, or the list would
// keep a dangling entry.
void freeNode(VMState *L, ConsoleWindowNode *node)
{
    obj_FreeDataList(L, node->node.data);
    if (node->window)
        nc_delwin(node->window);
    if (con.current == node->window)
        con.current = nc_Stdscr();
    os_Free(node);
}

void unlinkNode(ObjectNode *node)
{
    // p points at the link that leads to the node, so the head and later nodes are removed the
    // same way; a node not in the list changes nothing.
    for (ObjectNode **p = &con.windows; *p; p = &(*p)->next) {
        if (*p == node) {
            *p = node->next;
            return;
        }
    }
}

}  // namespace

ConTimerSignalsHeld::ConTimerSignalsHeld()
{
    sigset_t set;
    sigemptyset(&set);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig)
        sigaddset(&set, sig);
    // Only the calling thread's mask changes. Keeping the earlier mask lets holders nest: an inner
    // one restores the blocked state, the outermost the original.
    pthread_sigmask(SIG_BLOCK, &set, &previous);
}

ConTimerSignalsHeld::~ConTimerSignalsHeld()
{
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

int con_ReadInputByte(FILE *in)
{
    for (;;) {
        int c = std::getc(in);
        // Data, a true end of file and real errors go back to the caller. Only a read broken off
        // by a signal is retried, after clearing the error flag so that the next failure is judged
        // afresh.
        if (c != EOF || !std::ferror(in) || errno != EINTR)
            return c;
        std::clearerr(in);
    }
}

// ---- library start and end ----

int con_ReadKey(NcWindow *w)
{
    ConTimerSignalsHeld held;
    return nc_wgetch(w);
}

int32_t con_StartLibrary()
{
    static constexpr BaseConsoleHooks kDebugConsole = {con_PrintArgs, con_ReadLine};
    base_SetConsoleHooks(&kDebugConsole);
    nc_LoadLibrary();
    con.windows = nullptr;
    for (int64_t &pen : con.pens)
        pen = -1;
    return obj_RegisterType(OBJ_CONSOLEWINDOW, "Console windows", &con.windows, nullptr, nullptr, nullptr);
}

void con_Shutdown(VMState *L)
{
    // The hooks go first so that base library output no longer enters here, and the windows are
    // freed while the ncurses functions are still loaded.
    base_SetConsoleHooks(nullptr);
    con_EndAdvanced(L);
    nc_UnloadLibrary();
    con.current = nullptr;
}

// ---- modes ----

int32_t con_EnableAdvanced()
{
    if (con.advanced)
        return 0;
    if (!nc_IsUsable()) {
        err_SetStringArg("libncurses.so");
        return ERR_OPENLIB;
    }
    // An unknown terminal type would end the player inside initscr.
    if (!nc_CheckTerminal())
        return ERR_CONSOLE;
    // Pending stdio output has to reach the terminal before ncurses takes the screen over.
    std::fflush(stdout);
    nc_initscr();
    nc_PassEightBitText();
    nc_RefreshGlobals();
    // ncurses fills its ACS table during initscr, so the letters can be looked up only now.
    for (int i = 0; i < CON_CHR_COUNT; ++i)
        con.lineChars[i] = nc_AcsValue(static_cast<uint8_t>(kAcsLetters[i]));
    con.advanced = 1;
    con.current = nc_Stdscr();
    if (!con.exitHook) {
        con.exitHook = true;
        std::atexit(endAtExit);
    }
    return 0;
}

void con_EndAdvanced(VMState *L)
{
    if (!con.advanced)
        return;
    nc_RefreshGlobals();
    // Children were made after their parents, so freeing from the tail frees them first.
    while (con.windows) {
        ObjectNode *last = con.windows;
        while (last->next)
            last = last->next;
        unlinkNode(last);
        freeNode(L, reinterpret_cast<ConsoleWindowNode *>(last));
    }
    nc_endwin();
    // Keeps endAtExit from calling nc_endwin a second time.
    con.advanced = 0;
}

uint32_t con_IsAdvanced()
{
    return con.advanced;
}

NcWindow *con_Current()
{
    nc_RefreshGlobals();
    return con.current;
}

void con_SelectStdscr()
{
    nc_RefreshGlobals();
    con.current = nc_Stdscr();
}

void con_SelectWindow(ConsoleWindowNode *node)
{
    con.current = node->window;
}

// stdscr has no node, so null comes back while it is current.
ConsoleWindowNode *con_CurrentNode()
{
    for (ObjectNode *n = con.windows; n; n = n->next) {
        auto *w = reinterpret_cast<ConsoleWindowNode *>(n);
        if (w->window == con.current)
            return w;
    }
    return nullptr;
}

ConsoleWindowNode *con_WindowList()
{
    return reinterpret_cast<ConsoleWindowNode *>(con.windows);
}

// ---- printing and reading ----

void con_WriteText(NcWindow *w, const char *text)
{
    withTerminalText(text, [w](const char *t) { return nc_waddnstr(w, t, -1); });
}

int con_InsertText(NcWindow *w, const char *text)
{
    return withTerminalText(text, [w](const char *t) { return nc_winsnstr(w, t, -1); });
}

int32_t con_PrintArgs(VMState *L, uint32_t newline, uint32_t advanced)
{
    (void)advanced;
    // Everything above top is scratch space: the convert function and each piece are pushed there,
    // and vm_SetTop drops the rest at the end, leaving the arguments as they came.
    const int top = vm_GetTop(L);
    std::string text;
    vm_PushCString(L, "tostring");
    vm_GetTable(L, VM_GLOBALSINDEX);
    const int convert = vm_GetTop(L);
    for (int i = 1; i <= top; i++) {
        // The global is looked up anew at each print, so a script's own tostring is used.
        if (vm_Type(L, convert) == VT_FUNCTION) {
            vm_PushValue(L, convert);
            vm_PushValue(L, i);
            vm_Call(L, 1, 1);
        } else {
            // Without the global the base library's own conversion stands in.
            base_PushValueText(L, i);
        }
        // The length is taken from the VM, so zero bytes inside a piece are kept; a piece with no
        // string form adds nothing.
        if (const char *piece = vm_ToString(L, -1))
            text.append(piece, vm_StringLength(L, -1));
        vm_Pop(L, 1);
        if (i < top)
            text.push_back(' ');
    }
    vm_SetTop(L, top);
    if (newline)
        text.push_back('\n');
    if (con.advanced) {
        con_WriteText(con_Current(), text.c_str());
        return 0;
    }
    plainWrite(text.data(), text.size());
    // Whoever watches the console sees each line as it is printed, not when the buffer fills.
    std::fflush(stdout);
    return 0;
}

int32_t con_ReadLine(VMState *L, const char *prompt, uint32_t advanced)
{
    (void)advanced;
    // nc_wgetnstr may store CON_LINE_MAX characters and then the zero.
    char *buffer = static_cast<char *>(os_Alloc(CON_LINE_MAX + 1, 1));
    if (!buffer)
        return ERR_MEM;
    size_t len = 0;
    if (con.advanced) {
        NcWindow *w = con_Current();
        if (prompt && *prompt) {
            con_WriteText(w, prompt);
            nc_wrefresh(w);
        }
        ConTimerSignalsHeld held;
        if (nc_wgetnstr(w, buffer, int(CON_LINE_MAX)) == NC_ERR)
            buffer[0] = 0;
        len = std::strlen(buffer);
    } else {
        if (prompt && *prompt)
            plainWrite(prompt, std::strlen(prompt));
        std::fflush(stdout);
        // The earlier raw setting is kept and put back once the line is in, on end of file too.
        uint32_t previous = os_SetConsoleRawMode(0);
        // fgets would lose what follows a zero byte; the line is read by bytes instead, at most
        // what fgets would have read.
        ConTimerSignalsHeld held;
        int c;
        // The limit is tested before a byte is taken, so an overlong line leaves its rest in stdin
        // for the next read.
        while (len < CON_LINE_MAX - 1 && (c = con_ReadInputByte(stdin)) != EOF) {
            buffer[len++] = char(c);
            if (c == '\n')
                break;
        }
        buffer[len] = 0;
        os_SetConsoleRawMode(previous);
    }
    if (!utf8Mode() && len) {
        char *converted = chr_Utf8ToLatin1Dup(buffer, uint32_t(len));
        os_Free(buffer);
        if (!converted)
            return ERR_TEXTCONVERT;
        buffer = converted;
        len = std::strlen(buffer);
    }
    // Strips any run of line ends: ab followed by CR LF shrinks from 4 to 2. End of file with
    // nothing read gives an empty string.
    while (len && (buffer[len - 1] == '\n' || buffer[len - 1] == '\r'))
        --len;
    vm_PushStringLen(L, buffer, len);
    os_Free(buffer);
    return 1;
}

// ---- windows ----

int32_t con_FindWindow(const ObjectId *id, ConsoleWindowNode **out)
{
    for (ObjectNode *n = con.windows; n; n = n->next) {
        if (obj_NodeMatches(n, id)) {
            *out = reinterpret_cast<ConsoleWindowNode *>(n);
            return 0;
        }
    }
    // Only a numeric id has a number to report, so a lookup by handle gets its own code.
    if (id->handle)
        return ERR_FINDARRAY;
    err_SetNumberArg(id->id);
    return ERR_FINDCONWIN;
}

int32_t con_FreeWindow(VMState *L, const ObjectId *id)
{
    ConsoleWindowNode *node;
    if (int32_t err = con_FindWindow(id, &node))
        return err;
    // ncurses subwindows share their parent's character memory, so a window that still has
    // children is refused.
    for (ObjectNode *n = con.windows; n; n = n->next) {
        auto *other = reinterpret_cast<ConsoleWindowNode *>(n);
        if (other != node && other->parent && other->parent == node->window)
            return ERR_FREEPARENT;
    }
    unlinkNode(&node->node);
    nc_RefreshGlobals();
    freeNode(L, node);
    return 0;
}

int32_t con_CreateWindow(VMState *L, uint32_t automatic, int32_t id, int32_t width, int32_t height, int32_t x,
                         int32_t y, NcWindow *parent, uint32_t relative, ConsoleWindowNode **created)
{
    if (!automatic) {
        const ObjectId numeric{id, nullptr};
        ConsoleWindowNode *old;
        // A numeric id is unique in the list: an existing window with it is freed first, and one
        // that has children stops the creation.
        if (con_FindWindow(&numeric, &old) == 0) {
            // A window made on the very window it replaces would have a freed parent.
            if (parent && parent == old->window)
                return ERR_FREEPARENT;
            if (int32_t err = con_FreeWindow(L, &numeric))
                return err;
        }
    }
    NcWindow *w;
    // derwin counts x and y from the parent's corner, subwin from the screen's.
    if (parent)
        w = relative ? nc_derwin(parent, height, width, y, x) : nc_subwin(parent, height, width, y, x);
    else
        w = nc_newwin(height, width, y, x);
    if (!w)
        return ERR_CONWIN;
    auto *node = static_cast<ConsoleWindowNode *>(os_Alloc(sizeof(ConsoleWindowNode), 1));
    if (!node) {
        nc_delwin(w);
        return ERR_MEM;
    }
    node->node.type = OBJ_CONSOLEWINDOW;
    node->node.id = automatic ? 0 : id;
    // An automatic window is identified by its node's address, with id left at 0.
    node->node.handle = automatic ? node : nullptr;
    node->window = w;
    node->parent = parent;
    // Appending keeps creation order, on which con_EndAdvanced relies to free children before
    // parents.
    ObjectNode **tail = &con.windows;
    while (*tail)
        tail = &(*tail)->next;
    *tail = &node->node;
    *created = node;
    return 0;
}

// ---- characters and styles ----

uint32_t con_StyleToAttrs(uint32_t style)
{
    uint32_t attrs = 0;
    // Bits without a row are dropped. Style 132 is 4 and 128, which gives 0x20000 | 0x200000 =
    // 0x220000.
    for (const StyleRow &row : kStyles)
        if (style & row.style)
            attrs |= row.attr;
    return attrs;
}

uint32_t con_AttrsToStyle(uint32_t attrs)
{
    uint32_t style = 0;
    for (const StyleRow &row : kStyles)
        if (attrs & row.attr)
            style |= row.style;
    return style;
}

uint32_t con_LineChar(int32_t index)
{
    return index >= 0 && index < CON_CHR_COUNT ? con.lineChars[index] : 0;
}

// ---- colours ----

int32_t con_StartColorMode()
{
    if (con.colorStarted)
        return 0;
    if (!nc_has_colors())
        return ERR_COLORTERMINAL;
    if (con.useDefaultColors)
        nc_use_default_colors();
    nc_start_color();
    nc_RefreshGlobals();
    con.colorStarted = 1;
    return 0;
}

void con_SetUseDefaultColors(uint32_t on)
{
    con.useDefaultColors = on;
}

uint32_t con_ColorModeStarted()
{
    return con.colorStarted;
}

int16_t con_ComponentToCurses(uint32_t component)
{
    // Scales 0-255 to the 0-1000 of curses and truncates: 128 gives 128000 / 255 = 501.
    return static_cast<int16_t>((component & 0xFF) * 1000 / 255);
}

uint32_t con_ComponentFromCurses(int16_t value)
{
    // The inverse factor, 255 / 1000. Truncation makes 501 come back as 127; negative values give
    // 0 and large ones are held at 255.
    double v = value * 0.255;
    if (v <= 0)
        return 0;
    return v >= 255 ? 255 : static_cast<uint32_t>(v);
}

uint32_t con_GetPenRGB(int32_t pen)
{
    int16_t r = 0, g = 0, b = 0;
    nc_color_content(static_cast<int16_t>(pen), &r, &g, &b);
    // Each component is at most 255, so the shifted parts cannot overlap.
    return con_ComponentFromCurses(r) << 16 | con_ComponentFromCurses(g) << 8 | con_ComponentFromCurses(b);
}

int64_t con_PenEntry(int32_t pen)
{
    return pen >= 0 && pen < CON_PEN_COUNT ? con.pens[pen] : -1;
}

void con_SetPenEntry(int32_t pen, int64_t rgb)
{
    // A pen out of range is ignored without a report, matching the -1 that con_PenEntry gives for
    // it.
    if (pen >= 0 && pen < CON_PEN_COUNT)
        con.pens[pen] = rgb;
}

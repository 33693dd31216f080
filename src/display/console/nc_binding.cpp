// The ncurses binding: dlopen, symbol resolution, forwarding and the cached variables.
#include "display/console/nc_binding.h"

#include <dlfcn.h>
#include <link.h>

#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

// The names are tried in this order. On Debian "libncurses.so" is a linker script that the
// dynamic loader cannot open, so the search usually ends at ".so.6".
const char *const kDefaultNames[] = {"libncurses.so", "libncurses.so.5", "libncurses.so.6", nullptr};

// The functions the console library uses, in the order they are resolved.
enum Fn {
    F_waddch, F_keypad, F_killchar, F_leaveok, F_initscr, F_init_color, F_init_pair, F_erasechar,
    F_has_colors, F_start_color, F_use_default_colors, F_curs_set, F_overlay, F_overwrite, F_nocbreak,
    F_nodelay, F_noecho, F_nonl, F_mvwin, F_copywin, F_delwin, F_derwin, F_subwin, F_newwin, F_cbreak,
    F_echo, F_nl, F_halfdelay, F_immedok, F_clearok, F_scrollok, F_wtouchln, F_wvline, F_whline, F_winch,
    F_winchnstr, F_beep, F_flash, F_endwin, F_waddnstr, F_wgetnstr, F_wrefresh, F_wborder, F_wattr_on,
    F_wattr_off, F_wbkgd, F_wchgat, F_wmove, F_wdelch, F_werase, F_wclear, F_wgetch, F_winsch, F_winsnstr,
    F_winsdelln, F_wscrl, F_color_content, F_pair_content,
    F_COUNT
};

const char *const kFnNames[F_COUNT] = {
    "waddch", "keypad", "killchar", "leaveok", "initscr", "init_color", "init_pair", "erasechar",
    "has_colors", "start_color", "use_default_colors", "curs_set", "overlay", "overwrite", "nocbreak",
    "nodelay", "noecho", "nonl", "mvwin", "copywin", "delwin", "derwin", "subwin", "newwin", "cbreak",
    "echo", "nl", "halfdelay", "immedok", "clearok", "scrollok", "wtouchln", "wvline", "whline", "winch",
    "winchnstr", "beep", "flash", "endwin", "waddnstr", "wgetnstr", "wrefresh", "wborder", "wattr_on",
    "wattr_off", "wbkgd", "wchgat", "wmove", "wdelch", "werase", "wclear", "wgetch", "winsch", "winsnstr",
    "winsdelln", "wscrl", "color_content", "pair_content",
};
static_assert(sizeof kFnNames / sizeof kFnNames[0] == 58);

// Accessors that every ncurses since 5.7 exports. They are not required: without them the
// window record is read the way the library's own macros read it.
enum Opt {
    O_getcurx, O_getcury, O_getmaxx, O_getmaxy, O_getbegx, O_getbegy, O_getbkgd, O_wattr_get, O_use_legacy_coding,
    O_setupterm, O_set_curterm, O_del_curterm,
    O_COUNT
};
const char *const kOptNames[O_COUNT] = {
    "getcurx", "getcury",           "getmaxx",   "getmaxy",     "getbegx",    "getbegy",
    "getbkgd", "wattr_get",         "use_legacy_coding",        "setupterm",  "set_curterm", "del_curterm"};

struct Binding {
    uint32_t pending = 0;  // nc_LoadLibrary asked, the first call that needs the library opens it
    void *handle = nullptr;
    uint32_t started = 0;  // initscr ran
    uint32_t probed = 0;   // the terminal database was asked
    uint32_t usable = 0;
    uint32_t wide = 0;  // chtype is 64 bits
    void *fn[F_COUNT] = {};
    void *opt[O_COUNT] = {};
    NcWindow **stdscrAddr = nullptr;
    int *colorsAddr = nullptr;
    int *pairsAddr = nullptr;
    void *acsAddr = nullptr;
    // The cached values.
    NcWindow *stdscr = nullptr;
    int32_t colors = 0;
    int32_t pairs = 0;
    void *acs = nullptr;
};
Binding nc;
const char *const *g_names = nullptr;

// The chtype of the ABI 5 library is an unsigned long; ABI 6 made it 32 bits. The soname of the
// file that really loaded tells them apart (a plain "libncurses.so" may be a link to either).
uint32_t isAbi5(void *handle)
{
    struct link_map *map = nullptr;
    if (dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || !map || !map->l_name)
        return 0;
    char resolved[PATH_MAX];
    const char *path = realpath(map->l_name, resolved) ? resolved : map->l_name;
    const char *base = std::strrchr(path, '/');
    base = base ? base + 1 : path;
    const char *so = std::strstr(base, ".so.");
    return so && so[4] == '5' && (so[5] == 0 || so[5] == '.') ? 1 : 0;
}

// Calls through a resolved address with the chtype width of the loaded library.
template <typename R, typename... A>
R call(Fn f, A... args)
{
    return reinterpret_cast<R (*)(A...)>(nc.fn[f])(args...);
}

using Chtype64 = unsigned long long;

}  // namespace

void nc_SetLibraryNames(const char *const *names)
{
    g_names = names;
}

namespace {

void openLibrary()
{
    for (const char *const *name = g_names ? g_names : kDefaultNames; *name && !nc.handle; ++name)
        nc.handle = dlopen(*name, RTLD_LAZY);
    if (!nc.handle)
        return;
    nc.usable = 1;
    // A missing function makes the binding unusable; resolution goes on so that every pointer
    // is known.
    for (int i = 0; i < F_COUNT; ++i) {
        nc.fn[i] = dlsym(nc.handle, kFnNames[i]);
        if (!nc.fn[i])
            nc.usable = 0;
    }
    for (int i = 0; i < O_COUNT; ++i)
        nc.opt[i] = dlsym(nc.handle, kOptNames[i]);
    // stdscr and acs_map live in libtinfo; dlsym on the handle searches its dependencies too.
    nc.stdscrAddr = static_cast<NcWindow **>(dlsym(nc.handle, "stdscr"));
    nc.colorsAddr = static_cast<int *>(dlsym(nc.handle, "COLORS"));
    nc.pairsAddr = static_cast<int *>(dlsym(nc.handle, "COLOR_PAIRS"));
    nc.acsAddr = dlsym(nc.handle, "acs_map");
    if (!nc.stdscrAddr || !nc.colorsAddr || !nc.pairsAddr || !nc.acsAddr)
        nc.usable = 0;
    nc.wide = sizeof(unsigned long) == 8 && isAbi5(nc.handle) ? 1 : 0;
    nc_RefreshGlobals();
}

// Every entry that answers from the binding's state comes here first; the forwarders are only
// called once nc_IsUsable() said yes.
void ensureLoaded()
{
    if (!nc.pending)
        return;
    nc.pending = 0;
    openLibrary();
}

}  // namespace

int32_t nc_LoadLibrary()
{
    nc_UnloadLibrary();
    // Most runs never enter the advanced console: the search for the library (several names, a
    // linker script among them) waits until a call needs it.
    nc.pending = 1;
    return 0;
}

void nc_UnloadLibrary()
{
    // Once initscr ran, ncurses keeps its screen record and its handlers of SIGINT, SIGTERM,
    // SIGTSTP and SIGWINCH, even after endwin; unmapping the library would leave those handlers
    // pointing at nothing (and its records unreachable). It stays loaded then, and only the
    // binding forgets it. The same holds once the terminal database was asked.
    if (nc.handle && !nc.started && !nc.probed)
        dlclose(nc.handle);
    nc = Binding{};
}

uint32_t nc_IsUsable()
{
    ensureLoaded();
    return nc.usable;
}

uint32_t nc_CharWidth()
{
    ensureLoaded();
    return nc.handle ? (nc.wide ? 8 : 4) : 0;
}

void nc_RefreshGlobals()
{
    ensureLoaded();
    if (nc.stdscrAddr)
        nc.stdscr = *nc.stdscrAddr;
    if (nc.colorsAddr)
        nc.colors = *nc.colorsAddr;
    if (nc.pairsAddr)
        nc.pairs = *nc.pairsAddr;
    if (nc.acsAddr)
        nc.acs = nc.acsAddr;
}

NcWindow *nc_Stdscr()
{
    ensureLoaded();
    return nc.stdscr;
}

int32_t nc_Colors()
{
    ensureLoaded();
    return nc.colors;
}

int32_t nc_ColorPairs()
{
    ensureLoaded();
    return nc.pairs;
}

uint32_t nc_AcsValue(uint8_t letter)
{
    ensureLoaded();
    if (!nc.acs || letter >= 128)
        return 0;
    if (nc.wide)
        return static_cast<uint32_t>(static_cast<const Chtype64 *>(nc.acs)[letter]);
    return static_cast<const uint32_t *>(nc.acs)[letter];
}

// ---- window records ----

namespace {

// The head of ncurses' window record, which its macros read: cursor, largest row and column and
// origin as shorts, then the flags, the attributes and the background (attr_t and chtype of the
// library's width).
template <typename C>
struct WindowHead {
    short cury, curx;
    short maxy, maxx;
    short begy, begx;
    short flags;
    C attrs;
    C bkgd;
};

int32_t headField(NcWindow *w, int which)
{
    if (!w)
        return -1;
    const auto *h = reinterpret_cast<const WindowHead<uint32_t> *>(w);
    const short fields[6] = {h->cury, h->curx, h->maxy, h->maxx, h->begy, h->begx};
    return fields[which];
}

// adjust: what the accessor adds to the record's field (getmaxx answers the width, one more than
// the largest column the record keeps).
int32_t optInt(Opt o, NcWindow *w, int which, int adjust = 0)
{
    if (nc.opt[o])
        return reinterpret_cast<int (*)(NcWindow *)>(nc.opt[o])(w) - adjust;
    return headField(w, which);
}

}  // namespace

int32_t nc_GetCurY(NcWindow *w) { return optInt(O_getcury, w, 0); }
int32_t nc_GetCurX(NcWindow *w) { return optInt(O_getcurx, w, 1); }
int32_t nc_GetMaxY(NcWindow *w) { return optInt(O_getmaxy, w, 2, 1); }
int32_t nc_GetMaxX(NcWindow *w) { return optInt(O_getmaxx, w, 3, 1); }
int32_t nc_GetBegY(NcWindow *w) { return optInt(O_getbegy, w, 4); }
int32_t nc_GetBegX(NcWindow *w) { return optInt(O_getbegx, w, 5); }

uint32_t nc_GetBkgd(NcWindow *w)
{
    if (!w)
        return 0;
    if (nc.opt[O_getbkgd]) {
        if (nc.wide)
            return static_cast<uint32_t>(reinterpret_cast<Chtype64 (*)(NcWindow *)>(nc.opt[O_getbkgd])(w));
        return reinterpret_cast<uint32_t (*)(NcWindow *)>(nc.opt[O_getbkgd])(w);
    }
    if (nc.wide)
        return static_cast<uint32_t>(reinterpret_cast<const WindowHead<Chtype64> *>(w)->bkgd);
    return reinterpret_cast<const WindowHead<uint32_t> *>(w)->bkgd;
}

uint32_t nc_GetAttrs(NcWindow *w)
{
    if (!w)
        return 0;
    if (nc.opt[O_wattr_get]) {
        short pair = 0;
        if (nc.wide) {
            Chtype64 attrs = 0;
            reinterpret_cast<int (*)(NcWindow *, Chtype64 *, short *, void *)>(nc.opt[O_wattr_get])(w, &attrs, &pair,
                                                                                                  nullptr);
            return static_cast<uint32_t>(attrs);
        }
        uint32_t attrs = 0;
        reinterpret_cast<int (*)(NcWindow *, uint32_t *, short *, void *)>(nc.opt[O_wattr_get])(w, &attrs, &pair,
                                                                                              nullptr);
        return attrs;
    }
    if (nc.wide)
        return static_cast<uint32_t>(reinterpret_cast<const WindowHead<Chtype64> *>(w)->attrs);
    return reinterpret_cast<const WindowHead<uint32_t> *>(w)->attrs;
}

uint32_t nc_CheckTerminal()
{
    ensureLoaded();
    // Once initscr ran, a later call only hands back the screen it made.
    if (nc.started || !nc.opt[O_setupterm] || !nc.opt[O_set_curterm] || !nc.opt[O_del_curterm])
        return 1;
    // The library keeps state from here on; it stays loaded (nc_UnloadLibrary).
    nc.probed = 1;
    auto setCurterm = reinterpret_cast<void *(*)(void *)>(nc.opt[O_set_curterm]);
    void *saved = setCurterm(nullptr);
    int err = 0;
    const int r = reinterpret_cast<int (*)(const char *, int, int *)>(nc.opt[O_setupterm])(nullptr, 1, &err);
    void *probe = setCurterm(saved);
    if (probe)
        reinterpret_cast<int (*)(void *)>(nc.opt[O_del_curterm])(probe);
    return r == 0 ? 1 : 0;
}

void nc_PassEightBitText()
{
    ensureLoaded();
    if (nc.opt[O_use_legacy_coding])
        reinterpret_cast<int (*)(int)>(nc.opt[O_use_legacy_coding])(2);
}

// ---- forwarding ----

// Functions that take or give a chtype choose the width of the loaded library.
int nc_waddch(NcWindow *w, uint32_t ch)
{
    return nc.wide ? call<int>(F_waddch, w, Chtype64(ch)) : call<int>(F_waddch, w, ch);
}
int nc_keypad(NcWindow *w, bool on) { return call<int>(F_keypad, w, on); }
char nc_killchar() { return call<char>(F_killchar); }
int nc_leaveok(NcWindow *w, bool on) { return call<int>(F_leaveok, w, on); }
NcWindow *nc_initscr()
{
    nc.started = 1;
    return call<NcWindow *>(F_initscr);
}
int nc_init_color(int16_t color, int16_t r, int16_t g, int16_t b)
{
    return call<int>(F_init_color, short(color), short(r), short(g), short(b));
}
int nc_init_pair(int16_t pair, int16_t fg, int16_t bg) { return call<int>(F_init_pair, short(pair), short(fg), short(bg)); }
char nc_erasechar() { return call<char>(F_erasechar); }
bool nc_has_colors() { return call<bool>(F_has_colors); }
int nc_start_color() { return call<int>(F_start_color); }
int nc_use_default_colors() { return call<int>(F_use_default_colors); }
int nc_curs_set(int visibility) { return call<int>(F_curs_set, visibility); }
int nc_overlay(const NcWindow *src, NcWindow *dst) { return call<int>(F_overlay, src, dst); }
int nc_overwrite(const NcWindow *src, NcWindow *dst) { return call<int>(F_overwrite, src, dst); }
int nc_nocbreak() { return call<int>(F_nocbreak); }
int nc_nodelay(NcWindow *w, bool on) { return call<int>(F_nodelay, w, on); }
int nc_noecho() { return call<int>(F_noecho); }
int nc_nonl() { return call<int>(F_nonl); }
int nc_mvwin(NcWindow *w, int y, int x) { return call<int>(F_mvwin, w, y, x); }
int nc_copywin(const NcWindow *src, NcWindow *dst, int sminrow, int smincol, int dminrow, int dmincol, int dmaxrow,
               int dmaxcol, int overlay)
{
    return call<int>(F_copywin, src, dst, sminrow, smincol, dminrow, dmincol, dmaxrow, dmaxcol, overlay);
}
int nc_delwin(NcWindow *w) { return call<int>(F_delwin, w); }
NcWindow *nc_derwin(NcWindow *parent, int lines, int cols, int y, int x)
{
    return call<NcWindow *>(F_derwin, parent, lines, cols, y, x);
}
NcWindow *nc_subwin(NcWindow *parent, int lines, int cols, int y, int x)
{
    return call<NcWindow *>(F_subwin, parent, lines, cols, y, x);
}
NcWindow *nc_newwin(int lines, int cols, int y, int x) { return call<NcWindow *>(F_newwin, lines, cols, y, x); }
int nc_cbreak() { return call<int>(F_cbreak); }
int nc_echo() { return call<int>(F_echo); }
int nc_nl() { return call<int>(F_nl); }
int nc_halfdelay(int tenths) { return call<int>(F_halfdelay, tenths); }
void nc_immedok(NcWindow *w, bool on) { call<void>(F_immedok, w, on); }
int nc_clearok(NcWindow *w, bool on) { return call<int>(F_clearok, w, on); }
int nc_scrollok(NcWindow *w, bool on) { return call<int>(F_scrollok, w, on); }
int nc_wtouchln(NcWindow *w, int y, int n, int changed) { return call<int>(F_wtouchln, w, y, n, changed); }
int nc_wvline(NcWindow *w, uint32_t ch, int n)
{
    return nc.wide ? call<int>(F_wvline, w, Chtype64(ch), n) : call<int>(F_wvline, w, ch, n);
}
int nc_whline(NcWindow *w, uint32_t ch, int n)
{
    return nc.wide ? call<int>(F_whline, w, Chtype64(ch), n) : call<int>(F_whline, w, ch, n);
}
uint32_t nc_winch(NcWindow *w)
{
    return nc.wide ? static_cast<uint32_t>(call<Chtype64>(F_winch, w)) : call<uint32_t>(F_winch, w);
}
int nc_winchnstr(NcWindow *w, uint32_t *out, int n)
{
    if (n < 0)
        return NC_ERR;
    if (!nc.wide)
        return call<int>(F_winchnstr, w, out, n);
    // The library writes n + 1 values of its own width: read them apart and narrow them.
    Chtype64 *wide = static_cast<Chtype64 *>(std::calloc(size_t(n) + 1, sizeof(Chtype64)));
    if (!wide)
        return NC_ERR;
    int count = call<int>(F_winchnstr, w, wide, n);
    for (int i = 0; i <= n; ++i)
        out[i] = static_cast<uint32_t>(wide[i]);
    std::free(wide);
    return count;
}
int nc_beep() { return call<int>(F_beep); }
int nc_flash() { return call<int>(F_flash); }
int nc_endwin() { return call<int>(F_endwin); }
int nc_waddnstr(NcWindow *w, const char *text, int n) { return call<int>(F_waddnstr, w, text, n); }
int nc_wgetnstr(NcWindow *w, char *buffer, int n) { return call<int>(F_wgetnstr, w, buffer, n); }
int nc_wrefresh(NcWindow *w) { return call<int>(F_wrefresh, w); }
int nc_wborder(NcWindow *w, uint32_t ls, uint32_t rs, uint32_t ts, uint32_t bs, uint32_t tl, uint32_t tr, uint32_t bl,
               uint32_t br)
{
    if (nc.wide)
        return call<int>(F_wborder, w, Chtype64(ls), Chtype64(rs), Chtype64(ts), Chtype64(bs), Chtype64(tl),
                         Chtype64(tr), Chtype64(bl), Chtype64(br));
    return call<int>(F_wborder, w, ls, rs, ts, bs, tl, tr, bl, br);
}
int nc_wattr_on(NcWindow *w, uint32_t attrs)
{
    void *opts = nullptr;
    return nc.wide ? call<int>(F_wattr_on, w, Chtype64(attrs), opts) : call<int>(F_wattr_on, w, attrs, opts);
}
int nc_wattr_off(NcWindow *w, uint32_t attrs)
{
    void *opts = nullptr;
    return nc.wide ? call<int>(F_wattr_off, w, Chtype64(attrs), opts) : call<int>(F_wattr_off, w, attrs, opts);
}
int nc_wbkgd(NcWindow *w, uint32_t ch)
{
    return nc.wide ? call<int>(F_wbkgd, w, Chtype64(ch)) : call<int>(F_wbkgd, w, ch);
}
int nc_wchgat(NcWindow *w, int n, uint32_t attrs, int16_t pair)
{
    const void *opts = nullptr;
    return nc.wide ? call<int>(F_wchgat, w, n, Chtype64(attrs), short(pair), opts)
                   : call<int>(F_wchgat, w, n, attrs, short(pair), opts);
}
int nc_wmove(NcWindow *w, int y, int x) { return call<int>(F_wmove, w, y, x); }
int nc_wdelch(NcWindow *w) { return call<int>(F_wdelch, w); }
int nc_werase(NcWindow *w) { return call<int>(F_werase, w); }
int nc_wclear(NcWindow *w) { return call<int>(F_wclear, w); }
int nc_wgetch(NcWindow *w) { return call<int>(F_wgetch, w); }
int nc_winsch(NcWindow *w, uint32_t ch)
{
    return nc.wide ? call<int>(F_winsch, w, Chtype64(ch)) : call<int>(F_winsch, w, ch);
}
int nc_winsnstr(NcWindow *w, const char *text, int n) { return call<int>(F_winsnstr, w, text, n); }
int nc_winsdelln(NcWindow *w, int n) { return call<int>(F_winsdelln, w, n); }
int nc_wscrl(NcWindow *w, int n) { return call<int>(F_wscrl, w, n); }
int nc_color_content(int16_t color, int16_t *r, int16_t *g, int16_t *b)
{
    return call<int>(F_color_content, short(color), r, g, b);
}
int nc_pair_content(int16_t pair, int16_t *fg, int16_t *bg) { return call<int>(F_pair_content, short(pair), fg, bg); }

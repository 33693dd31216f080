// The desktop dialog layer: GTK 2 and its companions opened at run time (never linked, so the
// player runs where they are missing), one requester thread that makes every toolkit call after
// initialisation, and the platform requesters that hand a request to that thread and keep the
// player's displays serviced while the dialog is open. Without the toolkit, or without a
// reachable X server, every requester asks on the console.
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "core/applet/apl.h"
#include "core/os/os.h"
#include "core/player/plr_startup.h"
#include "display/disp.h"
#include "display/requester/req_platform.h"
#include "display/x11/req_gtk.h"
#include "display/x11/x11_conn.h"
#include "display/x11/x11_window.h"
#include "vm/aux/aux.h"
#include "vm/chr.h"

GtkApi req_Gtk;

namespace {

const char *const kDefaultNames[GTKLIB_COUNT] = {"libpango-1.0.so.0", "libgtk-x11-2.0.so.0", "libglib-2.0.so.0",
                                                 "libgobject-2.0.so.0"};
const char *const kBaseNames[GTKLIB_COUNT] = {"pango_base", "gtk_base", "glib_base", "gobject_base"};
const char *const *g_names = kDefaultNames;

void *g_libs[GTKLIB_COUNT];
uint32_t g_loaded = 0;
uint32_t g_available = 0;
uint32_t g_gtkInitialised = 0;
std::atomic<uint32_t> g_threadRunning{0};

void publishFlags()
{
    if (AppletSettings *s = apl_GetSettings()) {
        s->gtkInitialised = g_gtkInitialised == 1;
        s->gtkThreadRunning = g_threadRunning.load(std::memory_order_relaxed);
    }
}
pthread_t g_thread = 0;
std::atomic<uint32_t> g_quit{0};
// The idle requester thread sleeps on the read end; stopping it writes the other.
int g_wake[2] = {-1, -1};
GtkRequestBlock g_block;

struct FunctionEntry {
    GtkLibrary library;
    const char *name;
    void **slot;
    bool optional;
};

#define REQ_GTK_ENTRY(lib, name, ret, params) {GTKLIB_##lib, #name, reinterpret_cast<void **>(&req_Gtk.name), false},
#define REQ_GTK_OPTIONAL(lib, name, ret, params) {GTKLIB_##lib, #name, reinterpret_cast<void **>(&req_Gtk.name), true},
const FunctionEntry kFunctions[] = {REQ_GTK_FUNCTIONS(REQ_GTK_ENTRY, REQ_GTK_OPTIONAL)};
#undef REQ_GTK_ENTRY
#undef REQ_GTK_OPTIONAL

void sleepMs(long ms)
{
    timespec t{0, ms * 1000000L};
    nanosleep(&t, nullptr);
}

// The requester thread's pause between looks at its block: ends early when it is stopped.
void idleWait(long ms)
{
    pollfd p{g_wake[0], POLLIN, 0};
    poll(&p, g_wake[0] >= 0 ? 1 : 0, int(ms));
}

void startThread()
{
    if (g_wake[0] < 0 && pipe2(g_wake, O_CLOEXEC | O_NONBLOCK) != 0)
        g_wake[0] = g_wake[1] = -1;
    g_thread = os_CreateThread(req_GtkThread, nullptr, 0);
}

void closeLibrary(int32_t index)
{
    if (g_libs[index]) {
        dlclose(g_libs[index]);
        g_libs[index] = nullptr;
    }
}

// The X server can be used now: a connection is open, or the default server answers.
bool serverReachable()
{
    if (x11_FirstConnection())
        return true;
    Display *d = XOpenDisplay(nullptr);
    if (!d)
        return false;
    XCloseDisplay(d);
    return true;
}

void initialiseToolkit()
{
    if (req_Gtk.gtk_disable_setlocale)
        req_Gtk.gtk_disable_setlocale();
    // The toolkit parses and removes options it knows from the vector it is given, among them
    // ones that load modules or pick another server: it sees the program name only.
    static char programName[] = "marivelleplayer";
    static char *argvStore[] = {programName, nullptr};
    int argc = 1;
    char **argv = argvStore;
    // The checking form answers false where the plain one would end the process.
    bool ok = req_Gtk.gtk_init_check ? req_Gtk.gtk_init_check(&argc, &argv) != 0
                                     : (req_Gtk.gtk_init(&argc, &argv), true);
    // GDK replaced the process's X error handlers with ones that end the run on errors of any
    // connection; the player's come back and pass on only what concerns GDK's own connection.
    Display *gdkDisplay = ok && req_Gtk.gdk_x11_get_default_xdisplay ? req_Gtk.gdk_x11_get_default_xdisplay() : nullptr;
    x11_ReclaimErrorHandlers(gdkDisplay);
    g_gtkInitialised = ok ? 1 : 2;
}

// The display the dialog is made transient for, and whether its grab was released for it.
X11Window *parentOf(GtkRequestBlock *block)
{
    block->parentWindow = 0;
    block->parentDisplay = nullptr;
    for (ObjectNode *n = *disp_DisplayListHead(); n; n = n->next) {
        auto *d = reinterpret_cast<DisplayRecord *>(n);
        if (!d->input.active)
            continue;
        auto *w = reinterpret_cast<X11Window *>(d->input.platformHandle);
        if (!w || !w->window)
            return nullptr;
        block->parentWindow = w->window;
        block->parentDisplay = w->display;
        return w;
    }
    return nullptr;
}

void dropPendingEvents()
{
    for (X11Connection *c = x11_FirstConnection(); c; c = c->next) {
        if (!c->display || c->broken)
            continue;
        while (XPending(c->display) > 0) {
            XEvent e;
            XNextEvent(c->display, &e);
        }
    }
}

int32_t runOnThread(GtkRequestBlock *block, uint32_t code)
{
    req_WaitForGtk(block, code);
    return block->result;
}

void clearBlock(GtkRequestBlock *b)
{
    b->result = -1;
    b->title = b->body = b->buttons = b->path = b->file = b->pattern = b->defaultText = b->choices = b->fontName =
        nullptr;
    b->buttonMode = 3;
    b->icon = 0;
    b->filters = nullptr;
    b->save = b->multiSelect = 0;
    b->dirOut = b->filesOut = nullptr;
    b->countOut = 0;
    b->textOut = nullptr;
    b->maxLength = 0;
    b->password = 0;
    b->type = 0;
    b->initialColour = -1;
    b->colourOut = -1;
    b->active = -1;
    b->indexOut = -1;
    b->size = 0;
    b->fontOut = nullptr;
    b->geometry = nullptr;
}

// The dialog of that kind can be shown now: the toolkit works and has what the dialog calls.
bool useDialog(uint32_t code)
{
    return req_StartGtkThread() && req_GtkCanRun(code);
}

}  // namespace

void req_SetGtkLibraryNames(const char *const names[GTKLIB_COUNT])
{
    g_names = names ? names : kDefaultNames;
}

uint32_t req_GtkInitialised()
{
    return g_gtkInitialised == 1;
}

uint32_t req_GtkThreadRunning()
{
    return g_threadRunning.load(std::memory_order_acquire);
}

int32_t req_LoadGtk()
{
    if (g_loaded)
        return 0;
    // The libraries' constructors register types and allocate tables that outlive a close, and
    // their exit handlers point into their code: closing drops the handles but keeps them mapped.
    for (int32_t i = 0; i < GTKLIB_COUNT; i++)
        g_libs[i] = dlopen(g_names[i], RTLD_LAZY | RTLD_NODELETE);
    if (g_libs[GTKLIB_GTK] && g_libs[GTKLIB_GLIB] && g_libs[GTKLIB_GOBJECT]) {
        g_available = 1;
    } else {
        g_available = 0;
        closeLibrary(GTKLIB_GTK);
        closeLibrary(GTKLIB_GLIB);
        closeLibrary(GTKLIB_GOBJECT);
    }
    for (const FunctionEntry &f : kFunctions) {
        *f.slot = nullptr;
        if (!g_libs[f.library])
            continue;
        *f.slot = dlsym(g_libs[f.library], f.name);
        if (!*f.slot && !f.optional) {
            std::fputs("WARNING: Library function ", stdout);
            std::fputs(f.name, stdout);
            std::fputs(" not found in ", stdout);
            std::fputs(kBaseNames[f.library], stdout);
            std::fputs("!\n", stdout);
        }
    }
    std::fflush(stdout);
    g_loaded = 1;
    return 0;
}

void req_StopGtkThread()
{
    if (!g_thread)
        return;
    g_quit.store(1, std::memory_order_release);
    if (g_wake[1] >= 0) {
        const char wake = 1;
        ssize_t ignored = write(g_wake[1], &wake, 1);
        (void)ignored;
    }
    pthread_join(g_thread, nullptr);
    for (int &fd : g_wake) {
        if (fd >= 0)
            close(fd);
        fd = -1;
    }
    g_thread = 0;
    g_threadRunning.store(0, std::memory_order_release);
    g_quit.store(0, std::memory_order_relaxed);
    publishFlags();
}

int32_t req_StartBareGtkThread()
{
    if (!g_thread)
        startThread();
    if (g_thread)
        g_threadRunning.store(1, std::memory_order_release);
    return g_thread ? 1 : 0;
}

GtkRequestBlock *req_GtkRequestBlock()
{
    return &g_block;
}

void req_UnloadGtk()
{
    if (!g_loaded)
        return;
    req_StopGtkThread();
    for (int32_t i = 0; i < GTKLIB_COUNT; i++)
        closeLibrary(i);
    std::memset(&req_Gtk, 0, sizeof req_Gtk);
    g_available = 0;
    g_loaded = 0;
}

int32_t req_StartGtkThread()
{
    // The toolkit's forty-odd libraries are opened at the first dialog, not at start-up: a run
    // that never asks anything never maps them. The route is decided here as it always was.
    if (!g_loaded)
        req_LoadGtk();
    if (!g_available)
        return 0;
    if (!g_thread && !serverReachable())
        return 0;
    if (!g_thread) {
        if (!g_gtkInitialised) {
            XInitThreads();
            initialiseToolkit();
        }
        if (g_gtkInitialised != 1)
            return 0;
        startThread();
        if (g_thread)
            g_threadRunning.store(1, std::memory_order_release);
        publishFlags();
    }
    return g_thread ? 1 : 0;
}

namespace {

// A GLib-owned copy of text in the other encoding; a plain copy when the script already speaks
// UTF-8 (or GLib cannot convert), so the caller always frees with g_free.
char *convertForGtk(const char *text, const char *to, const char *from)
{
    if (!text || !req_Gtk.g_malloc)
        return nullptr;
    if (chr_GetEncoding() == ENCODING_UTF8 || !req_Gtk.g_convert) {
        size_t n = std::strlen(text) + 1;
        char *copy = static_cast<char *>(req_Gtk.g_malloc(n));
        if (copy)
            std::memcpy(copy, text, n);
        return copy;
    }
    return req_Gtk.g_convert(text, -1, to, from, nullptr, nullptr, nullptr);
}

}  // namespace

char *req_ToUtf8(const char *text)
{
    return convertForGtk(text, "UTF-8", "ISO-8859-1");
}

char *req_FromUtf8(const char *text)
{
    return convertForGtk(text, "ISO-8859-1", "UTF-8");
}

void req_WaitForGtk(GtkRequestBlock *block, uint32_t code)
{
    X11Window *parent = parentOf(block);
    bool released = false;
    if (parent && parent->inputGrabbed) {
        XUngrabPointer(parent->display, CurrentTime);
        XUngrabKeyboard(parent->display, CurrentTime);
        XFlush(parent->display);
        released = true;
    }
    block->code.store(code, std::memory_order_release);
    while (block->code.load(std::memory_order_acquire) == code) {
        VMState *L = plr_Run.mainState;
        if (plr_Run.scriptRunning && L) {
            uint32_t result = 0;
            // Only the display layer's handling: windows redraw and input is queued for later,
            // plug-in hooks wait until the requester has returned.
            aux_HandleEvents(L, 2, nullptr, &result);
        } else {
            dropPendingEvents();
        }
        sleepMs(20);
    }
    if (released) {
        x11_GrabInput(parent);
        XFlush(parent->display);
    }
}

void *req_GtkThread(void *)
{
    req_Gtk.g_main_loop_new(nullptr, 0);
    for (;;) {
        if (g_quit.load(std::memory_order_acquire))
            break;
        req_Gtk.g_main_context_iteration(nullptr, 0);
        uint32_t code = g_block.code.load(std::memory_order_acquire);
        if (code == GTKREQ_IDLE || code > GTKREQ_COLOUR) {
            idleWait(20);
            continue;
        }
        req_GtkRunRequest(&g_block, code);
        g_block.code.store(GTKREQ_IDLE, std::memory_order_release);
    }
    return nullptr;
}

// ---- the platform requesters ----

int32_t req_PlatformSystemRequest(VMState *, DisplayRecord *, const char *title, const char *body,
                                  const char *buttons, int32_t iconKind, uint32_t, int32_t *choice)
{
    if (!useDialog(GTKREQ_SYSTEM))
        return req_ConsoleSystemRequest(body, buttons, choice);
    GtkRequestBlock *b = &g_block;
    clearBlock(b);
    b->title = title ? title : "";
    b->body = body ? body : "";
    b->buttonMode = req_GtkButtonMode(buttons);
    b->buttons = b->buttonMode == 4 ? buttons : nullptr;
    b->icon = iconKind;
    int32_t result = runOnThread(b, GTKREQ_SYSTEM);
    if (result == -1) {
        std::fputs(b->body, stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
        result = 0;
    }
    *choice = result;
    return 0;
}

int32_t req_PlatformFileRequest(VMState *, DisplayRecord *, const char *title, const char *pattern, int32_t mode,
                                const char *path, const char *file, const FileFilter *filters, uint32_t,
                                const RequesterGeometry *geometry, uint32_t, FileRequestResult *out)
{
    out->dir = out->files = nullptr;
    out->count = out->ok = 0;
    if (!useDialog(GTKREQ_FILE))
        return req_ConsoleFileRequest(title, mode, out);
    GtkRequestBlock *b = &g_block;
    clearBlock(b);
    b->title = title ? title : "";
    b->path = path;
    b->file = file;
    bool noPattern = !pattern || !pattern[0] || std::strcmp(pattern, "*") == 0 || std::strcmp(pattern, "#?") == 0;
    b->pattern = noPattern ? nullptr : pattern;
    b->filters = filters;
    b->save = mode == REQ_SAVEMODE;
    b->multiSelect = mode == REQ_MULTISELECT;
    b->geometry = geometry;
    int32_t result = runOnThread(b, GTKREQ_FILE);
    if (result == 1) {
        out->dir = b->dirOut;
        out->files = b->filesOut;
        out->count = b->countOut;
        out->ok = 1;
    } else {
        os_Free(b->dirOut);
        os_Free(b->filesOut);
    }
    b->dirOut = b->filesOut = nullptr;
    return 0;
}

int32_t req_PlatformPathRequest(VMState *, DisplayRecord *, const char *title, int32_t mode, const char *path,
                                const RequesterGeometry *geometry, uint32_t, char **out)
{
    *out = nullptr;
    if (!useDialog(GTKREQ_PATH))
        return req_ConsolePathRequest(title, mode, out);
    GtkRequestBlock *b = &g_block;
    clearBlock(b);
    b->title = title ? title : "";
    b->path = path;
    b->save = mode == REQ_SAVEMODE;
    b->geometry = geometry;
    if (runOnThread(b, GTKREQ_PATH) == 1)
        *out = b->dirOut;
    else
        os_Free(b->dirOut);
    b->dirOut = nullptr;
    return 0;
}

int32_t req_PlatformStringRequest(VMState *, DisplayRecord *, const char *title, const char *body,
                                  const char *defaultText, int32_t type, int32_t maxLength, uint32_t password,
                                  const RequesterGeometry *geometry, uint32_t, char **out)
{
    *out = nullptr;
    if (!useDialog(GTKREQ_STRING))
        return req_ConsoleStringRequest(body, type, maxLength, out);
    GtkRequestBlock *b = &g_block;
    clearBlock(b);
    b->title = title ? title : "";
    b->body = body ? body : "";
    b->defaultText = defaultText;
    b->type = type;
    b->maxLength = maxLength;
    b->password = password;
    b->textOut = out;
    b->geometry = geometry;
    if (runOnThread(b, GTKREQ_STRING) != 1 && *out) {
        os_Free(*out);
        *out = nullptr;
    }
    return 0;
}

int32_t req_PlatformListRequest(VMState *, DisplayRecord *, const char *title, const char *body, const char *choices,
                                int32_t active, const RequesterGeometry *geometry, uint32_t, int32_t *choice)
{
    if (!useDialog(GTKREQ_LIST))
        return req_ConsoleListRequest(body, choices, choice);
    GtkRequestBlock *b = &g_block;
    clearBlock(b);
    b->title = title ? title : "";
    b->body = body ? body : "";
    b->choices = choices ? choices : "";
    b->active = active;
    b->geometry = geometry;
    runOnThread(b, GTKREQ_LIST);
    *choice = b->indexOut;
    return 0;
}

int32_t req_PlatformFontRequest(VMState *, DisplayRecord *, const char *title, const char *fontName, int32_t size,
                                const RequesterGeometry *geometry, uint32_t, FontRequestResult *out)
{
    if (!useDialog(GTKREQ_FONT))
        return req_ConsoleFontRequest(out);
    GtkRequestBlock *b = &g_block;
    clearBlock(b);
    b->title = title ? title : "";
    b->fontName = fontName;
    b->size = size;
    b->fontOut = out;
    b->geometry = geometry;
    runOnThread(b, GTKREQ_FONT);
    return 0;
}

int32_t req_PlatformColorRequest(VMState *, DisplayRecord *, const char *title, int32_t initialColour,
                                 const RequesterGeometry *geometry, uint32_t, int32_t *colour)
{
    if (!useDialog(GTKREQ_COLOUR))
        return req_ConsoleColorRequest(colour);
    GtkRequestBlock *b = &g_block;
    clearBlock(b);
    b->title = title ? title : "";
    b->initialColour = initialColour;
    b->geometry = geometry;
    *colour = runOnThread(b, GTKREQ_COLOUR) == 1 ? b->colourOut : -1;
    return 0;
}

// Connections to X servers: opening one per server name, the visual facts and engine pixel
// format of its screen, the window-frame probe, shared cursors, the input method and the
// pointer-poll thread; the optional extension libraries; the X error handlers. What a run may
// never need (cursors, the input method, the screen-saver and video-mode libraries) is made on
// first use.
#include "display/x11/x11_conn.h"
#include "display/x11/x11_window.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <X11/Xatom.h>
#include <X11/Xresource.h>
#include <X11/cursorfont.h>
#include <X11/extensions/XInput2.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "core/applet/apl.h"
#include "core/events/evt_hosts.h"
#include "core/events/evt_queue.h"
#include "core/os/os.h"
#include "core/player/plr_startup.h"
#include "gfx/gfx_adapter.h"
#include "gfx/gfx_types.h"
#include "gfx/os_pixmap.h"
#include "vm/err/err_codes.h"

namespace {

X11Connection *g_connections = nullptr;
X11Extensions g_ext{};
uint32_t g_noPointerPolling = 0;
uint32_t g_noPointerPollingForced = 0;
uint64_t g_nextSerial = 1;
bool g_threadsInitialised = false;
bool g_coreExtensionsLoaded = false;
bool g_xssTried = false;
bool g_vidModeTried = false;

// The default server's connection that x11_Init read the system scale from, until the first
// x11_OpenConnection of the default server takes it over: one connection instead of two, and
// no server reset in between when the player is the server's only client. $DISPLAY as it was
// then tells whether it still names the default server.
Display *g_scaleDisplay = nullptr;
char g_scaleDisplayName[256];
const char *const kDefaultLibraries[4] = {"libXfixes.so.3", "libXss.so.1", "libXrandr.so.2", "libXxf86vm.so.1"};
const char *g_libraryNames[4] = {kDefaultLibraries[0], kDefaultLibraries[1], kDefaultLibraries[2],
                                 kDefaultLibraries[3]};

// X errors arrive on whatever thread made the request; the handler only records them.
std::atomic<int32_t> g_lastError{0};
std::atomic<uint32_t> g_errorCount{0};

// A toolkit's own connection keeps its own error handling (its error traps live there).
Display *g_toolkitDisplay = nullptr;
XErrorHandler g_toolkitErrorHandler = nullptr;
XIOErrorHandler g_toolkitIOErrorHandler = nullptr;

int errorHandler(Display *display, XErrorEvent *event)
{
    if (g_toolkitDisplay && display == g_toolkitDisplay && g_toolkitErrorHandler)
        return g_toolkitErrorHandler(display, event);
    g_lastError.store(event->error_code);
    g_errorCount.fetch_add(1);
    return 0;
}

// A lost server: the connection is marked and the run ends through the player's own shutdown,
// as a failure: the user sees the error and the error exit status, not a quiet end. Returning
// lets Xlib give up on the connection instead of exiting the process.
void ioErrorExit(Display *display, void *)
{
    for (X11Connection *c = g_connections; c; c = c->next)
        if (c->display == display)
            c->broken = 1;
    evt_RequestEndWithError(ERR_XDISPLAY);
}

int ioErrorHandler(Display *display)
{
    if (g_toolkitDisplay && display == g_toolkitDisplay && g_toolkitIOErrorHandler)
        return g_toolkitIOErrorHandler(display);
    return 0;
}

void installHandlers(Display *display)
{
    XSetIOErrorExitHandler(display, ioErrorExit, nullptr);
}

// A kept connection that no window uses yet: losing its server only ends that connection.
void ioErrorKept(Display *, void *) {}

const char *defaultServerName()
{
    const char *name = std::getenv("DISPLAY");
    return name ? name : "";
}

void closeScaleDisplay()
{
    if (g_scaleDisplay)
        XCloseDisplay(g_scaleDisplay);
    g_scaleDisplay = nullptr;
}

struct Symbol {
    const char *name;
    void **slot;
};

void *openLibrary(int index, const Symbol *symbols, size_t count, const char *warnName, bool *allFound)
{
    *allFound = false;
    void *lib = dlopen(g_libraryNames[index], RTLD_LAZY);
    if (!lib)
        return nullptr;
    *allFound = true;
    for (size_t i = 0; i < count; i++) {
        *symbols[i].slot = dlsym(lib, symbols[i].name);
        if (!*symbols[i].slot) {
            *allFound = false;
            if (warnName)
                std::printf("WARNING: Library function %s not found in %s!\n", symbols[i].name, warnName);
        }
    }
    if (warnName)
        std::fflush(stdout);
    return lib;
}

template <class F>
void **slot(F *fn)
{
    return reinterpret_cast<void **>(fn);
}

// XFixes and XRandR serve the first window of a run; the other two wait for their first use.
void loadExtensions()
{
    X11Extensions &e = g_ext;
    bool all;
    const Symbol fixes[] = {
        {"XFixesQueryVersion", slot(&e.XFixesQueryVersion)},
        {"XFixesQueryExtension", slot(&e.XFixesQueryExtension)},
        {"XFixesCreateRegion", slot(&e.XFixesCreateRegion)},
        {"XFixesDestroyRegion", slot(&e.XFixesDestroyRegion)},
        {"XFixesUnionRegion", slot(&e.XFixesUnionRegion)},
        {"XFixesSetWindowShapeRegion", slot(&e.XFixesSetWindowShapeRegion)},
        {"XFixesSelectSelectionInput", slot(&e.XFixesSelectSelectionInput)},
    };
    e.xfixes = openLibrary(0, fixes, std::size(fixes), "xfixes_base", &all);
    const Symbol rr[] = {
        {"XRRGetScreenResourcesCurrent", slot(&e.XRRGetScreenResourcesCurrent)},
        {"XRRGetOutputInfo", slot(&e.XRRGetOutputInfo)},
        {"XRRGetCrtcInfo", slot(&e.XRRGetCrtcInfo)},
        {"XRRFreeScreenResources", slot(&e.XRRFreeScreenResources)},
        {"XRRFreeOutputInfo", slot(&e.XRRFreeOutputInfo)},
        {"XRRFreeCrtcInfo", slot(&e.XRRFreeCrtcInfo)},
        {"XRRGetScreenResources", slot(&e.XRRGetScreenResources)},
        {"XRRSetCrtcConfig", slot(&e.XRRSetCrtcConfig)},
        {"XRRQueryExtension", slot(&e.XRRQueryExtension)},
        {"XRRQueryVersion", slot(&e.XRRQueryVersion)},
    };
    e.xrandr = openLibrary(2, rr, std::size(rr), nullptr, &all);
    e.randrUsable = e.xrandr && all ? 1 : 0;
}

void loadScreenSaverLibrary()
{
    X11Extensions &e = g_ext;
    bool all;
    const Symbol ss[] = {
        {"XScreenSaverQueryExtension", slot(&e.XScreenSaverQueryExtension)},
        {"XScreenSaverQueryVersion", slot(&e.XScreenSaverQueryVersion)},
        {"XScreenSaverSuspend", slot(&e.XScreenSaverSuspend)},
    };
    e.xss = openLibrary(1, ss, std::size(ss), "xscrnsaver_base", &all);
}

void loadVidModeLibrary()
{
    X11Extensions &e = g_ext;
    bool all;
    const Symbol vm[] = {
        {"XF86VidModeQueryExtension", slot(&e.XF86VidModeQueryExtension)},
        {"XF86VidModeGetAllModeLines", slot(&e.XF86VidModeGetAllModeLines)},
        {"XF86VidModeSwitchToMode", slot(&e.XF86VidModeSwitchToMode)},
        {"XF86VidModeSetViewPort", slot(&e.XF86VidModeSetViewPort)},
    };
    e.xvidmode = openLibrary(3, vm, std::size(vm), "xvidmode_base", &all);
}

// The resource string a connection opened now would get: Xlib's copy of a fresh connection, or
// the first screen's RESOURCE_MANAGER read again for a connection opened earlier.
std::string resourceString(Display *d, bool fresh)
{
    if (fresh) {
        const char *rms = XResourceManagerString(d);
        return rms ? rms : "";
    }
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    std::string text;
    if (XGetWindowProperty(d, RootWindow(d, 0), XA_RESOURCE_MANAGER, 0, 100000000L, False, XA_STRING, &type, &format,
                           &count, &after, &data) == Success &&
        type == XA_STRING && format == 8 && data)
        text.assign(reinterpret_cast<const char *>(data), count);
    if (data)
        XFree(data);
    return text;
}

double readSystemScale(Display *d, bool fresh)
{
    if (!d)
        return 1.0;
    double dpi = 96.0;
    const std::string resources = resourceString(d, fresh);
    if (const char *rms = resources.empty() ? nullptr : resources.c_str()) {
        XrmDatabase db = XrmGetStringDatabase(rms);
        char *type = nullptr;
        XrmValue value{};
        if (db && XrmGetResource(db, "Xft.dpi", "String", &type, &value) && value.addr) {
            double v = std::strtod(value.addr, nullptr);
            if (v > 0)
                dpi = v;
        }
        if (db)
            XrmDestroyDatabase(db);
    }
    return dpi / 96.0;
}

// The masks are the server's pixel word; on an LSBFirst server the word 0xAARRGGBB lies in
// memory as B,G,R,A, so the layout the engine names follows from the byte order as well.
int32_t formatFromMasks(unsigned long red, unsigned long green, unsigned long blue, int byteOrder)
{
    bool msb = byteOrder == MSBFirst;
    if (red == 0xFF0000 && green == 0xFF00 && blue == 0xFF)
        return msb ? PIXFMT_ARGB32 : PIXFMT_BGRA32;
    if (red == 0xFF00 && green == 0xFF0000 && blue == 0xFF000000ul)
        return msb ? PIXFMT_BGRA32 : PIXFMT_ARGB32;
    if (red == 0xFF000000ul && green == 0xFF0000 && blue == 0xFF00)
        return msb ? PIXFMT_RGBA32 : PIXFMT_ABGR32;
    if (red == 0xF800 && green == 0x7E0 && blue == 0x1F)
        return msb ? PIXFMT_RGB16 : PIXFMT_RGB16_SWAP;
    return -1;
}

int32_t detectFormat(X11Connection *c)
{
    XVisualInfo tmpl{};
    tmpl.screen = c->screen;
    int n = 0;
    XVisualInfo *list = XGetVisualInfo(c->display, VisualScreenMask, &tmpl, &n);
    int32_t format = -1;
    for (int i = 0; list && i < n; i++) {
        if (list[i].c_class != TrueColor || list[i].depth != c->rootDepth)
            continue;
        format = formatFromMasks(list[i].red_mask, list[i].green_mask, list[i].blue_mask,
                                 ImageByteOrder(c->display));
        if (format >= 0)
            break;
    }
    if (list)
        XFree(list);
    return format;
}

// Every atom the first window of a connection asks for (its own, the frame probe's, and those
// Xlib interns for the window-manager properties), interned in one round trip. Xlib keeps them,
// so the XInternAtom calls that follow are answered without asking the server.
const char *const kWindowAtoms[] = {
    "_NET_FRAME_EXTENTS", "_NET_REQUEST_FRAME_EXTENTS", "_NET_SUPPORTING_WM_CHECK", "_NET_SUPPORTED",
    "XdndAware", "_NET_WM_ICON", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN", "_NET_WM_STATE_FULLSCREEN",
    "_NET_WM_STATE_ABOVE", "_MOTIF_WM_HINTS", "WM_DELETE_WINDOW", "WM_PROTOCOLS", "XdndEnter", "XdndLeave",
    "XdndPosition", "XdndStatus", "XdndDrop", "XdndSelection", "XdndFinished", "XdndActionCopy", "XdndTypeList",
    "PRIMARY", "CLIPBOARD", "TARGETS", "XCLIP_OUT", "text/plain", "UTF8_STRING", "image/png", "text/uri-list", "INCR",
    "_NET_WM_NAME", "_NET_WM_ICON_NAME", "WM_LOCALE_NAME",
};
constexpr int kAtomFrameExtents = 0, kAtomRequestFrameExtents = 1, kAtomSupportingCheck = 2, kAtomSupported = 3;
constexpr int kWindowAtomCount = int(std::size(kWindowAtoms));

// Whether a window manager runs that may answer the frame-extents request: one announces itself
// with the root's _NET_SUPPORTING_WM_CHECK, and where it lists what it supports (_NET_SUPPORTED)
// the request must be among them. Without one an answer cannot come.
bool managerMayAnswer(X11Connection *c, const Atom *atoms)
{
    Display *d = c->display;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    bool announced = XGetWindowProperty(d, c->root, atoms[kAtomSupportingCheck], 0, 1, False, XA_WINDOW, &type,
                                        &format, &count, &after, &data) == Success &&
                     type == XA_WINDOW && format == 32 && count == 1 && data &&
                     *reinterpret_cast<const long *>(data) != 0;
    if (data)
        XFree(data);
    if (!announced)
        return false;
    data = nullptr;
    if (XGetWindowProperty(d, c->root, atoms[kAtomSupported], 0, 0x10000, False, XA_ATOM, &type, &format, &count,
                           &after, &data) != Success ||
        type != XA_ATOM || format != 32 || !data) {
        if (data)
            XFree(data);
        return true;  // no list: nothing rules the answer out
    }
    bool listed = false;
    const long *supported = reinterpret_cast<const long *>(data);
    for (unsigned long i = 0; i < count && !listed; i++)
        listed = Atom(supported[i]) == atoms[kAtomRequestFrameExtents];
    XFree(data);
    return listed;
}

void probeFrameExtents(X11Connection *c, const Atom *atoms)
{
    if (!managerMayAnswer(c, atoms))
        return;
    Display *d = c->display;
    const Atom extents = atoms[kAtomFrameExtents];
    XSetWindowAttributes attrs{};
    attrs.event_mask = PropertyChangeMask | StructureNotifyMask;
    Window probe = XCreateWindow(d, c->root, 0, 0, 640, 480, 0, CopyFromParent, InputOutput, CopyFromParent,
                                 CWEventMask, &attrs);
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = probe;
    ev.xclient.message_type = atoms[kAtomRequestFrameExtents];
    ev.xclient.format = 32;
    XSendEvent(d, c->root, False, SubstructureNotifyMask | SubstructureRedirectMask, &ev);
    XFlush(d);
    TimeVal start;
    os_GetTimeVal(&start);
    bool arrived = false;
    // The manager may answer late, or send other events first: everything that arrives is read
    // until the answer or the bound, sleeping on the socket in between.
    for (;;) {
        while (!arrived && XPending(d)) {
            XEvent e;
            XNextEvent(d, &e);
            if (e.type == PropertyNotify && e.xproperty.window == probe && e.xproperty.atom == extents)
                arrived = true;
        }
        if (arrived || c->broken)
            break;
        TimeVal now;
        os_GetTimeVal(&now);
        int64_t us = (int64_t(now.sec) - start.sec) * 1000000 + (int64_t(now.usec) - start.usec);
        if (us > 100000)
            break;
        pollfd p{c->socket, POLLIN, 0};
        poll(&p, 1, int((100000 - us) / 1000) + 1);
    }
    if (arrived)
        x11_GetFrameExtents(d, probe, &c->frameLeft, &c->frameTop, &c->frameHorizontal, &c->frameVertical);
    XDestroyWindow(d, probe);
    XSync(d, False);
}

void findArgbVisual(X11Connection *c)
{
    XVisualInfo tmpl{};
    tmpl.screen = c->screen;
    tmpl.depth = 32;
    tmpl.c_class = TrueColor;
    tmpl.red_mask = 0xFF0000;
    tmpl.green_mask = 0xFF00;
    tmpl.blue_mask = 0xFF;
    tmpl.bits_per_rgb = 8;
    int n = 0;
    c->argbVisualList = XGetVisualInfo(c->display,
                                       VisualScreenMask | VisualDepthMask | VisualClassMask | VisualRedMaskMask |
                                           VisualGreenMaskMask | VisualBlueMaskMask | VisualBitsPerRGBMask,
                                       &tmpl, &n);
    for (int i = 0; c->argbVisualList && i < n; i++) {
        if (c->argbVisualList[i].depth == 32) {
            c->argbVisual = c->argbVisualList[i].visual;
            break;
        }
    }
    if (c->argbVisual) {
        c->argbColormap = XCreateColormap(c->display, c->root, c->argbVisual, AllocNone);
        XInstallColormap(c->display, c->argbColormap);
    }
}

Cursor makeCursor(X11Connection *c, int32_t kind)
{
    Display *d = c->display;
    if (kind != X11CURSOR_BLANK) {
        static constexpr unsigned kShapes[10] = {XC_top_left_corner, XC_bottom_left_corner, XC_top_right_corner,
                                                 XC_bottom_right_corner, XC_left_side, XC_right_side,
                                                 XC_top_side, XC_bottom_side, XC_watch, XC_fleur};
        return XCreateFontCursor(d, kShapes[kind]);
    }
    Pixmap pm = XCreatePixmap(d, c->root, 1, 1, 1);
    XGCValues v{};
    v.function = GXclear;
    GC gc = XCreateGC(d, pm, GCFunction, &v);
    XFillRectangle(d, pm, gc, 0, 0, 1, 1);
    XColor black{};
    Cursor blank = XCreatePixmapCursor(d, pm, pm, &black, &black, 0, 0);
    XFreeGC(d, gc);
    XFreePixmap(d, pm);
    return blank;
}

void openInputMethod(X11Connection *c)
{
    if (!XSupportsLocale())
        return;
    XSetLocaleModifiers("@im=none");
    XIM im = XOpenIM(c->display, nullptr, nullptr, nullptr);
    if (!im)
        return;
    XIMStyles *styles = nullptr;
    bool fits = false;
    if (!XGetIMValues(im, XNQueryInputStyle, &styles, nullptr) && styles) {
        for (unsigned i = 0; i < styles->count_styles; i++)
            if (styles->supported_styles[i] == (XIMPreeditNothing | XIMStatusNothing))
                fits = true;
        XFree(styles);
    }
    if (fits)
        c->inputMethod = im;
    else
        XCloseIM(im);
}

void closeConnection(X11Connection *c)
{
    if (c->pollThread) {
        c->stopPolling.store(1);
        if (c->pollWake[1] >= 0) {
            const char wake = 1;
            ssize_t ignored = write(c->pollWake[1], &wake, 1);
            (void)ignored;
        }
        pthread_join(c->pollThread, nullptr);
        c->pollThread = 0;
    }
    for (int32_t &fd : c->pollWake) {
        if (fd >= 0)
            close(fd);
        fd = -1;
    }
    if (c->display && !c->broken) {
        if (c->inputMethod)
            XCloseIM(c->inputMethod);
        Cursor cursors[] = {c->busyCursor, c->moveCursor, c->blankCursor};
        for (Cursor k : cursors)
            if (k)
                XFreeCursor(c->display, k);
        for (Cursor k : c->resizeCursors)
            if (k)
                XFreeCursor(c->display, k);
        if (c->argbColormap)
            XFreeColormap(c->display, c->argbColormap);
    }
    if (c->argbVisualList)
        XFree(c->argbVisualList);
    if (c->display)
        XCloseDisplay(c->display);
    c->~X11Connection();
    os_Free(c);
}

void unlinkConnection(X11Connection *c)
{
    for (X11Connection **link = &g_connections; *link; link = &(*link)->next) {
        if (*link == c) {
            *link = c->next;
            return;
        }
    }
}

}  // namespace

int32_t x11_Init()
{
    // Poll threads and the toolkit threads use Xlib too; this must come before any other call.
    if (!g_threadsInitialised) {
        XInitThreads();
        g_threadsInitialised = true;
    }
    XSetErrorHandler(errorHandler);
    XSetIOErrorHandler(ioErrorHandler);
    AppletSettings *s = apl_GetSettings();
    g_noPointerPolling = g_noPointerPollingForced || (s && s->noMouseHook) ? 1 : 0;
    Display *d = nullptr;
    for (X11Connection *c = g_connections; c && !d; c = c->next)
        if (!c->serverName[0] && !c->broken)
            d = c->display;
    bool fresh = false;
    if (!d) {
        if (g_scaleDisplay && std::strcmp(g_scaleDisplayName, defaultServerName()) != 0)
            closeScaleDisplay();
        if (!g_scaleDisplay) {
            g_scaleDisplay = XOpenDisplay(nullptr);
            fresh = true;
            if (g_scaleDisplay) {
                XSetIOErrorExitHandler(g_scaleDisplay, ioErrorKept, nullptr);
                std::snprintf(g_scaleDisplayName, sizeof g_scaleDisplayName, "%s", defaultServerName());
            }
        }
        d = g_scaleDisplay;
    }
    os_SetSystemScale(readSystemScale(d, fresh));
    if (!g_coreExtensionsLoaded) {
        loadExtensions();
        g_coreExtensionsLoaded = true;
    }
    return 0;
}

void x11_ReclaimErrorHandlers(Display *toolkitDisplay)
{
    XErrorHandler previous = XSetErrorHandler(errorHandler);
    XIOErrorHandler previousIO = XSetIOErrorHandler(ioErrorHandler);
    if (!toolkitDisplay)
        return;
    g_toolkitDisplay = toolkitDisplay;
    if (previous != errorHandler)
        g_toolkitErrorHandler = previous;
    if (previousIO != ioErrorHandler)
        g_toolkitIOErrorHandler = previousIO;
}

void x11_Shutdown()
{
    x11_ForgetWindows();
    while (X11Connection *c = g_connections) {
        g_connections = c->next;
        closeConnection(c);
    }
    closeScaleDisplay();
    void *libs[] = {g_ext.xfixes, g_ext.xss, g_ext.xrandr, g_ext.xvidmode};
    for (void *lib : libs)
        if (lib)
            dlclose(lib);
    g_ext = X11Extensions{};
    g_coreExtensionsLoaded = g_xssTried = g_vidModeTried = false;
}

void x11_SetNoPointerPolling(uint32_t on)
{
    g_noPointerPollingForced = on;
    g_noPointerPolling = on;
}

void x11_SetExtensionFileNames(const char *const names[4])
{
    for (int i = 0; i < 4; i++)
        g_libraryNames[i] = names && names[i] ? names[i] : kDefaultLibraries[i];
}

const X11Extensions *x11_GetExtensions()
{
    return &g_ext;
}

const X11Extensions *x11_ScreenSaverExtension()
{
    if (!g_xssTried) {
        g_xssTried = true;
        loadScreenSaverLibrary();
    }
    return &g_ext;
}

const X11Extensions *x11_VidModeExtension()
{
    if (!g_vidModeTried) {
        g_vidModeTried = true;
        loadVidModeLibrary();
    }
    return &g_ext;
}

Cursor x11_ConnectionCursor(X11Connection *c, int32_t kind)
{
    if (!c || !c->display || c->broken || kind < 0 || kind > X11CURSOR_BLANK)
        return None;
    Cursor *slot = kind == X11CURSOR_BUSY    ? &c->busyCursor
                   : kind == X11CURSOR_MOVE  ? &c->moveCursor
                   : kind == X11CURSOR_BLANK ? &c->blankCursor
                                             : &c->resizeCursors[kind];
    if (!*slot)
        *slot = makeCursor(c, kind);
    return *slot;
}

void x11_OpenInputContext(X11Window *w)
{
    if (!w || !w->display || !w->window || w->inputContextTried || w->inputContext)
        return;
    w->inputContextTried = 1;
    XIM im = x11_ConnectionInputMethod(w->connection);
    if (!im)
        return;
    w->inputContext = XCreateIC(im, XNInputStyle, XIMPreeditNothing | XIMStatusNothing, XNClientWindow, w->window,
                                XNFocusWindow, w->window, nullptr);
    // The context takes the focus state it would have had since the window opened.
    if (w->inputContext && w->inputFocus)
        XSetICFocus(w->inputContext);
}

XIM x11_ConnectionInputMethod(X11Connection *c)
{
    if (!c || !c->display || c->broken || !c->complete)
        return nullptr;
    if (!c->inputMethodOpened) {
        c->inputMethodOpened = 1;
        openInputMethod(c);
    }
    return c->inputMethod;
}

X11Connection *x11_FirstConnection()
{
    return g_connections;
}

int32_t x11_OpenConnection(const char *serverName, X11Connection **out)
{
    *out = nullptr;
    const char *name = serverName ? serverName : "";
    for (X11Connection *c = g_connections; c; c = c->next) {
        if (std::strcmp(c->serverName, name) == 0) {
            *out = c;
            return 0;
        }
    }
    void *mem = os_Alloc(sizeof(X11Connection), 1);
    if (!mem)
        return ERR_MEM;
    auto *c = new (mem) X11Connection{};
    if (g_scaleDisplay && !name[0] && std::strcmp(g_scaleDisplayName, defaultServerName()) == 0) {
        c->display = g_scaleDisplay;
        g_scaleDisplay = nullptr;
    } else {
        if (!name[0])
            closeScaleDisplay();
        c->display = XOpenDisplay(name[0] ? name : nullptr);
    }
    if (!c->display) {
        c->~X11Connection();
        os_Free(c);
        return ERR_XDISPLAY;
    }
    installHandlers(c->display);
    c->serial = g_nextSerial++;
    std::snprintf(c->serverName, sizeof c->serverName, "%s", name);
    c->screen = DefaultScreen(c->display);
    c->root = RootWindow(c->display, c->screen);
    c->rootDepth = DefaultDepth(c->display, c->screen);
    c->socket = ConnectionNumber(c->display);
    c->pixelFormat = detectFormat(c);
    if (!gfx_GetDisplayAdapter()) {
        int32_t current = os_GetDisplayFormat();
        if (c->pixelFormat < 0 || (current != -1 && current != c->pixelFormat)) {
            // A screen the engine cannot draw for is not kept: a later open must fail the same
            // way instead of finding a half-made connection.
            closeConnection(c);
            return ERR_PIXELFORMAT;
        }
    }
    X11Connection **link = &g_connections;
    while (*link)
        link = &(*link)->next;
    *link = c;
    if (gfx_GetDisplayAdapter()) {
        *out = c;
        return 0;
    }
    if (g_ext.XFixesQueryVersion && g_ext.XFixesQueryExtension) {
        int error = 0;
        g_ext.XFixesQueryVersion(c->display, &c->xfixesMajor, &c->xfixesMinor);
        g_ext.XFixesQueryExtension(c->display, &c->xfixesEventBase, &error);
    }
    Atom atoms[kWindowAtomCount] = {};
    XInternAtoms(c->display, const_cast<char **>(kWindowAtoms), kWindowAtomCount, False, atoms);
    probeFrameExtents(c, atoms);
    if (!g_noPointerPolling) {
        if (pipe2(c->pollWake, O_CLOEXEC | O_NONBLOCK) != 0)
            c->pollWake[0] = c->pollWake[1] = -1;
        c->pollThread = os_CreateThread(x11_PointerPollThread, c, 0);
        if (!c->pollThread) {
            unlinkConnection(c);
            closeConnection(c);
            return ERR_THREAD;
        }
    }
    findArgbVisual(c);
    c->complete = 1;
    *out = c;
    return 0;
}

int32_t x11_DetectPixelFormat(DisplayRecord *display)
{
    X11Connection *c;
    if (x11_OpenConnection(display ? display->xServer : nullptr, &c) || !c)
        os_SetDisplayFormat(PIXFMT_NATIVE);
    else
        os_SetDisplayFormat(c->pixelFormat < 0 ? PIXFMT_NATIVE : c->pixelFormat);
    return 0;
}

int32_t x11_AddServerFds(pollfd *fds, int32_t max)
{
    int32_t n = 0;
    for (X11Connection *c = g_connections; c && n < max; c = c->next) {
        if (c->broken)
            continue;
        fds[n].fd = c->socket;
        fds[n].events = POLLIN;
        fds[n].revents = 0;
        n++;
    }
    return n;
}

int32_t x11_CheckRandR(X11Connection *c)
{
    if (!g_ext.randrUsable)
        return 0;
    if (c->randrOk)
        return 1;
    int ev = 0, err = 0, major = 0, minor = 0;
    if (!g_ext.XRRQueryExtension(c->display, &ev, &err) || !g_ext.XRRQueryVersion(c->display, &major, &minor))
        return 0;
    if (major > 1 || (major == 1 && minor >= 3)) {
        c->randrOk = 1;
        return 1;
    }
    return 0;
}

int32_t x11_AllocWindowRecord(VMState *, DisplayRecord *display)
{
    auto *w = static_cast<X11Window *>(os_Alloc(sizeof(X11Window), 1));
    if (!w)
        return ERR_MEM;
    w->lastKey = -1;
    w->modeRequest = -1;
    display->input.platformHandle = reinterpret_cast<uintptr_t>(w);
    return 0;
}

void x11_FreeWindowRecord(DisplayRecord *display)
{
    x11_CloseWindow(display);
    os_Free(reinterpret_cast<void *>(display->input.platformHandle));
    display->input.platformHandle = 0;
}

void x11_CloseDisplayWindow(VMState *, DisplayRecord *display, uint32_t)
{
    x11_CloseWindow(display);
    display->input.state = DISPSTATE_CLOSED;
}

X11Window *x11_WindowOf(DisplayRecord *display)
{
    if (!display || gfx_GetDisplayAdapter())
        return nullptr;
    return reinterpret_cast<X11Window *>(display->input.platformHandle);
}

X11MonitorList *x11_GetMonitorList(DisplayRecord *display)
{
    static X11MonitorList none{};
    // Monitors come and go with the server's configuration: each query reads them again into the
    // connection's copy.
    if (MonitorNode *list = x11_GetMonitors(display)) {
        x11_FreeMonitors(list);
        X11Window *w = x11_WindowOf(display);
        if (w && w->connection && w->display)
            return &w->connection->monitors;
        X11Connection *c = nullptr;
        if (x11_OpenConnection(display ? display->xServer : nullptr, &c) == 0 && c)
            return &c->monitors;
    }
    return &none;
}

void x11_LongsToWords(const unsigned char *data, unsigned long nitems, uint32_t *out)
{
    const long *longs = reinterpret_cast<const long *>(data);
    for (unsigned long i = 0; i < nitems; i++)
        out[i] = uint32_t(longs[i]);
}

void x11_WordsToLongs(const uint32_t *words, unsigned long count, long *out)
{
    for (unsigned long i = 0; i < count; i++)
        out[i] = long(words[i]);
}

void x11_GetFrameExtents(Display *d, Window window, int32_t *left, int32_t *top, int32_t *horizontal,
                         int32_t *vertical)
{
    Atom extents = XInternAtom(d, "_NET_FRAME_EXTENTS", False);
    *left = *top = *horizontal = *vertical = 0;
    Atom type = None;
    int format = 0;
    unsigned long nitems = 0, after = 0;
    unsigned char *data = nullptr;
    if (XGetWindowProperty(d, window, extents, 0, 4, False, XA_CARDINAL, &type, &format, &nitems, &after, &data) ==
            Success &&
        type == XA_CARDINAL && format == 32 && nitems == 4 && data) {
        uint32_t v[4];
        x11_LongsToWords(data, 4, v);
        *left = int32_t(v[0]);
        *top = int32_t(v[2]);
        *horizontal = int32_t(v[0] + v[1]);
        *vertical = int32_t(v[2] + v[3]);
    }
    if (data)
        XFree(data);
}

void x11_BeginErrorTrap(Display *display)
{
    XSync(display, False);
    g_lastError.store(0);
}

int32_t x11_EndErrorTrap(Display *display)
{
    XSync(display, False);
    return g_lastError.exchange(0);
}

int32_t x11_LastError()
{
    return g_lastError.load();
}

uint32_t x11_ErrorCount()
{
    return g_errorCount.load();
}

int32_t x11_PrepareDisplays()
{
    return 0;
}
int32_t x11_CanUseDisplaySize(DisplayRecord *)
{
    return 1;
}
int32_t x11_UpdateEventMask(DisplayRecord *)
{
    return 0;
}
void x11_UpdateRegions(DisplayRecord *) {}
int32_t x11_BeginDoubleBuffer(DisplayRecord *)
{
    return 0;
}
int32_t x11_EndDoubleBuffer(DisplayRecord *)
{
    return 0;
}
int32_t x11_Flip(DisplayRecord *)
{
    return 0;
}
void x11_GetRefreshBounds(DisplayRecord *, int32_t *width, int32_t *height)
{
    *width = 0;
    *height = 0;
}

namespace {

using XIQueryVersionFn = Status (*)(Display *, int *, int *);
using XISelectEventsFn = int (*)(Display *, Window, XIEventMask *, int);

// Asks the server for XInput 2 motion on the root: the poll thread then sleeps until the
// pointer moves instead of asking where it is every 20 ms, so an idle player costs the server
// and itself nothing. Raw motion comes from every device movement wherever the pointer is;
// warps make none, but their motion events reach the root unless another client's window
// under the pointer takes them. Answers the extension's opcode, or -1 where the server or the library
// has no XInput 2 and the thread polls as before.
int selectRawMotion(Display *d, Window root, void **lib)
{
    int opcode = -1, event = 0, error = 0;
    if (!XQueryExtension(d, "XInputExtension", &opcode, &event, &error))
        return -1;
    *lib = dlopen("libXi.so.6", RTLD_LAZY | RTLD_NODELETE);
    if (!*lib)
        return -1;
    auto query = reinterpret_cast<XIQueryVersionFn>(dlsym(*lib, "XIQueryVersion"));
    auto select = reinterpret_cast<XISelectEventsFn>(dlsym(*lib, "XISelectEvents"));
    int major = 2, minor = 2;
    if (!query || !select || query(d, &major, &minor) != Success || major < 2)
        return -1;
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawMotion);
    XISetMask(bits, XI_Motion);
    XIEventMask mask{XIAllMasterDevices, int(sizeof bits), bits};
    if (select(d, root, &mask, 1) != Success)
        return -1;
    XSync(d, False);
    return opcode;
}

int64_t nowMs()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// Sleeps up to ms on the wake pipe (and the thread's own connection when fd >= 0); answers
// false once the thread must end. *poked tells that the main thread saw the pointer move.
bool pollWait(X11Connection *c, int fd, int ms, bool *poked = nullptr)
{
    pollfd fds[2] = {{c->pollWake[0], POLLIN, 0}, {fd, POLLIN, 0}};
    if (c->pollWake[0] < 0) {
        fds[0] = fds[1];
        poll(fds, fd >= 0 ? 1 : 0, ms);
    } else if (poll(fds, fd >= 0 ? 2 : 1, ms) > 0 && (fds[0].revents & POLLIN) && !c->stopPolling.load()) {
        char drained[64];
        while (read(c->pollWake[0], drained, sizeof drained) > 0) {
        }
        if (poked)
            *poked = true;
    }
    return !c->stopPolling.load();
}

}  // namespace

void *x11_PointerPollThread(void *arg)
{
    auto *c = static_cast<X11Connection *>(arg);
    Display *d = XOpenDisplay(c->serverName[0] ? c->serverName : nullptr);
    if (!d)
        return nullptr;
    std::atomic<uint32_t> lost{0};
    XSetIOErrorExitHandler(
        d, [](Display *, void *flag) { static_cast<std::atomic<uint32_t> *>(flag)->store(1); }, &lost);
    Window root = RootWindow(d, DefaultScreen(d));
    void *xi = nullptr;
    const int rawOpcode = selectRawMotion(d, root, &xi);
    const int fd = rawOpcode >= 0 ? ConnectionNumber(d) : -1;
    // Warps that another client's window swallowed still show within a second.
    const int idleMs = rawOpcode >= 0 ? 1000 : 20;
    int64_t lastQuery = 0;
    while (!c->stopPolling.load() && !lost.load()) {
        Window rootRet, child;
        int rx = 0, ry = 0, wx, wy;
        unsigned mask;
        lastQuery = nowMs();
        if (XQueryPointer(d, root, &rootRet, &child, &rx, &ry, &wx, &wy, &mask)) {
            if (rx != c->lastPointerX.load() || ry != c->lastPointerY.load()) {
                c->lastPointerX.store(rx);
                c->lastPointerY.store(ry);
                os_PostWakeMessage(WAKE_POINTER, uintptr_t(c->serial));
            }
        }
        if (c->stopPolling.load() || lost.load())
            break;
        // Closing the connection writes to the pipe: the thread ends at once, not after its sleep.
        if (rawOpcode < 0) {
            if (!pollWait(c, -1, idleMs))
                break;
            continue;
        }
        bool moved = false;
        while (!moved && !lost.load()) {
            while (XPending(d)) {
                XEvent ev;
                XNextEvent(d, &ev);
                if (ev.type == GenericEvent && ev.xcookie.extension == rawOpcode)
                    moved = true;
            }
            if (moved || lost.load())
                break;
            const int64_t waited = nowMs() - lastQuery;
            if (waited >= idleMs)
                break;
            if (!pollWait(c, fd, int(idleMs - waited), &moved))
                break;
            if (c->stopPolling.load())
                break;
        }
        if (c->stopPolling.load())
            break;
        // A moving pointer is still asked for at most every 20 ms.
        const int64_t since = nowMs() - lastQuery;
        if (since < 20 && !pollWait(c, -1, int(20 - since)))
            break;
    }
    XCloseDisplay(d);
    if (xi)
        dlclose(xi);
    return nullptr;
}

void x11_PokePointerWatch(X11Connection *c)
{
    // Motion that a window of the player took never reaches the watcher's root: it is told, at
    // most every 20 ms, so that it keeps up as a poll would.
    if (!c || !c->pollThread || c->pollWake[1] < 0)
        return;
    const int64_t now = nowMs();
    if (now - c->lastPoke < 20)
        return;
    c->lastPoke = now;
    const char poke = 1;
    ssize_t ignored = write(c->pollWake[1], &poke, 1);
    (void)ignored;
}

X11Connection *x11_ConnectionBySerial(uintptr_t serial)
{
    for (X11Connection *c = g_connections; c; c = c->next)
        if (c->serial == serial)
            return c;
    return nullptr;
}

void x11_NotePointerPoll(const WakeMessage *msg)
{
    X11Connection *c = x11_ConnectionBySerial(msg->value);
    if (!c)
        return;
    for (ObjectNode *n = *disp_DisplayListHead(); n; n = n->next) {
        auto *d = reinterpret_cast<DisplayRecord *>(n);
        auto *w = reinterpret_cast<X11Window *>(d->input.platformHandle);
        if (d->input.active && w && w->connection == c) {
            os_GetTimeVal(&d->input.pointerTime);
            d->input.pointerMoved = 1;
            return;
        }
    }
}

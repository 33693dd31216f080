// The top-level window of a display: creation with its visual, shape, window-manager properties,
// hints, atoms, graphics context, event mask and input context; showing, hiding, moving, titles,
// frame sizes, the input grab of full screens and the screen saver; closing.
#include "display/x11/x11_window.h"
#include "display/x11/x11_xfer.h"

#include <poll.h>
#include <unistd.h>

#include <X11/Xatom.h>
#include <X11/extensions/scrnsaver.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/applet/apl.h"
#include "core/events/evt_queue.h"
#include "core/files/file.h"
#include "core/os/os.h"
#include "display/disp.h"
#include "gfx/gfx_adapter.h"
#include "gfx/gfx_bitmap.h"
#include "image/os_icon.h"
#include "vm/chr.h"
#include "vm/err/err_codes.h"

namespace {

// Last state set through x11_SetScreenSaver, 1 for on. It belongs to the process, not to one
// window, so a request for the state already in force returns at once and saved settings are not
// overwritten.
uint32_t g_saverState = 1;
// What the core screen-saver settings were when the saver was switched off; a window that closes
// later than the one that switched it off restores these, not its own (never saved) values.
int32_t g_savedSaver[4] = {0, 0, 0, 0};
// Counts the windows open now. The display tick is acquired when this goes from 0 to 1 and
// released when it returns to 0, so each path that opens or closes a window must keep it balanced.
uint32_t g_openWindows = 0;

// The platform record hangs off the display's input part. The result is null when there is no
// display or no record, so callers test it, mostly through isOpen.
X11Window *record(DisplayRecord *d)
{
    return d ? reinterpret_cast<X11Window *>(d->input.platformHandle) : nullptr;
}

// A window counts as open when both display and window id are set. Failed opens and closes clear
// display, which is enough to make the other functions here return early.
bool isOpen(const X11Window *w)
{
    return w && w->display && w->window;
}

// One run of inside pixels of a row.
struct ShapeRun {
    // Both ends are inclusive, so the width is right - left + 1.
    int32_t left, right, row;
};

}  // namespace

// Turns the inside pixels of a plane into few rectangles: it collects horizontal runs row by row,
// sorts them by left edge, then joins equal runs of consecutive rows. Rows 0 to 2 with pixels 2 to
// 5 set give one rectangle at (2, 0), 4 wide and 3 high. It returns false when the plane cannot be
// locked, and out is then left as it was.
bool x11_ShapeRectangles(EngineBitmap *plane, bool isMask, int32_t width, int32_t height, std::vector<XRectangle> *out)
{
    uint8_t *pixels = nullptr;
    int32_t bytesPerRow = 0;
    uintptr_t token = gfx_LockBitmap(plane, &pixels, &bytesPerRow, 0);
    if (!token || !pixels)
        return false;
    std::vector<ShapeRun> runs;
    for (int32_t y = 0; y < height; y++) {
        const uint8_t *row = pixels + size_t(y) * size_t(bytesPerRow);
        int32_t x = 0;
        while (x < width) {
            auto inside = [&](int32_t px) {
                // A mask holds one bit per pixel, leftmost pixel in the highest bit: pixel 10 is
                // byte 1, bit 0x80 >> 2 = 0x20. An alpha plane holds one byte per pixel, and every
                // value but 0 is inside.
                return isMask ? (row[px >> 3] & (0x80 >> (px & 7))) != 0 : row[px] != 0;
            };
            if (!inside(x)) {
                x++;
                continue;
            }
            int32_t start = x;
            while (x < width && inside(x))
                x++;
            runs.push_back(ShapeRun{start, x - 1, y});
        }
    }
    gfx_UnlockBitmap(token);
    // With the left edge first and the row second, runs stacked on each other become neighbours,
    // so the merge below has to look at the previous run alone.
    std::stable_sort(runs.begin(), runs.end(), [](const ShapeRun &a, const ShapeRun &b) {
        return a.left != b.left ? a.left < b.left : a.row < b.row;
    });
    out->clear();
    int32_t lastRow = 0;
    for (size_t i = 0; i < runs.size(); i++) {
        const ShapeRun &r = runs[i];
        // A run extends the last rectangle when both edges match the run before it and its row
        // follows directly. A gap of one row or a different right edge starts a new rectangle.
        if (!out->empty() && i > 0 && runs[i - 1].left == r.left && runs[i - 1].right == r.right &&
            r.row == lastRow + 1) {
            out->back().height++;
        } else {
            // XRectangle has 16-bit fields, so positions must fit a short and widths an unsigned
            // short.
            out->push_back(XRectangle{short(r.left), short(r.row), (unsigned short)(r.right - r.left + 1), 1});
        }
        lastRow = r.row;
    }
    return true;
}

namespace {

// Replaces a property with a list of atoms. The buffer holds four entries, so count must not
// exceed 4.
void setAtomList(Display *dpy, Window win, Atom property, const Atom *atoms, int count)
{
    // Xlib takes format-32 data as an array of long, whatever the size of long, so the atoms are
    // copied into longs first.
    long values[4];
    for (int i = 0; i < count; i++)
        values[i] = long(atoms[i]);
    XChangeProperty(dpy, win, property, XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char *>(values),
                    count);
}

// Without default icon data the property is not set and the window manager picks its own icon.
void setIconProperty(Display *dpy, Window win, Atom property)
{
    const uint32_t *words = os_GetDefaultIconData();
    if (!words)
        return;
    // Format-32 properties travel as arrays of long on this host.
    std::vector<long> longs(OS_DEFAULTICON_WORDS);
    x11_WordsToLongs(words, OS_DEFAULTICON_WORDS, longs.data());
    XChangeProperty(dpy, win, property, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char *>(longs.data()), OS_DEFAULTICON_WORDS);
}

// Writes the five Motif hint fields: flags, functions, decorations, input mode and status. A
// window manager that honours them leaves out the frame and the window actions that the display
// flags rule out.
void setMotifHints(Display *dpy, Window win, uint32_t flags)
{
    long hints[5] = {1, 1, 0, 0, 0};
    // Bit 1 says the functions field counts and bit 2 that the decorations field does. With 3, the
    // decorations value of 0 takes the frame away.
    if (flags & DISPF_BORDERLESS)
        hints[0] = 3;
    // Bit 1 in the functions field means all functions, and each further bit then takes one away:
    // 2 resize, 4 move, 8 minimize, 16 maximize, 32 close. A fixed window that is not sizeable
    // gets 1 + 4 + 0x12 = 23, which leaves minimize and close.
    long functions = 1;
    if (flags & DISPF_NOHIDE)
        functions = 9;
    if (flags & DISPF_NOCLOSE)
        functions += 0x20;
    if (flags & DISPF_FIXED)
        functions += 4;
    if (!(flags & DISPF_SIZEABLE))
        functions += 0x12;
    hints[1] = functions;
    Atom motif = XInternAtom(dpy, "_MOTIF_WM_HINTS", False);
    XChangeProperty(dpy, win, motif, motif, 32, PropModeReplace, reinterpret_cast<unsigned char *>(hints), 5);
}

// Looks up the atoms kept in the window record and announces the close protocol. It needs
// w->window to exist already, because the protocol list is a property of that window.
void internAtoms(X11Window *w)
{
    Display *dpy = w->display;
    w->wmDeleteWindow = XInternAtom(dpy, "WM_DELETE_WINDOW", True);
    // A server on which no window manager ever ran has no such atom yet; a window manager that
    // starts later must still find the protocol, so the atom is made.
    if (w->wmDeleteWindow == None)
        w->wmDeleteWindow = XInternAtom(dpy, "WM_DELETE_WINDOW", False);
    // The two arrays run in parallel: entry i of dndNames fills the field at entry i of dnd. A new
    // atom must be added to both at the same place, and the loop count raised.
    Atom *dnd[] = {&w->xdndEnter, &w->xdndLeave, &w->xdndPosition, &w->xdndStatus, &w->xdndDrop,
                   &w->xdndSelection, &w->xdndFinished, &w->xdndActionCopy, &w->xdndTypeList};
    const char *dndNames[] = {"XdndEnter", "XdndLeave", "XdndPosition", "XdndStatus", "XdndDrop",
                              "XdndSelection", "XdndFinished", "XdndActionCopy", "XdndTypeList"};
    for (int i = 0; i < 9; i++)
        *dnd[i] = XInternAtom(dpy, dndNames[i], False);
    w->atomPrimary = XInternAtom(dpy, "PRIMARY", False);
    w->atomClipboard = XInternAtom(dpy, "CLIPBOARD", False);
    w->atomTargets = XInternAtom(dpy, "TARGETS", False);
    w->atomXclipOut = XInternAtom(dpy, "XCLIP_OUT", False);
    w->atomTextPlain = XInternAtom(dpy, "text/plain", False);
    w->atomUtf8String = XInternAtom(dpy, "UTF8_STRING", False);
    w->atomImagePng = XInternAtom(dpy, "image/png", False);
    w->atomUriList = XInternAtom(dpy, "text/uri-list", False);
    w->atomIncr = XInternAtom(dpy, "INCR", False);
    // With this protocol set, a close button sends a message to the window. Without it, a window
    // manager may cut the whole connection instead.
    XSetWMProtocols(dpy, w->window, &w->wmDeleteWindow, 1);
}

// Makes the graphics context from the window itself, so it has the window's depth; the screen's
// default context has the root's depth and would not fit a 32-bit window. Graphics exposures are
// off in both cases, so copies queue no extra events.
void makeGC(X11Window *w, bool alpha)
{
    Display *dpy = w->display;
    XGCValues v{};
    if (!alpha) {
        v.function = GXcopy;
        v.fill_style = FillSolid;
        v.graphics_exposures = False;
        w->gc = XCreateGC(dpy, w->window, GCFunction | GCFillStyle | GCGraphicsExposures, &v);
        // An opaque window takes over the foreground and background of the screen's default
        // context.
        XGCValues def{};
        XGetGCValues(dpy, DefaultGC(dpy, w->screen), GCForeground | GCBackground, &def);
        XSetForeground(dpy, w->gc, def.foreground);
        XSetBackground(dpy, w->gc, def.background);
    } else {
        v.function = GXcopy;
        v.plane_mask = XAllPlanes();
        v.foreground = 0;
        v.background = 0;
        v.fill_style = FillSolid;
        v.graphics_exposures = False;
        v.clip_mask = None;
        w->gc = XCreateGC(dpy, w->window,
                          GCFunction | GCPlaneMask | GCForeground | GCBackground | GCFillStyle | GCGraphicsExposures |
                              GCClipMask,
                          &v);
    }
}

// Focusing a window that is not viewable (the map wait gave up) is a BadMatch; it changes
// nothing and must not be taken for a failure of anything else: the end of a trap clears the
// recorded error, whatever came before (the trap's result is not used, so no sync opens it).
void focus(X11Window *w)
{
    XSetInputFocus(w->display, w->window, RevertToNone, CurrentTime);
    x11_EndErrorTrap(w->display);
}

// Full screens that switch the mode take part, except those with a backfill display and the
// resource monitor.
bool takesPartInGrab(DisplayRecord *d)
{
    return d->fullscreenModeSwitch && !d->backfillDisplay && !d->resourceMonitor;
}

void releaseGrab(X11Window *w)
{
    XUngrabPointer(w->display, CurrentTime);
    XUngrabKeyboard(w->display, CurrentTime);
    w->inputGrabbed = 0;
}

// Decides who holds pointer and keyboard after d has opened. A lone full screen takes the grab;
// when another one is open already, d takes none and the current holder gives its grab up.
void arrangeGrab(DisplayRecord *d, X11Window *w)
{
    w->inputGrabbed = 0;
    if (!takesPartInGrab(d))
        return;
    bool other = false;
    for (ObjectNode *n = *disp_DisplayListHead(); n; n = n->next) {
        auto *o = reinterpret_cast<DisplayRecord *>(n);
        // The list can hold displays whose window is not open, and those must not keep d from
        // taking the grab.
        if (o != d && takesPartInGrab(o) && isOpen(record(o)))
            other = true;
    }
    if (!other) {
        x11_GrabInput(w);
        w->inputGrabbed = 1;
        return;
    }
    // Two full screens cannot both hold the pointer: neither keeps it.
    for (ObjectNode *n = *disp_DisplayListHead(); n; n = n->next) {
        X11Window *ow = record(reinterpret_cast<DisplayRecord *>(n));
        if (ow && ow != w && ow->inputGrabbed && isOpen(ow)) {
            releaseGrab(ow);
            break;
        }
    }
}

// Clears keys, buttons and modifiers, so that a key held when an earlier window closed does not
// seem pressed in the new one, whose connection may never report its release.
void resetInputState(DisplayRecord *d, X11Window *w)
{
    std::memset(d->input.keyState, 0, sizeof d->input.keyState);
    std::memset(d->input.rawKeyState, 0, sizeof d->input.rawKeyState);
    d->input.leftButton = d->input.rightButton = d->input.midButton = 0;
    w->controlLeft = w->controlRight = w->altLeft = w->altRight = 0;
    w->shiftLeft = w->shiftRight = w->superLeft = w->superRight = 0;
    w->lastKey = -1;
    w->moving = 0;
    w->resizing = 0;
}

// Releases what a failed open made, in the order a close would.
void undoOpen(X11Window *w, unsigned long region)
{
    // The region comes as an argument because w->shapeRegion is set late in the open, after the
    // last step that can fail. The graphics context needs no release here, since it too is made
    // after that step.
    const X11Extensions *e = x11_GetExtensions();
    if (w->window) {
        XDestroyWindow(w->display, w->window);
        w->window = 0;
    }
    if (region && e->XFixesDestroyRegion)
        e->XFixesDestroyRegion(w->display, region);
    w->shapeRegion = 0;
    if (w->alphaPlane) {
        gfx_FreeAlpha(w->alphaPlane);
        w->alphaPlane = nullptr;
    }
    if (w->composeBitmap) {
        gfx_FreePixelBitmap(w->composeBitmap);
        w->composeBitmap = nullptr;
    }
    if (w->display)
        XFlush(w->display);
    // Clearing display marks the record as not open. The connection itself stays open, as it
    // belongs to the X11Connection.
    w->display = nullptr;
}

}  // namespace

// Opens the window in fixed stages: connection, visual, shape region, buffers, window, properties,
// map, then events and grab. mask and alpha are both optional; mask gives the shape when both are
// there, and alpha selects the 32-bit visual. Returns 0 or an error code. Failures before anything
// is made just clear display, later ones go through undoOpen.
int32_t x11_OpenWindow(DisplayRecord *d, uint32_t activate, EngineBitmap *mask, EngineBitmap *alpha)
{
    X11Window *w = record(d);
    if (!w)
        return ERR_MEM;
    // Opening over an open window would lose its id, buffers and tick count, so it is closed
    // first.
    if (isOpen(w))
        x11_CloseWindow(d);
    const X11Extensions *e = x11_GetExtensions();

    // 1. the connection
    X11Connection *c = nullptr;
    if (int32_t err = x11_OpenConnection(d->xServer, &c))
        return err;
    w->connection = c;
    w->display = c->display;
    w->screen = c->screen;
    w->root = c->root;
    Display *dpy = c->display;
    const int32_t width = d->input.width, height = d->input.height;

    // 2. visual and depth
    if (!alpha) {
        w->visual = DefaultVisual(dpy, c->screen);
        w->depth = c->rootDepth;
    } else {
        // An alpha window needs a 32-bit visual and a colormap made for it, as the default
        // colormap belongs to another visual.
        if (!c->argbVisual || !c->argbColormap) {
            w->display = nullptr;
            return ERR_NOARGBVISUAL;
        }
        if (c->rootDepth < 24) {
            w->display = nullptr;
            return ERR_NEEDCOMPOSITE;
        }
        w->visual = c->argbVisual;
        w->depth = 32;
    }

    // 3. shape
    unsigned long region = 0;
    if (mask || alpha) {
        // Region objects came with version 2 of XFixes, so an older server cannot shape the
        // window.
        if (!e->xfixes || !e->XFixesCreateRegion || c->xfixesMajor < 2) {
            w->display = nullptr;
            return ERR_XFIXES;
        }
        std::vector<XRectangle> rects;
        if (!x11_ShapeRectangles(mask ? mask : alpha, mask != nullptr, width, height, &rects)) {
            w->display = nullptr;
            return ERR_MEM;
        }
        // One region of all rectangles is the union of one region per rectangle, in one request.
        region = e->XFixesCreateRegion(dpy, rects.empty() ? nullptr : rects.data(), int(rects.size()));
    }

    // 4. alpha buffers and window attributes
    XSetWindowAttributes attrs{};
    // Both attributes are set for every window. The colormap, border and background bits are added
    // for alpha windows alone.
    unsigned long attrMask = CWEventMask | CWOverrideRedirect;
    if (alpha) {
        w->alphaPlane = gfx_CloneAlpha(alpha, width, height);
        if (!w->alphaPlane) {
            undoOpen(w, region);
            return ERR_ALLOCALPHA;
        }
        w->composeBitmap = gfx_AllocPixelBitmap(width, height, 0, nullptr);
        if (!w->composeBitmap) {
            undoOpen(w, region);
            return ERR_BITMAP;
        }
        attrs.background_pixel = XBlackPixel(dpy, c->screen);
        // Border pixel and colormap must be given when the window's depth differs from its
        // parent's. Inheriting them from the root would make the creation fail with BadMatch.
        attrs.border_pixel = XBlackPixel(dpy, c->screen);
        attrs.colormap = c->argbColormap;
        attrMask |= CWBackPixel | CWBorderPixel | CWColormap;
    }

    // 5.-6. the window
    Atom xdndAware = XInternAtom(dpy, "XdndAware", False);
    Atom netWmIcon = XInternAtom(dpy, "_NET_WM_ICON", False);
    // Structure events are selected from the start because x11_WaitForMap looks for the MapNotify.
    // The full mask follows after the map.
    attrs.event_mask = StructureNotifyMask;
    // These windows bypass the window manager, which then neither frames nor places them.
    attrs.override_redirect = (d->backfillDisplay || d->fullscreenModeSwitch || d->backfillDisplayRecord) ? True : False;
    w->window = XCreateWindow(dpy, c->root, d->input.x, d->input.y, unsigned(std::max(1, width)),
                              unsigned(std::max(1, height)), 0, w->depth, InputOutput, w->visual, attrMask, &attrs);
    if (!w->window) {
        undoOpen(w, region);
        return ERR_MEM;
    }

    // 7. WM_CLASS, only for an applet that names itself
    AppletSettings *settings = apl_GetSettings();
    // Runs before the map, since window managers read the class when they first manage the window.
    // The class is the applet's identifier and the instance is the file part of the program path.
    if (settings && settings->identifier[0]) {
        char path[1024];
        os_GetProgramPath(path, sizeof path, 1);
        std::snprintf(w->className, sizeof w->className, "%s", settings->identifier);
        std::snprintf(w->instanceName, sizeof w->instanceName, "%s", file_FilePartEx(path));
        XClassHint hint{w->instanceName, w->className};
        XSetClassHint(dpy, w->window, &hint);
    }

    // 8.-9. drag and drop, icon
    long version = 5;
    // Announces version 5 of the XDND protocol; drag sources look for this property before they
    // send any drag message. The value is a long because the format is 32.
    XChangeProperty(dpy, w->window, xdndAware, XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char *>(&version),
                    1);
    setIconProperty(dpy, w->window, netWmIcon);

    // 10.-11. the monitor and the window state
    MonitorNode *monitors = x11_GetMonitors(d);
    if (!monitors) {
        undoOpen(w, region);
        return ERR_GETMONITORINFO;
    }
    const MonitorNode *m = monitors;
    // Stops at the last node when d->monitor is beyond the list, so a monitor that has gone falls
    // back to the last one found.
    for (int32_t i = 0; i < d->monitor && m->next; i++)
        m = m->next;
    // The size is copied out first because m points into the list that is freed next.
    int32_t monitorWidth = m->width, monitorHeight = m->height;
    x11_FreeMonitors(monitors);
    w->netWmState = XInternAtom(dpy, "_NET_WM_STATE", False);
    w->netWmStateHidden = XInternAtom(dpy, "_NET_WM_STATE_HIDDEN", False);
    Atom fullscreen = XInternAtom(dpy, "_NET_WM_STATE_FULLSCREEN", False);
    Atom above = XInternAtom(dpy, "_NET_WM_STATE_ABOVE", False);
    bool onTop = (d->flags & DISPF_ALWAYSONTOP) != 0;
    // A borderless window of exactly the monitor's size is declared full screen. On a 1920 x 1080
    // monitor, 1920 x 1080 qualifies and 1920 x 1079 does not. The list is written before the map,
    // where the window manager reads it as the initial state.
    if ((d->flags & DISPF_BORDERLESS) && width == monitorWidth && height == monitorHeight) {
        Atom list[2] = {fullscreen, above};
        setAtomList(dpy, w->window, w->netWmState, list, onTop ? 2 : 1);
    } else if (onTop) {
        setAtomList(dpy, w->window, w->netWmState, &above, 1);
    }

    // 12.-14. title, transient, hints
    x11_SetWindowTitle(d);
    // A transient window is kept above the one it belongs to, so the backfill stays behind this
    // window.
    if (auto *backfill = static_cast<DisplayRecord *>(d->backfillDisplayRecord)) {
        X11Window *bw = record(backfill);
        if (isOpen(bw))
            XSetTransientForHint(dpy, w->window, bw->window);
    }
    // Window managers treat equal minimum and maximum sizes as not resizable, so these flags are
    // left out for a sizeable window.
    x11_SetSizeHints(d, (d->flags & DISPF_SIZEABLE) ? PPosition : (PPosition | PMinSize | PMaxSize));
    setMotifHints(dpy, w->window, d->flags);

    // 15. shape
    if (region) {
        // The same region bounds what is shown and what takes the pointer, so clicks outside the
        // shape reach the window below.
        e->XFixesSetWindowShapeRegion(dpy, w->window, 0, 0, 0, region);  // ShapeBounding
        e->XFixesSetWindowShapeRegion(dpy, w->window, 2, 0, 0, region);  // ShapeInput
        // From here on the record owns the region, and x11_CloseWindow destroys it.
        w->shapeRegion = region;
    }

    // 16.-17. atoms, protocols, graphics context
    internAtoms(w);
    makeGC(w, alpha != nullptr);

    // 18.-19. position (window managers may ignore the creation position) and map
    XMoveWindow(dpy, w->window, d->input.x, d->input.y);
    if (activate) {
        XMapRaised(dpy, w->window);
        // The focus can go only to a viewable window, so the wait stands between map and focus.
        x11_WaitForMap(w);
        focus(w);
    } else if (XWMHints *hints = XAllocWMHints()) {
        // The window must not take the focus while it is being mapped.
        hints->flags = InputHint;
        hints->input = False;
        XSetWMHints(dpy, w->window, hints);
        XMapWindow(dpy, w->window);
        x11_WaitForMap(w);
        // The hint is put back after the wait; left at False, it would tell the window manager
        // that the window wants no keyboard input at all.
        hints->input = True;
        XSetWMHints(dpy, w->window, hints);
        XFree(hints);
    } else {
        XMapWindow(dpy, w->window);
        x11_WaitForMap(w);
    }

    // 20.-23. frame sizes, events, clipboard watching, input context
    x11_GetFrameExtents(dpy, w->window, &d->borderLeft, &d->borderTop, &d->borderWidth, &d->borderHeight);
    // This replaces the structure mask given at creation; it does not add to it.
    XSelectInput(dpy, w->window, X11_WINDOW_EVENT_MASK);
    x11_SelectClipboardChanges(w);
    // The input context follows with the first key that gives text (x11_OpenInputContext).
    w->inputContextTried = 0;
    w->inputFocus = 0;

    // 24.-26. grab, screen saver, input state
    arrangeGrab(d, w);
    w->ownedClipboardKind = 0;
    if (d->flags & DISPF_DISABLEBLANKER)
        x11_SetScreenSaver(w, 0);
    resetInputState(d, w);
    XFlush(dpy);
    // The pump must read this connection while the script runs.
    if (g_openWindows++ == 0)
        evt_AcquireTick(EVT_TICK_DISPLAY);
    return 0;
}

// Takes the window down and releases what the record owns. A second call does no harm: a record
// that is not open just has its display cleared. The connection stays open.
void x11_CloseWindow(DisplayRecord *d)
{
    X11Window *w = record(d);
    if (!isOpen(w)) {
        if (w)
            w->display = nullptr;
        return;
    }
    Display *dpy = w->display;
    const X11Extensions *e = x11_GetExtensions();
    // Must run while w->display is set, since x11_SetScreenSaver does nothing without a display.
    if (d->flags & DISPF_DISABLEBLANKER)
        x11_SetScreenSaver(w, 1);
    if (w->inputGrabbed) {
        XUngrabKeyboard(dpy, CurrentTime);
        XUngrabPointer(dpy, CurrentTime);
        w->inputGrabbed = 0;
    }
    // The input context refers to the window, so it goes before the window does.
    if (w->inputContext) {
        XDestroyIC(w->inputContext);
        w->inputContext = nullptr;
    }
    w->inputContextTried = 0;
    w->inputFocus = 0;
    XUnmapWindow(dpy, w->window);
    if (w->gc) {
        XFreeGC(dpy, w->gc);
        w->gc = nullptr;
    }
    XDestroyWindow(dpy, w->window);
    w->window = 0;
    if (w->shapeRegion && e->XFixesDestroyRegion)
        e->XFixesDestroyRegion(dpy, w->shapeRegion);
    w->shapeRegion = 0;
    x11_DropClipboardData(w);
    if (w->alphaPlane) {
        gfx_FreeAlpha(w->alphaPlane);
        w->alphaPlane = nullptr;
    }
    if (w->composeBitmap) {
        gfx_FreePixelBitmap(w->composeBitmap);
        w->composeBitmap = nullptr;
    }
    w->mapped = 0;
    // The requests above may still sit in Xlib's buffer. Without the flush the window could stay
    // on the screen until something else uses the connection.
    XFlush(dpy);
    w->display = nullptr;
    if (g_openWindows > 0 && --g_openWindows == 0)
        evt_ReleaseTick(EVT_TICK_DISPLAY);
}

// Hiding iconifies. Showing takes one of three ways: map a window that is not mapped, ask the
// window manager to activate one it has marked hidden, or map and raise it again. Mode-switching
// full screens are left alone, and the result is 0 in all cases.
int32_t x11_ShowHideWindow(DisplayRecord *d, uint32_t hide)
{
    X11Window *w = record(d);
    if (!isOpen(w) || d->fullscreenModeSwitch)
        return 0;
    Display *dpy = w->display;
    if (hide) {
        XIconifyWindow(dpy, w->window, w->screen);
        XFlush(dpy);
        return 0;
    }
    if (!w->mapped) {
        XMapRaised(dpy, w->window);
        XFlush(dpy);
        x11_WaitForMap(w);
        focus(w);
        return 0;
    }
    // A window manager may hide a window without unmapping it, so mapped alone does not tell; the
    // state property is searched for the hidden atom.
    bool hidden = false, read = false;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    if (XGetWindowProperty(dpy, w->window, w->netWmState, 0, 1024, False, AnyPropertyType, &type, &format, &count,
                           &after, &data) == Success &&
        data) {
        read = true;
        if (format == 32) {
            // Xlib returns format-32 items as longs, so the data is walked as long and not as
            // 32-bit words.
            const long *atoms = reinterpret_cast<const long *>(data);
            for (unsigned long i = 0; i < count; i++)
                if (Atom(atoms[i]) == w->netWmStateHidden)
                    hidden = true;
        }
    }
    if (data)
        XFree(data);
    // With True the atom is looked up but not made. None means that no client on this server has
    // used it, so the request would find no window manager to answer and the plain map is taken.
    Atom activeWindow = hidden ? XInternAtom(dpy, "_NET_ACTIVE_WINDOW", True) : None;
    if (read && hidden && activeWindow != None) {
        XEvent ev{};
        ev.xclient.type = ClientMessage;
        ev.xclient.window = w->window;
        ev.xclient.message_type = activeWindow;
        ev.xclient.format = 32;
        // The first value, 1, says the request comes from an application; the second is the time
        // stamp, 0 for none.
        ev.xclient.data.l[0] = 1;
        ev.xclient.data.l[1] = 0;
        // The message goes to the root window with the substructure masks, which is where a window
        // manager listens for such requests.
        XSendEvent(dpy, DefaultRootWindow(dpy), False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
    } else {
        XMapRaised(dpy, w->window);
    }
    XFlush(dpy);
    focus(w);
    return 0;
}

void x11_ActivateWindow(DisplayRecord *d, uint32_t raise)
{
    X11Window *w = record(d);
    if (!isOpen(w))
        return;
    if (raise)
        XRaiseWindow(w->display, w->window);
    focus(w);
}

// Sends the position and size already stored in d->input; the caller sets them first.
void x11_MoveResizeWindow(DisplayRecord *d)
{
    X11Window *w = record(d);
    if (!isOpen(w))
        return;
    // The old hints still pin the old size. Going from 640 x 480 to 800 x 600, a window manager
    // could hold the window at 640 x 480 unless the new limits arrive before the resize.
    if (!(d->flags & DISPF_SIZEABLE))
        x11_SetSizeHints(d, PMinSize | PMaxSize);
    // A size of 0 is a protocol error, so each side is at least 1, as at creation.
    XMoveResizeWindow(w->display, w->window, d->input.x, d->input.y, unsigned(std::max(1, d->input.width)),
                      unsigned(std::max(1, d->input.height)));
    XFlush(w->display);
}

// Fills all the fields, but those not named in flags are ignored by the reader. Each call replaces
// the whole property, so flags must name everything that is to hold from then on.
void x11_SetSizeHints(DisplayRecord *d, long flags)
{
    X11Window *w = record(d);
    if (!w || !w->display || !w->window)
        return;
    XSizeHints hints{};
    hints.flags = flags;
    hints.x = d->input.x;
    hints.y = d->input.y;
    hints.min_width = hints.max_width = d->input.width;
    hints.min_height = hints.max_height = d->input.height;
    XSetWMNormalHints(w->display, w->window, &hints);
}

// Sets the window name and the icon name in UTF-8 when that is the current encoding; otherwise the
// bytes go out unchanged through XStoreName.
void x11_SetWindowTitle(DisplayRecord *d)
{
    X11Window *w = record(d);
    if (!w || !w->display || !w->window)
        return;
    if (chr_GetEncoding() == ENCODING_UTF8) {
        Xutf8SetWMProperties(w->display, w->window, d->title, d->title, nullptr, 0, nullptr, nullptr, nullptr);
        // Window managers read the UTF-8 name from the EWMH properties; Xlib writes them only
        // where its build does, so they are written here.
        Atom utf8 = XInternAtom(w->display, "UTF8_STRING", False);
        const auto *text = reinterpret_cast<const unsigned char *>(d->title);
        const int length = int(std::strlen(d->title));
        XChangeProperty(w->display, w->window, XInternAtom(w->display, "_NET_WM_NAME", False), utf8, 8,
                        PropModeReplace, text, length);
        XChangeProperty(w->display, w->window, XInternAtom(w->display, "_NET_WM_ICON_NAME", False), utf8, 8,
                        PropModeReplace, text, length);
    } else {
        XStoreName(w->display, w->window, d->title);
    }
    XFlush(w->display);
}

// Takes the sizes from the connection, not from a window, so it can answer before the window is
// open. A borderless display gets zeros without opening a connection.
int32_t x11_GetBorderSizes(DisplayRecord *d)
{
    if (d->flags & DISPF_BORDERLESS) {
        d->borderLeft = d->borderTop = d->borderWidth = d->borderHeight = 0;
        return 0;
    }
    X11Connection *c = nullptr;
    if (int32_t err = x11_OpenConnection(d->xServer, &c))
        return err;
    d->borderLeft = c->frameLeft;
    d->borderTop = c->frameTop;
    d->borderWidth = c->frameHorizontal;
    d->borderHeight = c->frameVertical;
    return 0;
}

// Both grabs are asynchronous, so events keep flowing while they hold. With owner events on,
// events inside this program's own windows are still reported to those windows.
void x11_GrabInput(X11Window *w)
{
    if (!isOpen(w))
        return;
    XGrabPointer(w->display, w->window, True, ButtonPressMask | ButtonReleaseMask | PointerMotionMask | ButtonMotionMask,
                 GrabModeAsync, GrabModeAsync, None, None, CurrentTime);
    XGrabKeyboard(w->display, w->window, True, GrabModeAsync, GrabModeAsync, CurrentTime);
}

namespace {

// Carries the window to look for into the Xlib predicate and the answer back out.
struct MapWait {
    Window window;
    bool seen;
};

// Used as a predicate for its side effect: Xlib shows it each queued event and it notes the
// matching MapNotify. As it always refuses the event, nothing is taken out of the queue.
Bool notesMap(Display *, XEvent *ev, XPointer arg)
{
    auto *m = reinterpret_cast<MapWait *>(arg);
    if (ev->type == MapNotify && ev->xmap.window == m->window)
        m->seen = true;
    return False;  // the event stays queued for the pump
}

}  // namespace

// Waits up to two seconds, first for the MapNotify and then for the viewable state, with one
// deadline for both. Returns 1 when the window is viewable, 0 when time ran out or the window is
// not open.
int32_t x11_WaitForMap(X11Window *w)
{
    if (!isOpen(w))
        return 0;
    // A window manager that never lets the window become viewable must not hang the player.
    TimeVal deadline, now;
    os_GetTimeVal(&deadline);
    TimeVal limit{2, 0};
    os_TimeValAdd(&deadline, &limit);
    MapWait wait{w->window, false};
    XEvent ev;
    // XCheckIfEvent also flushes the output when nothing matches, so the map request is on its way
    // before poll sleeps on this socket.
    const int socket = ConnectionNumber(w->display);
    while (!wait.seen) {
        // Reads what the server sent so far; the socket is drained when nothing matched.
        XCheckIfEvent(w->display, &ev, notesMap, reinterpret_cast<XPointer>(&wait));
        if (wait.seen)
            break;
        os_GetTimeVal(&now);
        if (os_TimeValCompare(&now, &deadline) >= 0)
            return 0;
        // With the deadline at 12 s 100 us and now at 10 s 500300 us, this is 2000000 - 500200 =
        // 1499800 us. The poll then waits 1499 + 1 = 1500 ms; the added 1 rounds up, so a rest
        // below a millisecond does not turn into a busy loop.
        const int64_t us = (int64_t(deadline.sec) - now.sec) * 1000000 + (int64_t(deadline.usec) - now.usec);
        pollfd p{socket, POLLIN, 0};
        poll(&p, 1, int(us / 1000) + 1);
    }
    for (;;) {
        XWindowAttributes a{};
        // MapNotify does not yet mean viewable: a window inside a frame that is still unmapped is
        // mapped but not viewable. The state is therefore asked for until it is right.
        if (XGetWindowAttributes(w->display, w->window, &a) && a.map_state == IsViewable)
            return 1;
        os_GetTimeVal(&now);
        if (os_TimeValCompare(&now, &deadline) >= 0)
            return 0;
        usleep(1);
    }
}

// Switches the screen saver for the whole server. It uses the suspend call of the MIT-SCREEN-SAVER
// extension where there is one, and otherwise saves and zeroes the core settings, which the call
// that enables it again writes back.
void x11_SetScreenSaver(X11Window *w, uint32_t enable)
{
    enable = enable ? 1 : 0;
    if (enable == g_saverState || !w || !w->display)
        return;
    Display *dpy = w->display;
    const X11Extensions *e = x11_ScreenSaverExtension();
    int ev = 0, err = 0, major = 0, minor = 0;
    if (e->xss && e->XScreenSaverQueryExtension && e->XScreenSaverQueryVersion && e->XScreenSaverSuspend &&
        e->XScreenSaverQueryExtension(dpy, &ev, &err) && e->XScreenSaverQueryVersion(dpy, &major, &minor) &&
        (major > 1 || (major == 1 && minor >= 1))) {
        // The argument says whether to suspend, so it is the reverse of enable.
        e->XScreenSaverSuspend(dpy, enable ? False : True);
        XResetScreenSaver(dpy);
    } else if (!enable) {
        int timeout = 0, interval = 0, blanking = 0, exposures = 0;
        XGetScreenSaver(dpy, &timeout, &interval, &blanking, &exposures);
        // The values go to the window and to the process-wide copy; restoring reads the latter,
        // because another window may do it.
        w->savedSaverTimeout = g_savedSaver[0] = timeout;
        w->savedSaverInterval = g_savedSaver[1] = interval;
        w->savedSaverBlanking = g_savedSaver[2] = blanking;
        w->savedSaverExposures = g_savedSaver[3] = exposures;
        // A timeout of 0 turns the core screen saver off.
        XSetScreenSaver(dpy, 0, 0, DontPreferBlanking, DefaultExposures);
    } else {
        XSetScreenSaver(dpy, g_savedSaver[0], g_savedSaver[1], g_savedSaver[2], g_savedSaver[3]);
    }
    XFlush(dpy);
    g_saverState = enable;
}

void x11_ForgetWindows()
{
    // The connections are about to close: windows still open are closed while they can be, so
    // that no record keeps a pointer into a closed connection.
    if (!gfx_GetDisplayAdapter()) {
        for (ObjectNode *n = *disp_DisplayListHead(); n; n = n->next) {
            auto *d = reinterpret_cast<DisplayRecord *>(n);
            X11Window *w = record(d);
            // On a broken connection no request can be sent, so the close is skipped and the
            // fields are just cleared below.
            if (w && !(w->connection && w->connection->broken))
                x11_CloseWindow(d);
            if (w) {
                w->display = nullptr;
                w->window = 0;
                w->connection = nullptr;
            }
        }
    }
    // A count is left when closes were skipped. The tick is released once for all of them; had the
    // last close brought the count to 0, it would have released the tick itself.
    if (g_openWindows) {
        g_openWindows = 0;
        evt_ReleaseTick(EVT_TICK_DISPLAY);
    }
}

uint32_t x11_ScreenSaverState()
{
    return g_saverState;
}

// The X11 event pump: reads what the X servers queued for the displays' windows, keeps each
// display's input state, and turns keys, buttons and window-manager traffic into the event
// system's input events. Live moving and resizing of borderless windows runs here too, and the
// selection and drop traffic is handed to the clipboard and drop code.
#include <X11/XKBlib.h>
#include <X11/Xatom.h>

#include <time.h>

#include <cstring>

#include "core/events/evt_dispatch.h"
#include "core/events/evt_hosts.h"
#include "core/events/evt_queue.h"
#include "core/objects/obj.h"
#include "display/disp.h"
#include "display/disp_geometry.h"
#include "display/disp_open.h"
#include "display/disp_refresh.h"
#include "display/x11/x11_conn.h"
#include "display/x11/x11_events.h"
#include "display/x11/x11_image.h"
#include "display/x11/x11_keys.h"
#include "display/x11/x11_xfer.h"
#include "gfx/gfx_rect.h"

namespace {

// Set when x11_HandleEvents runs out of time with events still queued. The next x11_WaitEvents
// clears it and returns at once instead of sleeping.
uint32_t g_leftOver = 0;
// Called with each event before it is dispatched, and with null once a call has finished reading.
void (*g_trace)(const XEvent *) = nullptr;

// One call reads for no longer than this; what stays queued waits for the next call.
constexpr int64_t kBudgetMicros = 50000;

// These are the engine's key codes as x11_TranslateKey returns them in codes.key, not X keysyms.
constexpr uint32_t kKeyReturn = 274;
constexpr uint32_t kKeyEsc = 275;
constexpr uint32_t kKeySpace = 276;

// The display must not be null here. A display without a window has handle 0 and gives null, which
// callers check.
X11Window *windowOf(DisplayRecord *d)
{
    return reinterpret_cast<X11Window *>(d->input.platformHandle);
}

DisplayRecord *nextDisplay(DisplayRecord *d)
{
    return reinterpret_cast<DisplayRecord *>(d->header.next);
}

DisplayRecord *firstDisplay()
{
    return reinterpret_cast<DisplayRecord *>(*disp_DisplayListHead());
}

// The default case takes whatever is not listed, so the caller must rule out X11MOD_NONE first, as
// handleKey does.
uint32_t *modifierField(X11Window *w, int32_t modifier)
{
    switch (modifier) {
    case X11MOD_SHIFTLEFT: return &w->shiftLeft;
    case X11MOD_SHIFTRIGHT: return &w->shiftRight;
    case X11MOD_ALTLEFT: return &w->altLeft;
    case X11MOD_ALTRIGHT: return &w->altRight;
    case X11MOD_SUPERLEFT: return &w->superLeft;
    case X11MOD_SUPERRIGHT: return &w->superRight;
    case X11MOD_CONTROLLEFT: return &w->controlLeft;
    default: return &w->controlRight;
    }
}

// Clears only the window's own modifier flags. The matching rawKeyState entries are separate and
// are cleared by the FocusOut case.
void clearModifiers(X11Window *w)
{
    w->controlLeft = w->controlRight = w->altLeft = w->altRight = 0;
    w->shiftLeft = w->shiftRight = w->superLeft = w->superRight = 0;
}

int32_t clipboardHandlerSlot()
{
    // -2 means not looked up yet and -1 that the table has no such handler, so the names are
    // compared only once per run.
    static int32_t slot = -2;
    if (slot == -2) {
        slot = -1;
        for (uint32_t i = 0; i < EVT_DISPLAY_HANDLERS; ++i)
            if (std::strcmp(evt_DisplayHandlerNames[i].name, "clipboardchange") == 0)
                slot = int32_t(i);
    }
    return slot;
}

// Asks the server, at the price of a round trip. input.leftButton would not do: a press that
// begins a move or resize never sets it, and a drag of the window manager's frame sends this
// window no button events.
bool button1Held(X11Window *w)
{
    Window root, child;
    int rx, ry, wx, wy;
    unsigned mask = 0;
    if (!XQueryPointer(w->display, w->window, &root, &child, &rx, &ry, &wx, &wy, &mask))
        return false;
    return (mask & Button1Mask) != 0;
}

bool regionContains(const DisplayRegion &r, int32_t x, int32_t y)
{
    // The right and bottom borders are outside: x 10 with width 5 covers 10 to 14.
    return x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height;
}

const DisplayRegion *findRegion(const DisplayRegion *regions, uint32_t count, int32_t x, int32_t y)
{
    // The first match wins, so the order of the regions decides where they overlap. The second
    // bound keeps a larger count from reading past the array.
    for (uint32_t i = 0; i < count && i < uint32_t(DISP_MAXREGIONS); ++i)
        if (regionContains(regions[i], x, y))
            return &regions[i];
    return nullptr;
}

// The pump's events enter the queue a batch at a time: one lock and one clock reading for many
// events instead of one each. The batch is flushed before anything that posts on its own (the
// drop and clipboard code, the follow-ups), so the queue keeps the order of the X events.
constexpr uint32_t kBatch = 256;
// Entries hold plain display pointers, so the batch has to be flushed before anything may close or
// free a display.
InputEventPost g_batch[kBatch];
uint32_t g_batched = 0;

void flushPosts()
{
    if (g_batched) {
        // Failures lose the events, as a post of each alone would: none of them carries data.
        evt_PostInputEvents(g_batch, g_batched);
        g_batched = 0;
    }
}

void post(DisplayRecord *d, uint32_t kind, int32_t a, int32_t b, int32_t c)
{
    // A full batch is sent on before the new event is stored, so nothing is dropped and the order
    // stays.
    if (g_batched == kBatch)
        flushPosts();
    g_batch[g_batched++] = InputEventPost{d, kind, a, b, c, nullptr, 0};
}

// ---- keys ----

void postKey(DisplayRecord *d, uint32_t kind, uint32_t pressed, uint32_t code)
{
    post(d, kind, int32_t(pressed), 0, int32_t(code));
}

// Returns true when the key asks the run to end.
bool handleKey(DisplayRecord *d, X11Window *w, XEvent *ev)
{
    const uint32_t pressed = ev->type == KeyPress ? 1 : 0;
    char buf[10];
    KeySym keysym = NoSymbol;
    // Called for the keysym alone. The text in buf is not used, since typed text comes from the
    // input context further down.
    XLookupString(&ev->xkey, buf, sizeof buf, &keysym, nullptr);
    const uint32_t sym = uint32_t(keysym);

    const int32_t modifier = x11_ModifierOfKeysym(sym);
    if (modifier != X11MOD_NONE) {
        // The raw codes of the modifiers follow each other in the order of the X11MOD values. A
        // modifier gives a raw event only: no key event and no text.
        const uint32_t raw = X11_RAW_FIRSTMODIFIER + uint32_t(modifier);
        *modifierField(w, modifier) = pressed;
        d->input.rawKeyState[raw] = uint8_t(pressed);
        postKey(d, IEV_RAWKEY, pressed, raw);
        return false;
    }

    // For a Latin-1 keysym without a table row, the keysym the same key has without modifiers is
    // fetched too. On a US layout Shift+1 arrives as '!' and this finds '1', so the translation
    // can still identify the physical key. Space is left out.
    uint32_t unshifted = 0;
    if (!x11_FindKeyRow(sym) && sym <= 0xFF && sym != 0x20)
        unshifted = uint32_t(XkbKeycodeToKeysym(w->display, KeyCode(ev->xkey.keycode), 0, 0));
    const KeyCodes codes = x11_TranslateKey(sym, unshifted);

    bool quit = false;
    if (codes.raw) {
        d->input.rawKeyState[codes.raw] = uint8_t(pressed);
        postKey(d, IEV_RAWKEY, pressed, codes.raw);
    }
    if (codes.key) {
        d->input.keyState[codes.key] = uint8_t(pressed);
        w->lastKey = int32_t(codes.key);
        // Alt+Return acts when Return is released. The switch is only noted here and carried out
        // in followUps, because reopening the display in the middle of the batch could replace the
        // window record still in use.
        if (!pressed && codes.key == kKeyReturn && (w->altLeft || w->altRight) && disp_MayToggleFullscreen(d) &&
            !(d->flags & DISPF_NOMODESWITCH) && !d->input.requesterOpen)
            w->modeRequest = d->fullscreenModeSwitch ? 0 : 1;
        // Ctrl+C ends the run only when the quit setting is exactly 1. The key event is posted
        // either way.
        if ((w->controlLeft || w->controlRight) && sym == 'c') {
            uint32_t leftMouse = 0, escape = 0, ctrlC = 0;
            evt_GetQuitKeys(&leftMouse, &escape, &ctrlC);
            if (ctrlC == 1)
                quit = true;
        }
        postKey(d, IEV_KEY, pressed, codes.key);
    }

    // The context is made before the check below, so the very key that first needs it already
    // gives its text.
    if (pressed && !codes.noText)
        x11_OpenInputContext(w);
    if (!pressed || !w->inputContext || codes.noText)
        return quit;
    // Space goes straight to the queue and skips the input method, so no text lookup is made for
    // it.
    if (codes.key == kKeySpace) {
        post(d, IEV_VANILLAKEY, 0, 0, ' ');
        return quit;
    }
    // True means the input method took the key, for instance as part of a compose sequence. Its
    // text then comes with a later event.
    if (XFilterEvent(ev, None))
        return quit;
    wchar_t text[16];
    Status status = 0;
    KeySym ignored;
    const int n = XwcLookupString(w->inputContext, &ev->xkey, text, 16, &ignored, &status);
    // Only these two statuses say that text was filled in. Each character becomes an event of its
    // own, and control codes up to 0x1F are dropped.
    if (status == XLookupChars || status == XLookupBoth)
        for (int i = 0; i < n && i < 16; ++i)
            if (uint32_t(text[i]) > 0x1F)
                post(d, IEV_VANILLAKEY, 0, 0, int32_t(text[i]));
    return quit;
}

// ---- buttons and motion ----

void resetShape(X11Window *w)
{
    // Without a shape region the window is a plain rectangle and there is nothing to undo. The
    // entry points may be null because XFixes is optional.
    const X11Extensions *e = x11_GetExtensions();
    if (!w->shapeRegion || !e->XFixesCreateRegion || !e->XFixesSetWindowShapeRegion || !e->XFixesDestroyRegion)
        return;
    // While the window grows, every part of it must take the pointer and show.
    XRectangle all{0, 0, 16000, 16000};
    unsigned long region = e->XFixesCreateRegion(w->display, &all, 1);
    e->XFixesSetWindowShapeRegion(w->display, w->window, 0, 0, 0, region);  // ShapeBounding
    e->XFixesSetWindowShapeRegion(w->display, w->window, 2, 0, 0, region);  // ShapeInput
    e->XFixesDestroyRegion(w->display, region);
}

// A press of button 1 on a borderless display: true when it began a move or a resize.
bool startMoveOrResize(DisplayRecord *d, X11Window *w, const XButtonEvent &b)
{
    // Root coordinates, because the window itself moves during the drag and positions relative to
    // it would shift along.
    w->pressX = b.x_root;
    w->pressY = b.y_root;
    // Size regions are looked at before drag regions, so a point that lies in both resizes.
    if (d->flags & DISPF_SIZEABLE) {
        if (const DisplayRegion *r = findRegion(d->sizeRegions, d->sizeCount, b.x, b.y)) {
            w->resizeEdge = x11_GetRegionEdge(d, b.x, b.y, r, &w->grabOffsetX, &w->grabOffsetY);
            w->resizing = 1;
            w->startLeft = d->input.x;
            w->startTop = d->input.y;
            // The edges are inclusive: x 100 with width 200 gives a right edge of 299.
            // followPointer adds the 1 back when it works out the width.
            w->startRight = d->input.x + d->input.width - 1;
            w->startBottom = d->input.y + d->input.height - 1;
            // While this is set, handleConfigure only records sizes and posts no move events.
            // followUps applies the final size once button 1 is up.
            w->sizePending = 1;
            // A press that ends without the window changing still applies a sound size.
            w->pendingWidth = d->input.width;
            w->pendingHeight = d->input.height;
            resetShape(w);
            return true;
        }
    }
    // DISPF_FIXED forbids moving only; the resize test above does not look at it.
    if (!(d->flags & DISPF_FIXED) && findRegion(d->dragRegions, d->dragCount, b.x, b.y)) {
        w->moving = 1;
        w->startX = d->input.x;
        w->startY = d->input.y;
        return true;
    }
    return false;
}

void handleButton(DisplayRecord *d, X11Window *w, XEvent *ev)
{
    const XButtonEvent &b = ev->xbutton;
    const bool press = ev->type == ButtonPress;
    // With inputGrabbed set the pointer grab is left alone: grabbing here would replace it, and
    // the ungrab at the release would end it.
    if (!w->inputGrabbed) {
        // Owner events off: the window hears the whole drag, also outside itself.
        if (press)
            XGrabPointer(w->display, w->window, False,
                         ButtonPressMask | ButtonReleaseMask | PointerMotionMask | ButtonMotionMask, GrabModeAsync,
                         GrabModeAsync, None, None, CurrentTime);
        else
            XUngrabPointer(w->display, CurrentTime);
    }
    // A press that starts a drag is used up here: no mouse event is posted and leftButton stays as
    // it was.
    if (press && b.button == Button1 && (d->flags & DISPF_BORDERLESS) && !w->moving && !w->resizing &&
        startMoveOrResize(d, w, b))
        return;
    // Any button's release ends the drag and is not reported. After a resize sizePending is still
    // set, which leaves the rest to followUps; a move only asks for a refresh.
    if (!press && (w->moving || w->resizing)) {
        if (w->moving)
            w->refreshNeeded = 1;
        w->moving = 0;
        w->resizing = 0;
        return;
    }
    // Other buttons pressed during a drag are swallowed, so no handler sees a click that belongs
    // to it.
    if (w->moving || w->resizing)
        return;
    const uint8_t state = press ? 1 : 0;
    switch (b.button) {
    case Button1:
        d->input.leftButton = state;
        post(d, IEV_LEFTMOUSE, b.x, b.y, state);
        break;
    case Button2:
        d->input.midButton = state;
        post(d, IEV_MIDMOUSE, b.x, b.y, state);
        break;
    case Button3:
        d->input.rightButton = state;
        post(d, IEV_RIGHTMOUSE, b.x, b.y, state);
        break;
    // X reports each wheel step as a press and a release of button 4 or 5. Counting the press
    // alone gives one event per step.
    case Button4:
    case Button5:
        if (press)
            post(d, b.button == Button4 ? IEV_WHEELUP : IEV_WHEELDOWN, b.x, b.y, 0);
        break;
    default:
        break;
    }
}

void showPressCursor(DisplayRecord *d, X11Window *w, int32_t x, int32_t y)
{
    X11Connection *c = w->connection;
    // The old value is kept so that the normal cursor is requested once, on leaving a region, and
    // not on every motion event outside one.
    const uint32_t wasOverridden = c->cursorOverridden;
    c->cursorOverridden = 0;
    if (d->flags & DISPF_SIZEABLE) {
        if (const DisplayRegion *r = findRegion(d->sizeRegions, d->sizeCount, x, y)) {
            // The offsets are needed only for a real drag and are thrown away here, so the
            // window's grab offsets stay untouched.
            int32_t dx = 0, dy = 0;
            XDefineCursor(w->display, w->window,
                          x11_ConnectionCursor(c, X11CURSOR_RESIZE + x11_GetRegionEdge(d, x, y, r, &dx, &dy)));
            c->cursorOverridden = 1;
            return;
        }
    }
    if (!(d->flags & DISPF_FIXED) && findRegion(d->dragRegions, d->dragCount, x, y)) {
        // currentCursor is deliberately not changed by the region cursors, as it is what gets
        // restored afterwards.
        XDefineCursor(w->display, w->window, x11_ConnectionCursor(c, X11CURSOR_MOVE));
        c->cursorOverridden = 1;
        return;
    }
    // Back to what the window shows otherwise: the script's pointer, or none while it is hidden.
    if (wasOverridden)
        XDefineCursor(w->display, w->window,
                      d->pointerHidden ? x11_ConnectionCursor(c, X11CURSOR_BLANK) : w->currentCursor);
}

void followPointer(X11Window *w)
{
    // Only where the pointer is now counts: older positions would only make the window lag.
    XEvent skipped;
    // This removes the queued motion events of the whole connection; the position itself is then
    // asked from the server.
    while (XCheckTypedEvent(w->display, MotionNotify, &skipped)) {
    }
    Window root, child;
    int px = 0, py = 0, wx, wy;
    unsigned mask;
    X11Connection *c = w->connection;
    // Asked relative to the root window, so px and py compare with the root position stored at the
    // press. The call fails when the pointer is on another screen, and the window then stays where
    // it is.
    if (!XQueryPointer(w->display, RootWindow(w->display, c ? c->screen : DefaultScreen(w->display)), &root, &child,
                       &px, &py, &wx, &wy, &mask))
        return;
    if (w->moving) {
        // The window moves by the pointer's distance from the press: start 100, press at 150 and
        // pointer at 180 give 130. Working from the start position keeps errors from adding up.
        XMoveWindow(w->display, w->window, w->startX + px - w->pressX, w->startY + py - w->pressY);
        return;
    }
    int32_t x1 = w->startLeft, y1 = w->startTop, x2 = w->startRight, y2 = w->startBottom;
    const int32_t e = w->resizeEdge;
    // Only the edges that belong to the grabbed zone follow the pointer; the others keep their
    // start values. The grab offset keeps the edge from jumping under the pointer: pressed 4
    // pixels inside the right edge, a pointer at 320 puts that edge at 324.
    if (e == 2 || e == 3 || e == 5)
        x2 = px + w->grabOffsetX;
    if (e == 0 || e == 1 || e == 4)
        x1 = px - w->grabOffsetX;
    if (e == 1 || e == 3 || e == 7)
        y2 = py + w->grabOffsetY;
    if (e == 0 || e == 2 || e == 6)
        y1 = py - w->grabOffsetY;
    // An edge may be dragged past the opposite one. A left edge of 100 and a right edge of 80
    // become 80 to 100, a width of 21.
    const int32_t left = x1 < x2 ? x1 : x2, right = x1 < x2 ? x2 : x1;
    const int32_t top = y1 < y2 ? y1 : y2, bottom = y1 < y2 ? y2 : y1;
    int32_t width = right - left + 1, height = bottom - top + 1;
    if (width <= 0)
        width = 1;
    if (height <= 0)
        height = 1;
    XMoveResizeWindow(w->display, w->window, left, top, unsigned(width), unsigned(height));
    // The release may come in the same batch, before the server confirms this size: the size
    // applied at the end is the one asked for last, not an older confirmed one.
    w->pendingWidth = width;
    w->pendingHeight = height;
}

void handleMotion(DisplayRecord *d, X11Window *w, XEvent *ev)
{
    // Motion posts no input event here. The time and the flag record it in the display's input
    // state.
    os_GetTimeVal(&d->input.pointerTime);
    d->input.pointerMoved = 1;
    x11_PokePointerWatch(w->connection);
    if (w->moving || w->resizing)
        followPointer(w);
    else if (d->flags & DISPF_BORDERLESS)
        showPressCursor(d, w, ev->xmotion.x, ev->xmotion.y);
}

// ---- window-manager events ----

void handleConfigure(DisplayRecord *d, X11Window *w, XEvent *ev)
{
    int x = 0, y = 0;
    Window child;
    // The position in a ConfigureNotify can be relative to a window manager's frame. Translating
    // the window's corner 0, 0 to the root gives the real place on the screen.
    if (XTranslateCoordinates(w->display, w->window, w->root ? w->root : DefaultRootWindow(w->display), 0, 0, &x, &y,
                              &child)) {
        // The translated point is the corner of the client area; taking off the border gives the
        // outer corner, which input.x and input.y hold.
        d->input.x = x - d->borderLeft;
        d->input.y = y - d->borderTop;
    }
    w->pendingWidth = ev->xconfigure.width;
    w->pendingHeight = ev->xconfigure.height;
    // A size change is already waiting, so the newest size stored above is enough and nothing is
    // posted.
    if (w->sizePending)
        return;
    // An unchanged size means the window only moved. A changed one waits for followUps, so a live
    // resize does not set the geometry again at every step.
    if (ev->xconfigure.width == d->input.width && ev->xconfigure.height == d->input.height)
        post(d, IEV_MOVEWINDOW, 0, 0, 0);
    else
        w->sizePending = 1;
}

bool windowHidden(X11Window *w)
{
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    bool hidden = false;
    // A missing property or one of another format counts as not hidden.
    if (XGetWindowProperty(w->display, w->window, w->netWmState, 0, 1024, False, AnyPropertyType, &type, &format,
                           &count, &after, &data) == Success &&
        data && format == 32) {
        const auto *atoms = reinterpret_cast<const unsigned long *>(data);
        for (unsigned long i = 0; i < count; ++i)
            if (atoms[i] == w->netWmStateHidden)
                hidden = true;
    }
    if (data)
        XFree(data);
    return hidden;
}

void handleWindowState(DisplayRecord *d, X11Window *w)
{
    const bool hidden = windowHidden(w);
    // Comparing with the stored state gives one event per change, although the property may be
    // rewritten many times. A display that is neither open nor minimized is left alone.
    if (hidden && d->input.state == DISPSTATE_OPEN) {
        post(d, IEV_HIDEWINDOW, 0, 0, 0);
        d->input.state = DISPSTATE_MINIMIZED;
    } else if (!hidden && d->input.state == DISPSTATE_MINIMIZED) {
        post(d, IEV_SHOWWINDOW, 0, 0, 0);
        d->input.state = DISPSTATE_OPEN;
    }
}

// Returns true when the event asks the run to end.
bool handleEvent(VMState *vm, DisplayRecord *d, X11Window *w, XEvent *ev)
{
    switch (ev->type) {
    case KeyPress:
    case KeyRelease:
        return handleKey(d, w, ev);
    case ButtonPress:
    case ButtonRelease:
        handleButton(d, w, ev);
        break;
    case MotionNotify:
        handleMotion(d, w, ev);
        break;
    case EnterNotify:
    case LeaveNotify:
        break;
    case FocusIn:
        w->inputFocus = 1;
        if (w->inputContext)
            XSetICFocus(w->inputContext);
        // Focus changes caused by a keyboard grab carry another mode. They update inputFocus and
        // the input context but must not look like the window being activated.
        if (ev->xfocus.mode == NotifyNormal) {
            post(d, IEV_ACTIVEWINDOW, 0, 0, 0);
            d->input.active = 1;
        }
        break;
    case FocusOut:
        w->inputFocus = 0;
        if (w->inputContext)
            XUnsetICFocus(w->inputContext);
        // As with FocusIn, only a normal change posts an event. The key states below are cleared
        // for every mode.
        if (ev->xfocus.mode == NotifyNormal) {
            post(d, IEV_INACTIVEWINDOW, 0, 0, 0);
            d->input.active = 0;
        }
        // Whatever takes the keyboard (another window, the window manager's Alt+Tab grab), the
        // releases of keys held now go elsewhere: none may count as still held, modifiers included.
        std::memset(d->input.keyState, 0, sizeof d->input.keyState);
        std::memset(d->input.rawKeyState, 0, sizeof d->input.rawKeyState);
        clearModifiers(w);
        break;
    case Expose:
        // count tells how many Expose events still follow, so only the last of a series leads to
        // drawing.
        if (ev->xexpose.count != 0)
            break;
        // During a live resize the exposed part is just filled with 0, and the costly full refresh
        // is left for later. The event counts from the window's corner, hence the margins are
        // taken off.
        if (w->sizePending && button1Held(w))
            x11_FillRect(d, ev->xexpose.x - d->marginLeft, ev->xexpose.y - d->marginTop, ev->xexpose.width,
                         ev->xexpose.height, 0);
        else
            w->refreshNeeded = 1;
        break;
    case UnmapNotify:
        w->mapped = 0;
        break;
    case MapNotify:
        // Only the first mapping reports the window as shown here; later shows are reported by
        // handleWindowState.
        if (!w->shownOnce) {
            post(d, IEV_SHOWWINDOW, 0, 0, 0);
            w->shownOnce = 1;
        }
        w->mapped = 1;
        break;
    case ConfigureNotify:
        handleConfigure(d, w, ev);
        break;
    case PropertyNotify:
        // Other properties matter only to a clipboard transfer in state 2, which goes on with each
        // new property value. A transfer in state 1 is served through SelectionNotify instead.
        if (ev->xproperty.atom == w->netWmState) {
            handleWindowState(d, w);
        } else if (ev->xproperty.state == PropertyNewValue && x11_ClipboardTransferState(w) == 2) {
            flushPosts();
            x11_HandleClipboardData(w, ev);
        }
        break;
    case SelectionClear:
        flushPosts();
        x11_DropClipboardData(w);
        break;
    case SelectionRequest:
        flushPosts();
        x11_ServeSelectionRequest(w, &ev->xselectionrequest);
        break;
    case SelectionNotify:
        flushPosts();
        x11_HandleSelectionNotify(vm, d, w, ev);
        break;
    case ClientMessage:
        flushPosts();
        // Drop messages are also client messages, so the drop code looks first and answers
        // non-zero for the ones it used.
        if (x11_HandleDndMessage(vm, d, w, &ev->xclient))
            break;
        if (ev->xclient.format == 32 && Atom(ev->xclient.data.l[0]) == w->wmDeleteWindow) {
            post(d, IEV_CLOSEWINDOW, 0, 0, 0);
            // Only noted here. followUps turns it into the end of the run unless closeHandled is
            // set.
            w->closeRequested = 1;
        }
        break;
    default: {
        // Extension events get their numbers from the server at run time and cannot be case
        // labels. The first XFixes event is the selection change, which is posted only when the
        // display has a handler for it.
        const X11Extensions *e = x11_GetExtensions();
        const int32_t slot = clipboardHandlerSlot();
        X11Connection *c = w->connection;
        if (e->xfixes && c && c->xfixesMajor > 0 && ev->type == c->xfixesEventBase && slot >= 0 &&
            d->input.handlers[slot].function != -1)
            post(d, IEV_CLIPBOARDCHANGE, 0, 0, 0);
        break;
    }
    }
    return false;
}

DisplayRecord *displayOfEvent(Display *dpy, const XEvent &ev)
{
    for (DisplayRecord *d = firstDisplay(); d; d = nextDisplay(d)) {
        // Both the connection and the window must match, because window ids are unique within one
        // server only. Events of windows that belong to no display give null and are dropped.
        X11Window *w = windowOf(d);
        if (w && w->display == dpy && w->window == ev.xany.window)
            return d;
    }
    return nullptr;
}

// The budget is read once an event: the coarse clock costs a fraction of the precise one, and its
// few milliseconds of grain are nothing against 50.
int64_t budgetClock()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    return int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// The work that waits for the whole batch of events: 0 go on, 1 quit, else an error code.
int32_t followUps(VMState *vm, DisplayRecord *d, X11Window *w)
{
    // Done once per batch, however many events asked for it.
    if (w->refreshNeeded) {
        disp_RefreshAll(vm, d, 2);
        w->refreshNeeded = 0;
    }
    uint32_t leftMouseQuit = 0, escapeQuit = 0, ctrlCQuit = 0;
    evt_GetQuitKeys(&leftMouseQuit, &escapeQuit, &ctrlCQuit);
    int32_t answer = 0;
    if (d->input.leftButton && leftMouseQuit)
        answer = 1;
    // lastKey is the last key of this batch, since x11_HandleEvents resets it to -1 at its start.
    if (w->lastKey == int32_t(kKeyEsc) && escapeQuit)
        answer = 1;
    // -1 means no request, 1 gives mode 2 and 0 gives mode 1. The window's present size becomes
    // the screen size asked for.
    if (w->modeRequest != -1) {
        d->mode.mode = w->modeRequest ? 2 : 1;
        d->mode.screenWidth = d->input.width;
        d->mode.screenHeight = d->input.height;
        // Cleared before the display is opened again, because w may no longer be valid after that
        // call.
        w->modeRequest = -1;
        if (int32_t err = disp_OpenDisplay(vm, d, DISPOPEN_MODECHANGE))
            return err;
        evt_PostInputEvent(d, IEV_MODESWITCH, 0, 0, 0, nullptr);
        // Opening may have made a new window record, so the handle is read again. Without a window
        // the steps below have nothing to work on.
        w = windowOf(d);
        if (!w || !w->display)
            return answer;
    }
    // The size is applied only once button 1 is up; until then it stays pending for a later call.
    // The server is asked only when a size is waiting.
    if (w->sizePending && !button1Held(w)) {
        evt_PostInputEvent(d, IEV_SIZEWINDOW, 0, 0, 0, nullptr);
        w->sizePending = 0;
        // Keeps the size at 1 or more, whatever was recorded.
        const int32_t width = w->pendingWidth > 0 ? w->pendingWidth : 1;
        const int32_t height = w->pendingHeight > 0 ? w->pendingHeight : 1;
        if (int32_t err = disp_SetDisplayGeometry(vm, d, DISP_KEEPPOSITION, DISP_KEEPPOSITION, width, height,
                                                  d->smoothScale, 0, 0, DISPGEO_SYSTEMSCALE))
            return err;
    }
    if (w->closeRequested && !d->input.closeHandled)
        answer = 1;
    return answer;
}

}  // namespace

uint32_t x11_EventsLeftOver()
{
    return g_leftOver;
}

void x11_SetEventsLeftOver(uint32_t on)
{
    g_leftOver = on ? 1 : 0;
}

void x11_SetEventTrace(void (*trace)(const XEvent *event))
{
    g_trace = trace;
}

void x11_ResetInputState(DisplayRecord *display)
{
    // Window records of this back end belong to the displays of the list; a display outside it
    // (a requester's stand-in) carries a handle of someone else's.
    for (DisplayRecord *d = firstDisplay(); d; d = nextDisplay(d)) {
        if (d == display) {
            if (X11Window *w = windowOf(d))
                clearModifiers(w);
            return;
        }
    }
}

int32_t x11_WaitEvents(VMState *, uint32_t)
{
    // Clearing the flag here skips exactly one sleep; if the next call runs out of time too, it
    // sets the flag again.
    if (g_leftOver) {
        g_leftOver = 0;
        return 0;
    }
    // Events that a round trip already read into Xlib's queue leave the socket quiet: waiting on
    // it would sleep with them unhandled.
    for (X11Connection *c = x11_FirstConnection(); c; c = c->next)
        if (c->display && !c->broken && XEventsQueued(c->display, QueuedAlready) > 0)
            return 0;
    return os_WaitForWakeup();
}

int32_t x11_HandleEvents(VMState *vm, uint32_t, uint32_t, uint32_t *result)
{
    uint32_t scratch = 0;
    if (!result)
        result = &scratch;
    *result = 0;
    os_DrainWakePipe(vm);
    for (DisplayRecord *d = firstDisplay(); d; d = nextDisplay(d)) {
        if (X11Window *w = windowOf(d)) {
            // These fields describe a single call. The drag flags and sizePending are not reset,
            // because a drag or a waiting size lasts over many calls.
            w->closeRequested = 0;
            w->lastKey = -1;
            w->modeRequest = -1;
            w->refreshNeeded = 0;
        }
    }
    // An error is told from a normal end by *result: both return 1, but a normal end leaves it 0.
    if (int32_t err = disp_ProcessPendingRefresh(vm)) {
        *result = uint32_t(err);
        return 1;
    }
    bool quit = false;
    int64_t start = 0;
    bool started = false;
    for (X11Connection *c = x11_FirstConnection(); c; c = c->next) {
        if (!c->display || c->broken)
            continue;
        // XPending flushes and reads the socket on every call; what Xlib already holds needs neither.
        while (XEventsQueued(c->display, QueuedAlready) > 0 || XPending(c->display) > 0) {
            // The clock starts with the first event found, so a call with nothing to read never
            // looks at it. It is not restarted for the next connection: all of them share the one
            // budget.
            if (!started) {
                start = budgetClock();
                started = true;
            } else if (budgetClock() - start > kBudgetMicros) {
                g_leftOver = 1;
                break;
            }
            XEvent ev;
            // Does not block, as the loop condition has just found an event.
            XNextEvent(c->display, &ev);
            if (g_trace)
                g_trace(&ev);
            // Requestors of an incremental send take its chunks on windows of their own.
            if (ev.type == PropertyNotify && x11_HandleSendProgress(c->display, &ev.xproperty))
                continue;
            // The display is looked up for each event anew. A quit request is only collected, so
            // the remaining events of the batch are still handled.
            if (DisplayRecord *d = displayOfEvent(c->display, ev))
                quit |= handleEvent(vm, d, windowOf(d), &ev);
        }
    }
    x11_ExpireSends();
    flushPosts();
    if (g_trace)
        g_trace(nullptr);
    for (DisplayRecord *d = firstDisplay(); d; d = nextDisplay(d)) {
        X11Window *w = windowOf(d);
        if (!w || !w->display)
            continue;
        // 1 asks for the end but lets the other displays finish their work. Any other non-zero
        // value is an error and stops at once.
        const int32_t r = followUps(vm, d, w);
        if (r == 1) {
            quit = true;
        } else if (r) {
            *result = uint32_t(r);
            return 1;
        }
    }
    obj_RefreshResourceMonitor(vm, 0);
    // The request goes into the event system's flag, so the return value also covers an end that
    // was asked for elsewhere.
    if (quit)
        evt_SetEndRequested(1);
    return evt_EndRequested() ? 1 : 0;
}

void x11_MoveWindow(DisplayRecord *display)
{
    X11Window *w = display ? windowOf(display) : nullptr;
    if (!w || !w->display || !w->window)
        return;
    XMoveWindow(w->display, w->window, display->input.x, display->input.y);
    XFlush(w->display);
}

int32_t x11_GetRegionEdge(DisplayRecord *d, int32_t x, int32_t y, const DisplayRegion *r, int32_t *offsetX,
                          int32_t *offsetY)
{
    const int32_t w = d->input.width, h = d->input.height;
    // The right and bottom edges are inclusive, to match the zones below.
    const int32_t rx1 = r->x, ry1 = r->y, rx2 = r->x + r->width - 1, ry2 = r->y + r->height - 1;
    // A band along the window's border with inclusive corners, and the edge number a region
    // touching it stands for.
    struct Zone {
        int32_t x1, y1, x2, y2, edge;
    };
    // The bottom-left corner zone reaches one column further than the others.
    const Zone zones[8] = {
        {0, 0, 9, 9, 0},           {0, h - 10, 10, h - 1, 1},     {w - 10, 0, w - 1, 9, 2},
        {w - 10, h - 10, w - 1, h - 1, 3}, {0, 0, 9, h - 1, 4},   {w - 10, 0, w - 1, h - 1, 5},
        {0, 0, w - 1, 9, 6},       {0, h - 10, w - 1, h - 1, 7},
    };
    // Used when the region touches no border zone at all: it then resizes from the bottom right.
    int32_t edge = 3;
    // The region's rectangle is tested, not the pointer. Corners come before sides, since the side
    // bands cover them too. In a 200 x 100 window a region from 190, 90 to 199, 99 gives edge 3; a
    // bar along the whole bottom meets zone 1 first, and only one kept within columns 11 to 189
    // gives edge 7.
    for (const Zone &z : zones) {
        if (gfx_BoxesOverlap(rx1, ry1, rx2, ry2, z.x1, z.y1, z.x2, z.y2)) {
            edge = z.edge;
            break;
        }
    }
    // For the left edges the offset is the press position itself, as the window begins at 0. For
    // the right ones it counts from the region's last column: 199 with a press at 195 gives 4.
    // followPointer subtracts the first kind and adds the second.
    if (edge == 0 || edge == 1 || edge == 4)
        *offsetX = x;
    else if (edge == 2 || edge == 3 || edge == 5)
        *offsetX = rx2 - x;
    if (edge == 0 || edge == 2 || edge == 6)
        *offsetY = y;
    else if (edge == 1 || edge == 3 || edge == 7)
        *offsetY = ry2 - y;
    return edge;
}

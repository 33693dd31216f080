// Mouse pointers on X11. libXcursor is optional: without it standard pointers still work and only
// custom images are refused.
#include "display/x11/x11_cursor.h"

#include <X11/Xcursor/Xcursor.h>
#include <X11/Xlib.h>
#include <dlfcn.h>

#include <cstdio>

#include "core/os/os.h"
#include "display/disp.h"
#include "display/x11/x11_conn.h"
#include "vm/err/err_codes.h"

namespace {

using ImageCreateFn = XcursorImage *(*)(int, int);
using ImageDestroyFn = void (*)(XcursorImage *);
using ImageLoadCursorFn = Cursor (*)(Display *, const XcursorImage *);

// Either everything here is null (before the first open, after a failed one, after an unload) or
// library is set and an entry point is null only when dlsym did not find it.
struct Xcursor {
    void *library;
    ImageCreateFn imageCreate;
    ImageDestroyFn imageDestroy;
    ImageLoadCursorFn imageLoadCursor;
};

Xcursor g_xc{};
// Only the pointer is kept, so the caller's string has to stay alive until openLibrary has used
// it.
const char *g_libraryName = nullptr;
// x11_LoadXcursor asked; the first custom image opens the library.
bool g_pending = false;

// A missing entry point costs a warning and leaves a null pointer, which x11_XcursorLoaded later
// turns into "not usable". The library handle must be set before this is called.
void *symbol(const char *name)
{
    void *p = dlsym(g_xc.library, name);
    if (!p)
        std::printf("WARNING: Library function %s not found in %s!\n", name, "xcursor_base");
    return p;
}

X11Window *windowOf(DisplayRecord *d)
{
    return d ? reinterpret_cast<X11Window *>(d->input.platformHandle) : nullptr;
}

// Xcursor blends premultiplied pixels: straight ones would make soft edges too bright.
uint32_t premultiply(uint32_t argb)
{
    const uint32_t a = argb >> 24;
    // An opaque pixel would come out of the scaling unchanged, so it skips the arithmetic.
    if (a == 255)
        return argb;
    // Adding 127 rounds to the nearest value instead of down: with alpha 128 a channel of 1 gives
    // (128 + 127) / 255 = 1, where plain division would give 0.
    auto scale = [a](uint32_t c) { return (c * a + 127) / 255; };
    return a << 24 | scale((argb >> 16) & 0xFF) << 16 | scale((argb >> 8) & 0xFF) << 8 | scale(argb & 0xFF);
}

}  // namespace

void x11_SetXcursorLibraryName(const char *name)
{
    g_libraryName = name;
}

namespace {

void openLibrary()
{
    // Making a cursor hooks the library into the display's close: it must stay mapped until the
    // last connection closes, whenever its handle is dropped.
    g_xc.library = dlopen(g_libraryName ? g_libraryName : "libXcursor.so.1", RTLD_LAZY | RTLD_NODELETE);
    // The entry points stay null, and g_pending is already cleared, so nothing is tried again
    // until x11_LoadXcursor is called once more.
    if (!g_xc.library)
        return;
    g_xc.imageCreate = reinterpret_cast<ImageCreateFn>(symbol("XcursorImageCreate"));
    g_xc.imageDestroy = reinterpret_cast<ImageDestroyFn>(symbol("XcursorImageDestroy"));
    g_xc.imageLoadCursor = reinterpret_cast<ImageLoadCursorFn>(symbol("XcursorImageLoadCursor"));
}

}  // namespace

void x11_LoadXcursor()
{
    // Only custom pointer images need the library: most runs never map it.
    if (!g_xc.library)
        g_pending = true;
}

// Image chains should be freed before this: x11_FreeCursorImage needs imageDestroy, which is null
// afterwards.
void x11_UnloadXcursor()
{
    if (g_xc.library)
        dlclose(g_xc.library);
    g_xc = Xcursor{};
    g_pending = false;
}

// This is more than a query: with a load pending it opens the library. A library that lacks any of
// the three functions counts as not loaded.
bool x11_XcursorLoaded()
{
    if (g_pending) {
        // Cleared before the attempt, so a missing library is searched for once and not again for
        // each custom image.
        g_pending = false;
        openLibrary();
    }
    return g_xc.library && g_xc.imageCreate && g_xc.imageDestroy && g_xc.imageLoadCursor;
}

int32_t x11_CreateCursorImage(const uint32_t *argb, int32_t width, int32_t height, int32_t hotX, int32_t hotY,
                              CursorImageRecord **out)
{
    *out = nullptr;
    if (!x11_XcursorLoaded())
        return ERR_XCURSOR;
    // The first record keeps connection and cursor at zero. x11_SetCursor and x11_CursorImageCount
    // tell it from the per-server links that way.
    auto *first = static_cast<CursorImageRecord *>(os_Alloc(sizeof(CursorImageRecord), 1));
    if (!first)
        return ERR_MEM;
    XcursorImage *image = g_xc.imageCreate(width, height);
    if (!image) {
        os_Free(first);
        return ERR_MEM;
    }
    // Widened before multiplying, so large sizes do not overflow 32 bits. The caller's array must
    // hold this many pixels, row after row.
    const size_t count = size_t(width) * size_t(height);
    for (size_t i = 0; i < count; i++)
        image->pixels[i] = premultiply(argb[i]);
    image->xhot = XcursorDim(hotX);
    image->yhot = XcursorDim(hotY);
    first->image = image;
    *out = first;
    return 0;
}

void x11_FreeCursorImage(CursorImageRecord *chain)
{
    while (chain) {
        // Read before the record is freed. The connections named in the links must still exist
        // here, as their display is used to free each cursor.
        CursorImageRecord *next = chain->next;
        if (chain->image && g_xc.imageDestroy)
            g_xc.imageDestroy(static_cast<XcursorImage *>(chain->image));
        if (chain->cursor && chain->connection && chain->connection->display)
            XFreeCursor(chain->connection->display, chain->cursor);
        os_Free(chain);
        chain = next;
    }
}

int32_t x11_CursorImageCount(const CursorImageRecord *chain)
{
    int32_t n = 0;
    for (; chain; chain = chain->next)
        n += chain->cursor != 0;
    return n;
}

void x11_SetCursor(DisplayRecord *d, CursorImageRecord *chain, int32_t kind)
{
    X11Window *w = windowOf(d);
    if (!w || !w->display || !w->window)
        return;
    // Any kind other than 1 and 2 leaves None, with which XDefineCursor makes the window show its
    // parent's cursor.
    Cursor cursor = None;
    if (kind == 1) {
        cursor = x11_ConnectionCursor(w->connection, X11CURSOR_BUSY);
    } else if (kind == 2) {
        if (!chain || !chain->image)
            return;
        // A cursor id is valid on one server only, so the chain is searched for a link of this
        // window's connection. When there is none, last ends on the final record, where the new
        // link is appended.
        CursorImageRecord *link = chain->next;
        CursorImageRecord *last = chain;
        for (; link && link->connection != w->connection; link = link->next)
            last = link;
        if (!link) {
            if (!g_xc.imageLoadCursor)
                return;
            link = static_cast<CursorImageRecord *>(os_Alloc(sizeof(CursorImageRecord), 1));
            if (!link)
                return;
            link->connection = w->connection;
            link->cursor = g_xc.imageLoadCursor(w->display, static_cast<XcursorImage *>(chain->image));
            last->next = link;
        }
        cursor = link->cursor;
    }
    XDefineCursor(w->display, w->window, cursor);
    // Remembered for x11_ShowPointer and for the event code, which put this cursor back after
    // another one was shown for a while.
    w->currentCursor = cursor;
    XFlush(w->display);
}

void x11_HidePointer(DisplayRecord *d)
{
    X11Window *w = windowOf(d);
    if (!w || !w->display || !w->window || !w->connection)
        return;
    // currentCursor keeps its value, so x11_ShowPointer can restore what was visible before.
    XDefineCursor(w->display, w->window, x11_ConnectionCursor(w->connection, X11CURSOR_BLANK));
    XFlush(w->display);
}

void x11_ShowPointer(DisplayRecord *d)
{
    X11Window *w = windowOf(d);
    if (!w || !w->display || !w->window)
        return;
    XDefineCursor(w->display, w->window, w->currentCursor);
    XFlush(w->display);
}

void x11_WarpPointer(DisplayRecord *d, int32_t x, int32_t y)
{
    X11Window *w = windowOf(d);
    if (!w || !w->display || !w->window)
        return;
    // The source window None makes the move unconditional, wherever the pointer is now. The
    // coordinates count from the corner of w->window.
    XWarpPointer(w->display, None, w->window, 0, 0, 0, 0, x, y);
    XFlush(w->display);
}

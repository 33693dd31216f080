// Snapshots and desktop grabs. Everything reads the screen through disp_GrabScreenPixels, so a
// display adapter that grabs the screen itself serves all of them.
#include "display/disp_snapshot.h"

#include <algorithm>

#include "core/player/plr_startup.h"
#include "core/util/util.h"
#include "display/disp.h"
#include "display/disp_adapter.h"
#include "display/disp_open.h"
#include "display/disp_refresh.h"
#include "display/x11/x11_conn.h"
#include "display/x11/x11_window.h"
#include "gfx/gfx_adapter.h"
#include "gfx/pixel/gfx_argb.h"
#include "gfx/gfx_bitmap.h"
#include "gfx/gfx_copy.h"
#include "gfx/graphics_lib.h"
#include "image/bgpic/bgpic.h"
#include "image/brush/brush.h"
#include "image/img_save.h"
#include "vm/aux/aux.h"
#include "vm/aux/aux_args_conv.h"
#include "vm/err/err_codes.h"
#include "vm/vm.h"

namespace {

enum SnapshotMode : int32_t {
    SNAPWINDOW = 0,
    SNAPDISPLAY = 1,
    SNAPDESKTOP = 2,
};

// The flag alone is not enough, the function must be there too. On null the callers fall back to
// the X server.
const DisplayAdapter *grabbingAdapter()
{
    const DisplayAdapter *a = gfx_GetDisplayAdapter();
    return a && (a->flags & DISPADAPTER_GRABSCREEN) && a->GrabScreenPixels ? a : nullptr;
}

// Without a display adapter the screen lives on an X server: a server that cannot be reached is
// reported as such rather than as a monitor or grab failure.
int32_t checkConnection(DisplayRecord *d)
{
    // Any adapter ends the check here, even one that cannot grab the screen.
    if (gfx_GetDisplayAdapter())
        return 0;
    X11Connection *c = nullptr;
    return x11_OpenConnection(d ? d->xServer : nullptr, &c);
}

// What a snapshot writes: borrowed bitmaps of the display or a grab the command owns.
struct Picture {
    // The bitmaps are borrowed unless the matching owns flag is set. A picture is handed around by
    // pointer, since a copy would free owned bitmaps twice.
    EngineBitmap *pixels = nullptr;
    EngineBitmap *pens = nullptr;
    const uint32_t *palette = nullptr;
    // Stays 24 for pixel pictures; a pen plane brings the depth of its own picture.
    int32_t depth = 24;
    int32_t width = 0, height = 0;
    bool ownsPixels = false, ownsPens = false;
    ~Picture()
    {
        if (ownsPixels && pixels)
            gfx_FreePixelBitmap(pixels);
        if (ownsPens && pens)
            gfx_FreePenPlane(pens);
    }
};

// Frees the save options' tags on every way out of the command, including an error while they are
// still being read.
struct TagsGuard {
    UserTag *tags = nullptr;
    ~TagsGuard() { aux_FreeUserTags(tags); }
};

int32_t grabInto(DisplayRecord *d, int32_t x, int32_t y, int32_t w, int32_t h, Picture *p)
{
    if (int32_t e = disp_GrabScreenPixels(d, x, y, w, h, 0, 0, &p->pixels))
        return e;
    // Set only after the grab succeeded, so a failed one leaves nothing for the destructor to
    // free.
    p->ownsPixels = true;
    p->width = w;
    p->height = h;
    return 0;
}

// Tries three sources in order: the front buffer of a double buffered display, the display's copy
// of its picture, and last a fresh rendering of the background picture. Only the last can hand
// over bitmaps that the command has to free.
int32_t displayPicture(VMState *L, DisplayRecord *d, Picture *p)
{
    // The adapter's own double buffer cannot be read back.
    if (d->adapterDoubleBuffer || (d->doubleBufferSuspended && d->savedAdapterDoubleBuffer))
        return ERR_WRONGUSAGE;
    BGPicNode *bgpic = d->bgpic;
    if (!bgpic)
        return ERR_WRONGUSAGE;
    p->width = bgpic->target.scaledWidth > 0 ? bgpic->target.scaledWidth : d->input.width;
    p->height = bgpic->target.scaledHeight > 0 ? bgpic->target.scaledHeight : d->input.height;
    // A suspended double buffer still has its front buffer, so it is read the same way as an
    // active one.
    if (d->doubleBuffering || d->doubleBufferSuspended) {
        p->pixels = d->frontBuffer.pixels;
        p->pens = d->frontBuffer.pens;
    } else if (d->backgroundCopy.pixels || d->backgroundCopy.pens) {
        // Drawing into a display goes into its copy of the picture, so the picture as the
        // display holds it (its layers composed in) is what the script sees.
        uint32_t *palette = nullptr;
        if (int32_t e = disp_GetBGPicOutput(L, d, bgpic, &p->pixels, &p->pens, &palette))
            return e;
        // This output has the picture's shown size, so the scaled size chosen above is replaced.
        p->width = bgpic->target.shownWidth;
        p->height = bgpic->target.shownHeight;
    } else {
        uint32_t isPrivate = 0;
        if (int32_t e = bgpic_RenderBGPicImage(L, bgpic, 0, 0, p->width, p->height, &p->pixels, &p->pens, &isPrivate))
            return e;
        // One answer covers both bitmaps: a private rendering is freed by Picture, a shared one is
        // left to its holder.
        p->ownsPixels = p->ownsPens = isPrivate != 0;
    }
    // Pens mean nothing without their colours, so the palette and its depth go along with them.
    if (p->pens) {
        p->palette = bgpic->target.palette;
        p->depth = bgpic->target.depth;
    }
    return 0;
}

}  // namespace

// On success the caller owns the bitmap in out and frees it with gfx_FreePixelBitmap or passes it
// on. The two extra values reach only an adapter that grabs by itself; the X server path does not
// use them.
int32_t disp_GrabScreenPixels(DisplayRecord *d, int32_t x, int32_t y, int32_t width, int32_t height, uintptr_t zero1,
                              uintptr_t zero2, EngineBitmap **out)
{
    *out = nullptr;
    if (const DisplayAdapter *a = grabbingAdapter()) {
        uint32_t *argb = a->GrabScreenPixels(d ? disp_AdapterHandle(d) : nullptr, x, y, width, height, zero1, zero2);
        if (!argb)
            return ERR_GRABSCREEN;
        EngineBitmap *mask = nullptr;
        const int32_t e =
            gfx_CreateBitmapsFromARGB(argb, -1, width, height, width, 0, 0, d, out, &mask, nullptr);
        // Comes after the conversion, which reads the buffer, and before the result is returned,
        // so that a failed conversion gives the buffer back too.
        if (a->FreeGrabScreenPixels)
            a->FreeGrabScreenPixels(argb);
        // The callers take only the pixels, so a mask made along with them is dropped.
        if (mask)
            gfx_FreeMask(mask);
        return e;
    }
    *out = x11_GrabDesktop(d, x, y, width, height);
    return *out ? 0 : ERR_GRABSCREEN;
}

// Grabs the display's monitor and copies it over the display's picture. A display that is not in
// desktop mode, or has no picture, is left as it is and counts as success.
int32_t disp_GrabDesktopPicture(DisplayRecord *d)
{
    if (!d->mode.desktop || !d->bgpic)
        return 0;
    int32_t mx, my, mw, mh;
    if (disp_GetMonitorGeometry(d, d->monitor, &mx, &my, &mw, &mh))
        return ERR_GETMONITORINFO;
    EngineBitmap *grab = nullptr;
    if (int32_t e = disp_GrabScreenPixels(d, mx, my, mw, mh, 0, 0, &grab))
        return e;
    // The picture and the display's copies of it, which the window is drawn from.
    RenderTarget &t = d->bgpic->target;
    EngineBitmap *into[] = {t.source.pixels, d->backgroundCopy.pixels, d->backBuffer.pixels};
    // Holds the result of the last copy. The first one that is not 0 stops the remaining copies
    // and is returned after the grab has been freed.
    int32_t copied = 0;
    // Each copy is cut to the smaller of the two sizes: a 1920 by 1080 monitor and a 1280 by 1024
    // picture give 1280 by 1024.
    for (EngineBitmap *b : into)
        if (b && !copied)
            copied = gfx_CopyPixels(grab, 0, 0, b, 0, 0, std::min(mw, t.sourceWidth), std::min(mh, t.sourceHeight));
    gfx_FreePixelBitmap(grab);
    return copied;
}

// Reads the options, gets a Picture for the chosen mode and hands it to the image saver. The two
// guards, p and tags, are destroyed only after the save, so the bitmaps and tags are valid
// throughout it.
int disp_CmdSaveSnapshot(VMState *L)
{
    L = aux_CheckArgs(L, 1, 4, 0, 0);
    const char *file = aux_CheckString(L, 1, nullptr);
    const int32_t mode = aux_OptInteger(L, 2, SNAPWINDOW);
    int32_t format = aux_OptInteger(L, 3, 0);
    int32_t quality = 90, depth = 8, dither = 0;
    uint32_t fill = 0xFFFFFFFFu;
    char adapter[256];
    // The default goes in first, so that without a fourth argument the name is already set.
    plr_GetDefaultAdapter(adapter, PLR_ADAPTER_FILE);
    TagsGuard tags;
    if (vm_GetTop(L) >= 4)
        if (int32_t e = gfx_ReadSaveOptions(L, 4, &format, &fill, &quality, &depth, &dither, adapter, &tags.tags))
            return e;
    DisplayRecord *d = disp_GetCurrentDisplay();
    if (!d)
        return ERR_WRONGUSAGE;
    Picture p;
    switch (mode) {
    case SNAPDISPLAY:
        if (int32_t e = displayPicture(L, d, &p))
            return e;
        break;
    case SNAPDESKTOP: {
        // Checked before the monitor is asked for, so that a missing server shows up under its own
        // error code.
        if (int32_t e = checkConnection(d))
            return e;
        int32_t mx, my, mw, mh;
        if (int32_t e = disp_GetMonitorGeometry(d, d->monitor, &mx, &my, &mw, &mh))
            return e;
        if (int32_t e = grabInto(d, mx, my, mw, mh, &p))
            return e;
        break;
    }
    case SNAPWINDOW:
        if (d->input.state != DISPSTATE_OPEN)
            return ERR_CLOSEDDISPLAY;
        // The borders are added to the inner size: 640 wide with a borderWidth of 16 grabs 656.
        if (int32_t e = grabInto(d, d->input.x, d->input.y, d->input.width + d->borderWidth,
                                 d->input.height + d->borderHeight, &p))
            return e;
        break;
    default: return ERR_WRONGUSAGE;
    }
    // The depth option counts only for pixel pictures; a pen plane is saved with its own depth.
    // The default fill turns into -1 in the cast.
    return img_SaveImage(format, p.pixels, p.width, p.height, file, adapter, tags.tags, nullptr, int32_t(fill),
                         nullptr, p.pens, p.palette, p.pens ? p.depth : depth, -1, quality, dither, 0);
}

// With a number, the grab becomes the brush of that number and nothing is returned. With nil, the
// script gets the new brush's handle.
int disp_CmdGrabDesktop(VMState *L)
{
    L = aux_CheckArgs(L, 1, 2, 0, 0);
    IntegerOrNil nid;
    aux_GetIntegerOrNil(&nid, L, 1);
    // An explicit nil counts as no rectangle, the same as leaving the argument out.
    const bool rectangleGiven = vm_GetTop(L) >= 2 && vm_Type(L, 2) != VT_NIL;
    if (rectangleGiven)
        aux_CheckTable(L, 2);
    ObjectId id = nid.isNil ? ObjectId{0, reinterpret_cast<void *>(uintptr_t{1})} : ObjectId{nid.value, nullptr};
    // A brush that already has this number makes room for the new one.
    if (!nid.isNil)
        if (int32_t e = brush_FreeBrush(L, &id, 0))
            return e;
    DisplayRecord *d = disp_GetCurrentDisplay();
    if (int32_t e = checkConnection(d))
        return e;
    int32_t mx, my, mw, mh;
    // Works without a current display too, then with monitor 0.
    if (disp_GetMonitorGeometry(d, d ? d->monitor : 0, &mx, &my, &mw, &mh))
        return ERR_GETMONITORINFO;
    int32_t x = mx, y = my, w = mw, h = mh;
    if (rectangleGiven) {
        aux_GetIntegerField(L, 2, "x", &x, nullptr);
        aux_GetIntegerField(L, 2, "y", &y, nullptr);
        aux_GetIntegerField(L, 2, "width", &w, nullptr);
        aux_GetIntegerField(L, 2, "height", &h, nullptr);
        if (x < 0 || y < 0)
            return ERR_WRONGUSAGE;
        // The rectangle ends at the monitor's right and bottom edges, counted from the monitor's
        // own origin so that a monitor away from the desktop origin is cut at its real edges.
        w = int32_t(std::min<int64_t>(w, int64_t(mx) + mw - x));
        // On a monitor from 0 to 1080, a y of 1000 and a height of 200 leave 80. The sum is formed
        // in 64 bits so that large values cannot overflow.
        h = int32_t(std::min<int64_t>(h, int64_t(my) + mh - y));
        // A start at or beyond the right or bottom edge leaves 0 or less, which is refused here.
        if (w < 1 || h < 1)
            return ERR_WRONGUSAGE;
    }
    EngineBitmap *pixels = nullptr;
    if (int32_t e = disp_GrabScreenPixels(d, x, y, w, h, 0, 0, &pixels))
        return e;
    BrushNode *node = nullptr;
    if (int32_t e = brush_AllocNode(&id, IMAGETYPE_RASTER, w, h, w, 0, nullptr, pixels, -1, nullptr, nullptr, nullptr,
                                    24, nullptr, nullptr, nullptr, 0, nullptr, &node)) {
        // The node takes the pixels only when it was made, so after a failure they are freed here.
        gfx_FreePixelBitmap(pixels);
        return e;
    }
    if (!nid.isNil)
        return 0;
    // Read after brush_AllocNode, which was given the address of id.
    vm_PushLightUserdata(L, id.handle);
    return 1;
}

// The one path every size change of a display takes, keeping proportions, system scaling of
// coordinates, the buffers of a display about to open, the window's regions, and full-screen
// scale in and out.
#include "display/disp_geometry.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "display/disp.h"
#include "display/disp_adapter.h"
#include "display/disp_open.h"
#include "display/x11/x11_conn.h"
#include "display/x11/x11_window.h"
#include "gfx/gfx_adapter.h"
#include "gfx/gfx_bitmap.h"
#include "gfx/gfx_position.h"
#include "image/bgpic/bgpic.h"
#include "layers/async.h"
#include "layers/layer_scale.h"
#include "video/vid_display.h"
#include "vm/aux/aux.h"
#include "vm/err/err.h"
#include "vm/err/err_codes.h"
#include "vm/vm.h"

namespace {

// Double to integer the way sizes are made from factors: toward zero, saturated, NaN 0.
int32_t truncSize(double v)
{
    // NaN is tested first because it fails these comparisons and would reach the cast, which is
    // undefined for NaN and for values outside the int32_t range. 2.9 gives 2 and -2.9 gives -2.
    if (std::isnan(v))
        return 0;
    if (v >= 2147483647.0)
        return INT32_MAX;
    if (v <= -2147483648.0)
        return INT32_MIN;
    return int32_t(v);
}

// A scaling mode alone does not count: disp_SetDisplayGeometry sets the scaled size to 0 for a
// display shown at its picture's size, and the factors then fall back to 1.0.
bool isScaled(const DisplayRecord *d)
{
    return (d->input.autoScale || d->input.layerScale) && d->scaledWidth > 0 && d->scaledHeight > 0;
}

int32_t pictureWidth(const DisplayRecord *d)
{
    return d->bgpic ? d->bgpic->target.scaledWidth : d->input.width;
}

int32_t pictureHeight(const DisplayRecord *d)
{
    return d->bgpic ? d->bgpic->target.scaledHeight : d->input.height;
}

// The scale factors of a scaled display: its scaled size over its picture's size.
void updateFactors(DisplayRecord *d)
{
    const int32_t w = pictureWidth(d), h = pictureHeight(d);
    // The size tests keep the divisions from a zero divisor. A 640x480 picture shown at 1920x960
    // gets factors 3.0 and 2.0.
    if (isScaled(d) && w > 0 && h > 0) {
        d->input.scaleX = double(d->scaledWidth) / w;
        d->input.scaleY = double(d->scaledHeight) / h;
    } else {
        d->input.scaleX = d->input.scaleY = 1.0;
    }
}

// Layers that show parts of the display's own picture keep showing it as it was.
int32_t detachOwnLayers(VMState *vm, DisplayRecord *d)
{
    BGPicNode *b = d->bgpic;
    if (!b || b->locked)
        return 0;
    const ObjectId id{b->header.id, b->header.handle};
    BGPicNode *found = nullptr;
    const int32_t e = bgpic_FindBGPic(vm, &id, &found, LOOKUP_MODIFY | LOOKUP_KEPTALIVE);
    // A picture the lookup does not reach (made by a test, not listed) has no layers to detach.
    return e == ERR_FINDBGPIC || e == ERR_FINDARRAY ? 0 : e;
}

// The double buffer's front buffer at the scaled size, for an autoscaled display.
int32_t remakeFrontBuffer(DisplayRecord *d)
{
    if (!d->doubleBuffering || d->adapterDoubleBuffer || !d->input.autoScale || !d->bgpic)
        return 0;
    const bool adapter = gfx_GetDisplayAdapter() != nullptr;
    // An adapter gets a buffer of the picture's size, as does a display with no scaled size;
    // otherwise the buffer has the size of the scaled output.
    const int32_t w = adapter || !isScaled(d) ? pictureWidth(d) : d->scaledWidth;
    const int32_t h = adapter || !isScaled(d) ? pictureHeight(d) : d->scaledHeight;
    disp_FreeBuffer(&d->frontBuffer);
    const uint32_t pens = d->bgpic->target.shown.pens != nullptr;
    return gfx_AllocPixelsOrPens(w, h, pens, &d->frontBuffer.pixels, &d->frontBuffer.pens);
}

// What a size change writes into the record before its bitmaps are made: put back when they
// cannot be had, so that the display stays exactly as it was.
struct GeometryFields {
    int32_t x, y, width, height;
    int32_t scaledWidth, scaledHeight;
    int32_t marginLeft, marginTop, marginRight, marginBottom;
    double scaleX, scaleY;
    uint32_t monitorRelativeX, monitorRelativeY;

    static GeometryFields of(const DisplayRecord *d)
    {
        // The values are matched to the members by position, so this list must keep the order in
        // which the struct declares them.
        return {d->input.x,        d->input.y,        d->input.width,     d->input.height,
                d->scaledWidth,    d->scaledHeight,   d->marginLeft,      d->marginTop,
                d->marginRight,    d->marginBottom,   d->input.scaleX,    d->input.scaleY,
                d->monitorRelativeX, d->monitorRelativeY};
    }
    void restore(DisplayRecord *d) const
    {
        d->input.x = x;
        d->input.y = y;
        d->input.width = width;
        d->input.height = height;
        d->scaledWidth = scaledWidth;
        d->scaledHeight = scaledHeight;
        d->marginLeft = marginLeft;
        d->marginTop = marginTop;
        d->marginRight = marginRight;
        d->marginBottom = marginBottom;
        d->input.scaleX = scaleX;
        d->input.scaleY = scaleY;
        d->monitorRelativeX = monitorRelativeX;
        d->monitorRelativeY = monitorRelativeY;
    }
};

// A bitmap that could not be allocated is the out-of-memory error, whichever allocator said so.
int32_t allocationError(int32_t e)
{
    return e == ERR_BITMAP || e == ERR_ALLOCCHUNKY ? int32_t(ERR_MEM) : e;
}

void resetTextCursor(DisplayRecord *d)
{
    d->cursorX = d->cursorY = 0;
    d->tabCount = 0;
    d->textMarginLeft = 0;
    d->textMarginRight = pictureWidth(d) - 1;
}

}  // namespace

void disp_SetScaledSize(DisplayRecord *d, BGPicNode *bgpic, int32_t W, int32_t H)
{
    const int32_t w = bgpic ? bgpic->target.scaledWidth : 0, h = bgpic ? bgpic->target.scaledHeight : 0;
    if ((d->flags & DISPF_KEEPPROPORTIONS) && bgpic && !bgpic_IsTransparent(bgpic) && w > 0 && h > 0) {
        // The proportion is a floating-point ratio taken first: h * W / w in integers gives
        // other sizes for some shapes.
        int32_t width = W;
        // An 800x400 picture in a 1000x400 window: full width would need height 500, more than
        // 400, so the height is set to 400 and the width becomes 800, with margins of 100 left and
        // right.
        int32_t height = truncSize(double(h) / double(w) * double(W));
        if (height > H) {
            width = truncSize(double(w) / double(h) * double(H));
            height = H;
        }
        d->scaledWidth = width;
        d->scaledHeight = height;
        d->marginLeft = (W - width) / 2;
        d->marginTop = (H - height) / 2;
        // The right and bottom margins take the remainder, so an odd pixel goes there and the
        // three parts add up to W exactly: 1001 less 800 gives 100 and 101. disp_PrepareBuffers
        // and disp_PrepareFullscreenScale rely on that sum to get the window size back.
        d->marginRight = W - width - d->marginLeft;
        d->marginBottom = H - height - d->marginTop;
        return;
    }
    d->scaledWidth = W;
    d->scaledHeight = H;
    d->marginLeft = d->marginTop = d->marginRight = d->marginBottom = 0;
}

int32_t disp_ResolveWindowPosition(DisplayRecord *d, int32_t v, uint32_t vertical, int32_t outer, int32_t origin,
                                   int32_t size)
{
    static constexpr int32_t xBands[] = {CENTER, LEFT, RIGHT, LEFTOUT, RIGHTOUT};
    static constexpr int32_t yBands[] = {CENTER, TOP, BOTTOM, TOPOUT, BOTTOMOUT};
    bool special = false;
    // A value up to GFX_POSITIONOFFSET away from a special position still counts as that position
    // with an offset. The sums are made in 64 bits so that they cannot overflow near the ends of
    // int32_t.
    for (int32_t c : vertical ? yBands : xBands)
        special = special || (int64_t(v) >= int64_t(c) - GFX_POSITIONOFFSET && int64_t(v) <= int64_t(c) + GFX_POSITIONOFFSET);
    if (special) {
        const int32_t r = vertical ? gfx_ResolveYPosition(v, outer, size, 0.0) : gfx_ResolveXPosition(v, outer, size, 0.0);
        return int32_t(int64_t(r) + origin);
    }
    const uint32_t relative = vertical ? d->monitorRelativeY : d->monitorRelativeX;
    // With a monitor origin of 1920, a plain 100 becomes 2020 when the axis is relative and stays
    // 100 otherwise.
    return relative ? int32_t(int64_t(v) + origin) : v;
}

void disp_ApplySystemScale(DisplayRecord *d, int32_t *x, int32_t *y)
{
    if (!d || !d->input.systemScale)
        return;
    auto scale = [d](int32_t *p) {
        // With a factor of 1.5, 101 becomes 151. Zero and negative values pass unchanged, as do
        // the two special values, which would lose their meaning if multiplied.
        if (p && *p > 0 && *p != 100000 && *p != 200000)
            *p = truncSize(*p * d->effectiveScale);
    };
    scale(x);
    scale(y);
}

uint32_t disp_ReadPositionArg(VMState *vm, int32_t t, const char *key, DisplayRecord *d, int32_t *value)
{
    uint32_t found = 0;
    int32_t v = 0;
    aux_GetIntegerField(vm, t, key, &v, &found);
    // When the field is missing, *value is left untouched, so a default the caller put there
    // survives.
    if (!found)
        return 0;
    disp_ApplySystemScale(d, &v, nullptr);
    *value = v;
    return 1;
}

void disp_UpdateWindowRegions(DisplayRecord *d)
{
    const int32_t w = d->input.width, h = d->input.height;
    if (!d->dragGiven) {
        d->dragRegions[0] = DisplayRegion{14, 0, 0, w, 15};
        d->dragCount = 1;
    } else if (isScaled(d)) {
        // Scaling starts from the unscaled copies, so repeated size changes do not pile up
        // rounding errors.
        disp_ScaleRegions(d->unscaledDragRegions, d->dragRegions, d->dragCount, d->input.scaleX, d->input.scaleY);
    }
    if (!d->sizeGiven) {
        // The default size region is the bottom right 10x10 square: for a 640x480 window it starts
        // at 630, 470.
        d->sizeRegions[0] = DisplayRegion{14, w - 10, h - 10, 10, 10};
        d->sizeCount = 1;
    } else if (isScaled(d)) {
        disp_ScaleRegions(d->unscaledSizeRegions, d->sizeRegions, d->sizeCount, d->input.scaleX, d->input.scaleY);
    }
    // Clamping comes last because a region, default or given, may reach outside a window that has
    // shrunk; width 6 puts the default size region at -4.
    disp_ClampRegions(d->dragRegions, d->dragCount, w, h);
    disp_ClampRegions(d->sizeRegions, d->sizeCount, w, h);
    if (d->input.state == DISPSTATE_CLOSED)
        return;
    if (const DisplayAdapter *a = gfx_GetDisplayAdapter()) {
        // An adapter owns the window, so X11 is left alone even when the adapter has no
        // SizeMoveDisplay.
        if (a->SizeMoveDisplay)
            a->SizeMoveDisplay(disp_AdapterHandle(d), d->input.x, d->input.y, w, h, 0, 0);
        return;
    }
    x11_MoveResizeWindow(d);
    x11_UpdateRegions(d);
}

// Works in a fixed order: own layers are detached, the picture and window sizes are settled from
// the flags, the position is resolved, bitmaps are made for the scaling mode in force, then
// regions, buffers, window and satellites follow. The record is written early because later steps
// read their sizes from it; GeometryFields undoes that on the exits that call restore.
// DISPGEO_LOGICAL takes precedence over DISPGEO_SIZE, and with neither flag the size is that of
// the window.
int32_t disp_SetDisplayGeometry(VMState *vm, DisplayRecord *d, int32_t x, int32_t y, int32_t width, int32_t height,
                                uint32_t smooth, int32_t scaledWidth, int32_t scaledHeight, uint32_t flags)
{
    BGPicNode *b = d->bgpic;
    if (!b)
        return ERR_WRONGUSAGE;
    const int32_t oldWidth = d->input.width, oldHeight = d->input.height;
    const bool open = d->input.state != DISPSTATE_CLOSED;
    const bool keepProp = (d->flags & DISPF_KEEPPROPORTIONS) != 0;
    const DisplayAdapter *adapter = gfx_GetDisplayAdapter();
    const GeometryFields before = GeometryFields::of(d);

    if (int32_t e = detachOwnLayers(vm, d))
        return e;

    // Layer scale renders the picture again at the new size; the window keeps its scaled size.
    if (d->input.layerScale && (flags & DISPGEO_SIZE) && scaledWidth > 0 && scaledHeight > 0 && !keepProp) {
        if (b->target.scaledWidth == width && b->target.scaledHeight == height)
            return 0;
        if (int32_t e = bgpic_ScaleBGPic(vm, b, width, height, smooth))
            return e;
        d->scaledWidth = scaledWidth;
        d->scaledHeight = scaledHeight;
        updateFactors(d);
        if (int32_t e = layer_RescaleBGPicLayers(vm, d, b))
            return e;
        if (!(flags & DISPGEO_NOWINDOW))
            disp_RefreshAll(vm, d, REFRESH_FORCE);
        return 0;
    }

    int32_t pictureW = width, pictureH = height;
    if ((flags & DISPGEO_SYSTEMSCALE) && d->input.systemScale) {
        // Setting DISPGEO_LOGICAL sends the size through the branch that multiplies by the factor
        // again. At 1.5 a 900x600 window gives a 600x400 picture and a 900x600 window; a width of
        // 901 would give 600 and then 900, as both steps truncate.
        flags |= DISPGEO_LOGICAL;
        pictureW = truncSize(width / d->effectiveScale);
        pictureH = truncSize(height / d->effectiveScale);
    }
    // Tested after the division, which can turn a small size into 0.
    if (pictureW < 1 || pictureH < 1)
        return ERR_WRONGUSAGE;
    const bool move = !(x == DISP_KEEPPOSITION && y == DISP_KEEPPOSITION);
    int32_t windowW, windowH;
    bool pictureDone = false;
    DisplayBuffer reserved[2]{};
    bool haveReserved = false;
    // Remembered now, because disp_SetScaledSize below changes what isScaled would answer.
    const bool scaledBefore = isScaled(d);

    if (flags & DISPGEO_LOGICAL) {
        const double f = d->effectiveScale;
        // At a factor of 1.0 an unscaled display's picture is left for the reserve-and-scale path
        // further down, which keeps the old bitmaps if it fails.
        if (f != 1.0) {
            if (!disp_BitmapFits(pictureW, pictureH))
                return ERR_MEM;
            if (int32_t e = bgpic_ScaleBGPic(vm, b, pictureW, pictureH, smooth))
                return allocationError(e);
            pictureDone = true;
        }
        windowW = scaledWidth > 0 ? scaledWidth : truncSize(pictureW * f);
        windowH = scaledHeight > 0 ? scaledHeight : truncSize(pictureH * f);
        if (pictureDone || scaledBefore)
            disp_SetScaledSize(d, b, windowW, windowH);
    } else if (flags & DISPGEO_SIZE) {
        if (!scaledBefore) {
            windowW = pictureW;
            windowH = pictureH;
        } else {
            // The picture takes the new size; the window keeps its own unless a new one is given.
            if (!disp_BitmapFits(pictureW, pictureH))
                return ERR_MEM;
            if (int32_t e = bgpic_ScaleBGPic(vm, b, pictureW, pictureH, smooth))
                return allocationError(e);
            pictureDone = true;
            windowW = scaledWidth > 0 ? scaledWidth : d->input.width;
            windowH = scaledHeight > 0 ? scaledHeight : d->input.height;
            if (d->input.autoScale && keepProp)
                disp_SetScaledSize(d, b, windowW, windowH);
            else {
                d->scaledWidth = windowW;
                d->scaledHeight = windowH;
                d->marginLeft = d->marginTop = d->marginRight = d->marginBottom = 0;
            }
        }
    } else {
        // The size given is the window's: a scaled display refits its picture into it, and an
        // unscaled one has its picture resized to the window further down.
        windowW = width;
        windowH = height;
        if (scaledBefore)
            disp_SetScaledSize(d, b, windowW, windowH);
    }
    // A window that no bitmap can fill is refused before anything changes.
    if (!disp_BitmapFits(windowW, windowH)) {
        // The branches above may already have written a scaled size and margins, so the snapshot
        // goes back although width and height are still the old ones.
        before.restore(d);
        return ERR_MEM;
    }
    d->input.width = windowW;
    d->input.height = windowH;

    if (move) {
        int32_t mx = 0, my = 0, mw = 0, mh = 0;
        if (int32_t e = disp_GetMonitorGeometry(d, d->monitor, &mx, &my, &mw, &mh)) {
            before.restore(d);
            return e;
        }
        // The frame is added to the size, so that a position measured from the right or bottom
        // edge accounts for the whole outer window.
        if (x != DISP_KEEPPOSITION)
            d->input.x = disp_ResolveWindowPosition(d, x, 0, d->borderWidth + windowW, mx, mw);
        if (y != DISP_KEEPPOSITION)
            d->input.y = disp_ResolveWindowPosition(d, y, 1, d->borderHeight + windowH, my, mh);
        d->monitorRelativeX = d->monitorRelativeY = 0;
    }
    const bool transparent = bgpic_IsTransparent(b) != 0;
    if (open && !transparent &&
        ((flags & DISPGEO_LOGICAL) ||
         ((flags & DISPGEO_SIZE) && !adapter && !(d->input.autoScale && isScaled(d))))) {
        if (!adapter && !x11_CanUseDisplaySize(d)) {
            char size[32];
            std::snprintf(size, sizeof size, "%dx%d", windowW, windowH);
            err_SetStringArg(size);
            before.restore(d);
            return ERR_DISPLAYSIZE;
        }
    }

    if (d->input.layerScale && isScaled(d)) {
        // The old scaled images go before the picture and its layers are made at the new size.
        if (int32_t e = layer_ResetScaledImages(vm, d, b, 0))
            return e;
        if (int32_t e = layer_ScaleBGPicForDisplay(vm, d, b, async_IsFxBusy() == nullptr, bgpic_BuildBitmapsWithFill))
            return e;
        updateFactors(d);
    } else if (d->input.autoScale && isScaled(d)) {
        // The mask and alpha were cut for the old scaled size. They are dropped first and rebuilt
        // from the picture below only when a factor differs from 1.0.
        if (d->shapeMask)
            gfx_FreeMask(d->shapeMask);
        if (d->shapeAlpha)
            gfx_FreeAlpha(d->shapeAlpha);
        d->shapeMask = nullptr;
        d->shapeAlpha = nullptr;
        updateFactors(d);
        if (d->input.scaleX != 1.0 || d->input.scaleY != 1.0)
            if (int32_t e = bgpic_ScaleShapeToDisplay(b, d))
                return e;
    } else if (!pictureDone) {
        // The picture and both buffers at the new size exist before the old ones go; the
        // display that cannot have them all keeps its size, bitmaps and window.
        const bool resized = b->target.scaledWidth != windowW || b->target.scaledHeight != windowH;
        // When the picture already has the window's size, as in a plain move, nothing is reserved
        // and the existing buffers can serve again below.
        if (resized) {
            if (int32_t e = disp_ReserveBuffers(windowW, windowH, b->target.shown.pens != nullptr, reserved)) {
                before.restore(d);
                return e;
            }
            haveReserved = true;
        }
        if (int32_t e = bgpic_ScaleBGPic(vm, b, windowW, windowH, smooth)) {
            disp_FreeBuffer(&reserved[0]);
            disp_FreeBuffer(&reserved[1]);
            before.restore(d);
            return allocationError(e);
        }
        // A scaled size of 0 is what makes isScaled answer no, and updateFactors then sets both
        // factors to 1.0.
        d->scaledWidth = d->scaledHeight = 0;
        d->marginLeft = d->marginTop = d->marginRight = d->marginBottom = 0;
        updateFactors(d);
    } else {
        updateFactors(d);
    }

    if (!transparent && !(flags & DISPGEO_NOWINDOW))
        disp_UpdateWindowRegions(d);

    // When an autoscaled display changes its window alone, the picture keeps its size and so do
    // the buffers drawn at that size.
    if (!(d->input.autoScale && !(flags & (DISPGEO_SIZE | DISPGEO_LOGICAL)))) {
        // Reserved buffers fit the picture only while its shown size is the one they were made for.
        const RenderTarget &t = b->target;
        bool fit = haveReserved && t.shownWidth == windowW && t.shownHeight == windowH;
        if (haveReserved && !fit) {
            disp_FreeBuffer(&reserved[0]);
            disp_FreeBuffer(&reserved[1]);
        }
        // Buffers that have the size already serve again: a huge display that only moves does
        // not hold two pairs of them at once.
        if (!haveReserved && disp_BuffersMatch(d, t.shownWidth, t.shownHeight, t.shown.pens != nullptr)) {
            // Slot 0 holds the background copy and slot 1 the back buffer. The display's fields
            // are emptied once copied so that the buffers have one owner when disp_AllocBuffers
            // runs.
            reserved[0] = d->backgroundCopy;
            reserved[1] = d->backBuffer;
            d->backgroundCopy = d->backBuffer = DisplayBuffer{};
            fit = true;
        }
        if (int32_t e = disp_AllocBuffers(d, b, fit ? reserved : nullptr))
            return allocationError(e);
    } else if (haveReserved) {
        disp_FreeBuffer(&reserved[0]);
        disp_FreeBuffer(&reserved[1]);
    }
    if (int32_t e = remakeFrontBuffer(d))
        return e;

    if (!(flags & DISPGEO_NOWINDOW) && open) {
        if (transparent) {
            disp_CloseWindow(vm, d, nullptr, 33);
            if (int32_t e = disp_OpenWindow(vm, d, d->input.active, 0))
                return e;
        } else {
            vid_RescaleVideosOnDisplay(vm, d);
            disp_RefreshAll(vm, d, REFRESH_FORCE);
        }
    }

    // A scaled display whose window alone changed keeps its text cursor and margins, as they are
    // in picture coordinates.
    if (!(isScaled(d) && !(flags & (DISPGEO_SIZE | DISPGEO_LOGICAL))))
        resetTextCursor(d);

    if (!(flags & DISPGEO_NOSATELLITES) && (d->input.width != oldWidth || d->input.height != oldHeight))
        disp_NotifySatellitesSize(d);
    return 0;
}

int32_t disp_PrepareBuffers(VMState *vm, DisplayRecord *d)
{
    if (!d->bgpic)
        return ERR_WRONGUSAGE;
    if (int32_t e = disp_AllocBuffers(d, d->bgpic))
        return e;
    const bool scaled = d->input.autoScale || d->input.layerScale;
    int32_t w = d->marginLeft + d->scaledWidth + d->marginRight;
    int32_t h = d->marginTop + d->scaledHeight + d->marginBottom;
    if (scaled && (d->flags & DISPF_FITSCALE)) {
        int32_t mx = 0, my = 0, mw = 0, mh = 0;
        if (int32_t e = disp_GetMonitorGeometry(d, d->monitor, &mx, &my, &mw, &mh))
            return e;
        w = std::max(1, mw - d->borderWidth);
        h = std::max(1, mh - d->borderHeight);
        d->input.x = mx;
        d->input.y = my;
        d->monitorRelativeX = d->monitorRelativeY = 0;
        disp_SetScaledSize(d, d->bgpic, w, h);
    }
    // No size flag is passed, so w and h count as the window's size and the picture is fitted to
    // it. DISPGEO_NOWINDOW goes along because the window is not open yet.
    if (scaled && d->scaledWidth > 0 && d->scaledHeight > 0)
        return disp_SetDisplayGeometry(vm, d, DISP_KEEPPOSITION, DISP_KEEPPOSITION, w, h, d->smoothScale, 0, 0,
                                       DISPGEO_NOWINDOW | 0x10);
    return 0;
}

int32_t disp_PrepareFullscreenScale(VMState *vm, DisplayRecord *d, uint32_t switching, uint32_t layers)
{
    int32_t mx = 0, my = 0, mw = 0, mh = 0;
    if (int32_t e = disp_GetMonitorGeometry(d, d->monitor, &mx, &my, &mw, &mh))
        return e;
    if (!switching) {
        d->scaledWidth = mw;
        d->scaledHeight = mh;
        d->flags |= DISPF_BORDERLESS | DISPF_FIXED;
        d->extraFlags |= DISPXF_SCALESWITCH | DISPXF_SMOOTHGIVEN;
        d->fullscreenScale = 1;
        d->mode.mode = 1;
        // Full-screen scale needs a scaling mode. If none is set, autoscale is turned on, unless
        // DISPF_NOSCALEENGINE is set: then the monitor's size is kept in the restore fields and
        // the scaled size is cleared, so isScaled stays false.
        if (!d->input.autoScale && !d->input.layerScale) {
            if (d->flags & DISPF_NOSCALEENGINE) {
                d->restoreWidth = mw;
                d->restoreHeight = mh;
                d->scaledWidth = d->scaledHeight = 0;
            } else {
                d->flags |= DISPF_SCALEAUTO;
                d->input.autoScale = 1;
            }
        }
        // 2: full-screen scale with the layers rendered at the monitor's size.
        if (d->input.layerScale)
            d->fullscreenScale = 2;
        return 0;
    }
    // The table is pushed only after the monitor has been read, so the error return above leaves
    // the stack as it was.
    vm_NewTable(vm);
    if (!d->fullscreenScale) {
        d->savedX = d->input.x;
        d->savedY = d->input.y;
        d->savedFlags = d->flags;
        d->savedExtraFlags = d->extraFlags;
        d->savedKept = 1;
        // When no scaled size or margins are set these come out as 0, and the way back then asks
        // for scale mode 0 instead of a size.
        d->restoreWidth = d->marginLeft + d->scaledWidth + d->marginRight;
        d->restoreHeight = d->marginTop + d->scaledHeight + d->marginBottom;
        d->systemScaleKept = d->input.systemScale;
        // System scaling is off while the display is switched in, because the position and size in
        // the table are already the monitor's real pixels and must not be multiplied. The old
        // setting comes back on the way out.
        d->input.systemScale = 0;
        aux_SetIntegerField(vm, "x", mx);
        aux_SetIntegerField(vm, "y", my);
        aux_SetIntegerField(vm, "borderless", 1);
        aux_SetIntegerField(vm, "fixed", 1);
        aux_SetIntegerField(vm, "__fullscreenscale", 1);
        // A display that is already scaled gets no scalemode field, so the table asks for no
        // change of mode.
        if (layers)
            aux_SetIntegerField(vm, "scalemode", 2);
        else if (!isScaled(d))
            aux_SetIntegerField(vm, "scalemode", 1);
        aux_SetIntegerField(vm, "scalewidth", mw);
        aux_SetIntegerField(vm, "scaleheight", mh);
        return 0;
    }
    d->input.systemScale = d->systemScaleKept;
    const uint32_t keep = DISPF_KEEPPROPORTIONS | DISPF_BORDERLESS;
    // Only the bits in keep come back from the saved flags; other flags changed meanwhile stay.
    // This precedes the table because "borderless" is read from the restored flags.
    d->flags = (d->flags & ~keep) | (d->savedFlags & keep);
    d->extraFlags = (d->extraFlags & ~DISPXF_KEEPPROPGIVEN) | (d->savedExtraFlags & DISPXF_KEEPPROPGIVEN);
    // The saved position counts only if a switch in recorded it; a display prepared with switching
    // 0 has none and is centred.
    aux_SetIntegerField(vm, "x", d->savedKept ? d->savedX : DISP_CENTER);
    aux_SetIntegerField(vm, "y", d->savedKept ? d->savedY : DISP_CENTER);
    aux_SetIntegerField(vm, "borderless", (d->flags & DISPF_BORDERLESS) ? 1 : 0);
    aux_SetIntegerField(vm, "fixed", 0);
    aux_SetIntegerField(vm, "__fullscreenscale", 0);
    if (d->restoreWidth > 0 && d->restoreHeight > 0) {
        aux_SetIntegerField(vm, "scalewidth", d->restoreWidth);
        aux_SetIntegerField(vm, "scaleheight", d->restoreHeight);
        // The scaling the display had before it went in comes back with its size.
        if (d->savedKept)
            aux_SetIntegerField(vm, "scalemode", (d->savedFlags & DISPF_SCALELAYER) ? 2
                                                 : (d->savedFlags & DISPF_SCALEAUTO) ? 1 : 0);
    } else {
        aux_SetIntegerField(vm, "scalemode", 0);
    }
    return 0;
}

// Making a background picture the current display's picture, and the pictures a transition
// blends between: what the display showed before and what it shows now.
#include <cstring>

#include "core/os/os.h"
#include "display/disp.h"
#include "display/disp_geometry.h"
#include "display/disp_refresh.h"
#include "gfx/gfx_bitmap.h"
#include "gfx/gfx_copy.h"
#include "gfx/gfx_redraw.h"
#include "gfx/transform/gfx_scale.h"
#include "image/bgpic/bgpic.h"
#include "vm/aux/aux.h"
#include "vm/aux/aux_args_conv.h"
#include "vm/err/err_codes.h"
#include "vm/vm.h"

namespace {

// A picture taken of a display: pixels or pens with a palette of their own; freed unless handed out.
struct Grabbed {
    EngineBitmap *pixels = nullptr, *pens = nullptr;
    uint32_t *palette = nullptr;
    int32_t width = 0, height = 0;
    Grabbed() = default;
    Grabbed(const Grabbed &) = delete;
    Grabbed &operator=(const Grabbed &) = delete;
    ~Grabbed() { gfx_FreeBitmapSet(&pixels, nullptr, nullptr, &pens, &palette); }
};

// What the display shows now, composed, at its picture's shown size; scaled to width x height
// when the display does not scale its layers and the sizes differ.
int32_t grabShown(VMState *vm, DisplayRecord *d, int32_t width, int32_t height, Grabbed *out)
{
    BGPicNode *current = d->bgpic;
    if (!current)
        return ERR_WRONGUSAGE;
    RenderTarget &t = current->target;
    // The picture is of pens when the shown picture is; the composed buffer says which it can copy.
    const bool pens = t.source.pens && d->backBuffer.pens && !d->backBuffer.pixels;
    if (int32_t e = gfx_AllocPixelsOrPens(t.shownWidth, t.shownHeight, pens, &out->pixels, &out->pens))
        return e;
    if (pens) {
        out->palette = static_cast<uint32_t *>(os_Alloc(256 * sizeof(uint32_t), 1));
        if (!out->palette)
            return ERR_MEM;
        if (t.palette)
            memcpy(out->palette, t.palette, 256 * sizeof(uint32_t));
    }
    out->width = t.shownWidth;
    out->height = t.shownHeight;
    if (int32_t e = gfx_RedrawDisplayRect(vm, d, &t, nullptr, 0, 0, t.shownWidth, t.shownHeight, 0))
        return e;
    if (int32_t e = gfx_CopyBitmapRect(d->backBuffer.pixels, d->backBuffer.pens, 0, 0, out->pixels, out->pens, 0, 0,
                                       t.shownWidth, t.shownHeight))
        return e;
    if (d->input.layerScale || (width == out->width && height == out->height))
        return 0;
    EngineBitmap *scaledPixels = nullptr, *scaledPens = nullptr;
    if (int32_t e = gfx_ScaleBitmapSet(out->pixels, nullptr, nullptr, out->pens, 0, 0, nullptr, nullptr, out->width,
                                       out->height, width, height, d->smoothScale, d, &scaledPixels, nullptr,
                                       nullptr, &scaledPens))
        return e;
    gfx_FreeBitmapSet(&out->pixels, nullptr, nullptr, &out->pens, nullptr);
    out->pixels = scaledPixels;
    out->pens = scaledPens;
    out->width = width;
    out->height = height;
    return 0;
}

// The switch itself: the display library's attribute change with the picture and the position.
int32_t applyBGPic(VMState *vm, DisplayRecord *d, const ObjectId *id, int32_t x, int32_t y, uint32_t noRefresh)
{
    vm_NewTable(vm);
    const int32_t table = vm_GetTop(vm);
    aux_SetObjectIdField(vm, "bgpic", id);
    if (x != BGPIC_POSITIONNOTGIVEN)
        aux_SetIntegerField(vm, "x", x);
    if (y != BGPIC_POSITIONNOTGIVEN)
        aux_SetIntegerField(vm, "y", y);
    const int32_t e = disp_ApplyDisplayAttributes(vm, table, d, noRefresh);
    vm_SetTop(vm, table - 1);
    return e;
}

}  // namespace

int32_t bgpic_ShowBGPic(VMState *vm, const ObjectId *id, int32_t x, int32_t y, uint32_t grab,
                        EngineBitmap **newPixels, EngineBitmap **oldPixels, EngineBitmap **newPens,
                        uint32_t **newPalette, int32_t *newDepth, EngineBitmap **oldPens, uint32_t **oldPalette,
                        int32_t *oldDepth)
{
    for (EngineBitmap **out : {newPixels, oldPixels, newPens, oldPens})
        if (out)
            *out = nullptr;
    for (uint32_t **out : {newPalette, oldPalette})
        if (out)
            *out = nullptr;
    for (int32_t *out : {newDepth, oldDepth})
        if (out)
            *out = 0;
    BGPicNode *b;
    if (int32_t e = bgpic_FindBGPic(vm, id, &b, 0))
        return e;
    DisplayRecord *d = disp_GetCurrentDisplay();
    if (!d)
        return ERR_WRONGUSAGE;
    Grabbed old;
    int32_t depthBefore = 0;
    if (grab) {
        depthBefore = d->bgpic ? d->bgpic->target.depth : 0;
        if (int32_t e = grabShown(vm, d, b->target.shownWidth, b->target.shownHeight, &old))
            return e;
    }
    // A window keeps its place along an axis whose size the new picture keeps; only an axis that
    // changes is centred.
    if (!d->input.autoScale && !d->input.layerScale) {
        if (x == BGPIC_POSITIONNOTGIVEN && b->target.scaledWidth == d->input.width)
            x = d->input.x;
        if (y == BGPIC_POSITIONNOTGIVEN && b->target.scaledHeight == d->input.height)
            y = d->input.y;
    }
    const ObjectId own{b->header.id, b->header.handle};
    if (int32_t e = applyBGPic(vm, d, &own, x, y, grab))
        return e;
    if (!grab)
        return 0;

    EngineBitmap *shownPixels, *shownPens;
    uint32_t *shownPalette;
    if (int32_t e = disp_GetBGPicOutput(vm, d, b, &shownPixels, &shownPens, &shownPalette))
        return e;
    const RenderTarget &t = b->target;
    // Until the transition draws, the window keeps showing what the user saw, at the new size.
    const int32_t oldWidth = old.width < t.shownWidth ? old.width : t.shownWidth;
    const int32_t oldHeight = old.height < t.shownHeight ? old.height : t.shownHeight;
    disp_RefreshRect(old.pixels, 0, 0, d, 0, 0, oldWidth, oldHeight, old.pens, old.palette,
                     REFRESH_FORCE | REFRESH_SCALED);
    Grabbed now;
    if (int32_t e = gfx_AllocPixelsOrPens(t.shownWidth, t.shownHeight, shownPens && !shownPixels, &now.pixels,
                                          &now.pens))
        return e;
    if (int32_t e =
            gfx_CopyBitmapRect(shownPixels, shownPens, 0, 0, now.pixels, now.pens, 0, 0, t.shownWidth, t.shownHeight))
        return e;

    if (newPixels)
        *newPixels = now.pixels, now.pixels = nullptr;
    if (newPens)
        *newPens = now.pens, now.pens = nullptr;
    if (newPalette)
        *newPalette = b->target.palette;
    if (newDepth)
        *newDepth = b->target.depth;
    if (oldPixels)
        *oldPixels = old.pixels, old.pixels = nullptr;
    if (oldPens)
        *oldPens = old.pens, old.pens = nullptr;
    if (oldPalette)
        *oldPalette = old.palette, old.palette = nullptr;
    if (oldDepth)
        *oldDepth = depthBefore;
    return 0;
}

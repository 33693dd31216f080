// Keeping a background picture's three bitmap sets in step after its base picture changed, and the
// window shape a transparent picture gives a scaled display.
#include "display/disp.h"
#include "gfx/gfx_argb.h"
#include "gfx/gfx_bitmap.h"
#include "gfx/gfx_scale.h"
#include "image/bgpic.h"

namespace {

// The display that shows the picture, NULL when none does.
DisplayRecord *displayShowing(const BGPicNode *b)
{
    for (ObjectNode *n = *disp_DisplayListHead(); n; n = n->next)
        if (reinterpret_cast<DisplayRecord *>(n)->bgpic == b)
            return reinterpret_cast<DisplayRecord *>(n);
    return nullptr;
}

// The given base picture at another size, every slot it has.
int32_t scaleSet(const TargetBitmaps &from, int32_t fromWidth, int32_t fromHeight, int32_t width, int32_t height,
                 uint32_t smooth, DisplayRecord *display, TargetBitmaps *out)
{
    *out = TargetBitmaps{};
    return gfx_ScaleBitmapSet(from.pixels, from.mask, from.alpha, from.pens, 0, 0, nullptr, nullptr, fromWidth,
                              fromHeight, width, height, smooth, display, &out->pixels, &out->mask, &out->alpha,
                              &out->pens);
}

void freeMade(TargetBitmaps &s)
{
    gfx_FreeBitmapSet(&s.pixels, &s.mask, &s.alpha, &s.pens, nullptr);
}

using FreeFn = void (*)(EngineBitmap *);

// Frees a bitmap of the old sets unless a new set holds it or an earlier old set's slot was the
// same bitmap (and so is freed already).
void freeOld(EngineBitmap *const (&old)[3], EngineBitmap *const (&kept)[3], FreeFn fn)
{
    for (int i = 0; i < 3; i++) {
        EngineBitmap *bm = old[i];
        if (!bm || bm == kept[0] || bm == kept[1] || bm == kept[2])
            continue;
        bool seen = false;
        for (int j = 0; j < i; j++)
            seen = seen || old[j] == bm;
        if (!seen)
            fn(bm);
    }
}

}  // namespace

int32_t bgpic_UpdateBitmapSets(BGPicNode *b, EngineBitmap *pixels, EngineBitmap *mask, EngineBitmap *alpha,
                               EngineBitmap *pens, uint32_t fullSize)
{
    (void)fullSize;
    if (!b)
        return 0;
    RenderTarget &t = b->target;
    const TargetBitmaps base{pixels, mask, alpha, pens};
    const bool currentSeparate = bgpic_IsSeparateSet(b, BGPICSET_CURRENT);
    const bool shownSeparate = bgpic_IsSeparateSet(b, BGPICSET_SHOWN);
    DisplayRecord *display = displayShowing(b);
    const uint32_t smooth = display ? display->smoothScale : 0;

    // Every copy is made before anything is replaced: a failure leaves all three sets as they
    // were, and the caller still owns what it handed in. A set that is no copy of its own holds
    // the very bitmaps of the next larger one, so it simply follows it; the slots it lacked are
    // filled that way too.
    TargetBitmaps current = base, shown;
    if (currentSeparate) {
        if (int32_t e = scaleSet(base, t.sourceWidth, t.sourceHeight, t.scaledWidth, t.scaledHeight, smooth, display,
                                 &current))
            return e;
    }
    if (shownSeparate) {
        if (int32_t e = scaleSet(base, t.sourceWidth, t.sourceHeight, t.shownWidth, t.shownHeight, smooth, display,
                                 &shown)) {
            if (currentSeparate)
                freeMade(current);
            return e;
        }
    } else {
        shown = current;
    }

    auto release = [&](EngineBitmap *TargetBitmaps::*slot, FreeFn fn) {
        EngineBitmap *const old[3] = {t.shown.*slot, t.scaled.*slot, t.source.*slot};
        EngineBitmap *const kept[3] = {shown.*slot, current.*slot, base.*slot};
        freeOld(old, kept, fn);
    };
    release(&TargetBitmaps::pixels, gfx_FreePixelBitmap);
    release(&TargetBitmaps::mask, gfx_FreeMask);
    release(&TargetBitmaps::alpha, gfx_FreeAlpha);
    release(&TargetBitmaps::pens, gfx_FreePenPlane);
    t.source = base;
    t.scaled = current;
    t.shown = shown;
    return 0;
}

int32_t bgpic_ScaleShapeToDisplay(BGPicNode *b, DisplayRecord *d)
{
    if (!b || !d)
        return 0;
    const RenderTarget &t = b->target;
    EngineBitmap *mask = t.source.mask, *tempMask = nullptr;
    if (t.source.pens && b->transparentColor != -1) {
        EngineBitmap *pixels = nullptr;
        if (int32_t e = gfx_PensToPixelBitmap(t.source.pens, 0, 0, t.sourceWidth, t.sourceHeight,
                                              b->transparentColor, 1, t.palette, &pixels, &tempMask, nullptr))
            return e;
        // Only the mask is wanted from the pens.
        if (pixels)
            gfx_FreePixelBitmap(pixels);
        mask = tempMask;
    }
    EngineBitmap *alpha = t.source.alpha;
    if (!mask && !alpha)
        return 0;
    const int32_t width = d->scaledWidth > 0 ? d->scaledWidth : d->input.width;
    const int32_t height = d->scaledHeight > 0 ? d->scaledHeight : d->input.height;
    EngineBitmap *shapeMask = nullptr, *shapeAlpha = nullptr;
    const int32_t e = gfx_ScaleBitmapSet(nullptr, mask, alpha, nullptr, 0, 0, nullptr, nullptr, t.sourceWidth,
                                         t.sourceHeight, width, height, d->smoothScale, d, nullptr,
                                         mask ? &shapeMask : nullptr, alpha ? &shapeAlpha : nullptr, nullptr);
    if (tempMask)
        gfx_FreeMask(tempMask);
    if (e)
        return e;
    // A shape the window had before would be lost otherwise.
    if (d->shapeMask)
        gfx_FreeMask(d->shapeMask);
    if (d->shapeAlpha)
        gfx_FreeAlpha(d->shapeAlpha);
    d->shapeMask = shapeMask;
    d->shapeAlpha = shapeAlpha;
    return 0;
}

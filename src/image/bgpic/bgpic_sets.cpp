// Keeping a background picture's three bitmap sets in step after its base picture changed.
#include "display/disp.h"
#include "gfx/gfx_bitmap.h"
#include "gfx/transform/gfx_scale.h"
#include "image/bgpic/bgpic.h"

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

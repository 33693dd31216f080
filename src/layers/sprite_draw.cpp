// Drawing the on-screen sprites over a redrawn rectangle, and drawing beneath them: what gfx_Blit
// hands over when it would draw to the display where a sprite is. These two stand alone in their
// file so that the graphics tests can put recorders of their own in their place.
#include <algorithm>

#include "display/disp.h"
#include "display/disp_refresh.h"
#include "gfx/gfx_blit.h"
#include "gfx/gfx_rect.h"
#include "gfx/gfx_redraw.h"
#include "gfx/gfx_target.h"
#include "image/bgpic/bgpic.h"
#include "layers/sprite.h"

void sprite_DrawOnScreen(VMState *vm, RenderTarget *target, int32_t x, int32_t y, int32_t width, int32_t height,
                         EngineBitmap *outputPixels, int32_t outputX, int32_t outputY, int32_t boundsWidth,
                         int32_t boundsHeight, EngineBitmap *outputPens, uint32_t *palette, int32_t depth,
                         uint32_t flags)
{
    // Every picture's node begins with its render target.
    auto *bgpic = reinterpret_cast<BGPicNode *>(target);
    // The list runs from the bottom up, so each later sprite is painted over the earlier ones.
    for (OnScreenSprite *e = bgpic ? bgpic->sprites : nullptr; e; e = e->next) {
        // Selection -1 hides an entry in every redraw, while 0 hides it only when
        // REDRAW_NOBACKGROUND is set.
        if (e->selection == -1 || ((flags & REDRAW_NOBACKGROUND) && e->selection == 0))
            continue;
        // Each entry starts again from the full rectangle, since clipping to its region changes
        // these values.
        int32_t rx = x, ry = y, rw = width, rh = height, sx = 0, sy = 0;
        gfx_ClipToRegion(e->clipRegion, &rx, &ry, &sx, &sy, &rw, &rh);
        int32_t ix, iy, iw, ih;
        gfx_IntersectRects(rx, ry, rw, rh, e->x, e->y, e->width, e->height, &ix, &iy, &iw, &ih);
        if (iw <= 0 || ih <= 0)
            continue;
        EngineBitmap *pixels = nullptr, *mask = nullptr, *alpha = nullptr, *pens = nullptr;
        uint32_t *framePalette = nullptr;
        int32_t key = -1;
        if (e->sprite) {
            const AnimFrame *f = sprite_GetFrame(e->sprite, e->frame - 1);
            if (!f)
                continue;
            pixels = f->pixels;
            mask = f->mask;
            alpha = f->alpha;
            pens = f->pens;
            framePalette = f->palette;
            // The key matters only for frames stored as pens; for others it stays at -1.
            key = f->pens ? f->transparentPen : -1;
        } else if (e->foreignOwner) {
            // The owner's first word is read at every draw, so a bitmap the owner has swapped
            // since is picked up.
            pixels = *static_cast<EngineBitmap **>(e->foreignOwner);
        }
        if (!pixels && !pens)
            continue;
        // The overlap gives both offsets. For a rectangle at x 100 and a sprite at 80, ix is 100:
        // the source starts at 20 and the output at outputX. For a sprite at 120, the source
        // starts at 0 and the output at outputX + 20. BLIT_EXPLICIT makes
        // sprite_BlitBeneathSprites decline, so these blits cannot come back here.
        gfx_Blit(vm, pixels, ix - e->x, iy - e->y, outputPixels, outputPens, palette, depth, outputX + (ix - x),
                 outputY + (iy - y), iw, ih, e->width, e->height, boundsWidth, boundsHeight,
                 BLIT_NOSPRITES | BLIT_EXPLICIT, mask, alpha, pens, framePalette, key, e->paletteMode, e->drawPen,
                 e->ditherMode, e->clipRegion, nullptr);
    }
}

int32_t sprite_BlitBeneathSprites(const BlitArgs *args)
{
    DisplayRecord *d = disp_GetCurrentDisplay();
    // Only a plain draw to the display qualifies: with layers on, another selection or a
    // destination already named, the caller gets 0 and does the blit itself.
    if (!d || !d->bgpic || d->layersOn || args->destPixels || args->destPens || (args->flags & BLIT_EXPLICIT) ||
        d->selection.targetType != SELTARGET_DISPLAY)
        return 0;
    if (!sprite_HitsRect(d->bgpic, args->dx, args->dy, args->width, args->height))
        return 0;
    auto *target = reinterpret_cast<RenderTarget *>(d->bgpic);
    const bool intoBackground = args->flags & (BLIT_DRAWBUFFER | BLIT_ALWAYSBUFFER);
    const DisplayBuffer &into = intoBackground ? d->backgroundCopy : d->backBuffer;
    // Works on a copy, so the caller's arguments stay as they were for the flag tests further
    // down.
    BlitArgs a = *args;
    a.destPixels = into.pixels;
    a.destPens = into.pens;
    a.destPalette = target->palette;
    a.destDepth = target->depth;
    a.destWidth = target->shownWidth;
    a.destHeight = target->shownHeight;
    a.flags = (args->flags & BLIT_NOREGION) | BLIT_NOSPRITES | BLIT_EXPLICIT | BLIT_NOCLIP;
    a.selection = nullptr;
    int32_t rc;
    if (intoBackground) {
        // The blit must come first, because the redraw composes the rectangle from the background
        // just changed, with the sprites on top.
        rc = gfx_BlitArgs(&a);
        if (!rc)
            rc = gfx_RedrawDisplayRect(a.vm, d, target, nullptr, a.dx, a.dy, a.width, a.height, 0);
    } else {
        // Three steps in a fixed order: the picture without sprites, the new drawing, then the
        // sprites alone. The first removes the old sprite pixels from the buffer; swapping the
        // last two would leave the drawing above the sprites.
        rc = gfx_RedrawDisplayRect(a.vm, d, target, nullptr, a.dx, a.dy, a.width, a.height, REDRAW_NOSPRITES);
        if (!rc)
            rc = gfx_BlitArgs(&a);
        if (!rc)
            rc = gfx_RedrawDisplayRect(a.vm, d, target, nullptr, a.dx, a.dy, a.width, a.height,
                                       REDRAW_SPRITESONLY);
    }
    // With BLIT_NOSHOW the buffers are changed but the rectangle is not brought to the display
    // here.
    if (!(args->flags & BLIT_NOSHOW))
        disp_RefreshRect(d->backBuffer.pixels, a.dx, a.dy, d, a.dx, a.dy, a.width, a.height, d->backBuffer.pens,
                         target->palette, REFRESH_SCALED);
    return 1;
}

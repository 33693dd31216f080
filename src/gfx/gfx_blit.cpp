// The general blit. It owns no state: it reads the global draw settings where the caller passes
// -1, picks the destination, and hands every plane to the kernel that combines it.
#include "gfx/gfx_blit.h"

#include "display/disp.h"
#include "display/disp_refresh.h"
#include "gfx/gfx_bitmap.h"
#include "gfx/pixel/gfx_blend.h"
#include "gfx/clip/gfx_clipregion.h"
#include "gfx/gfx_copy.h"
#include "gfx/gfx_mask.h"
#include "gfx/pixel/gfx_pens.h"
#include "gfx/pixel/gfx_plane.h"
#include "gfx/gfx_rect.h"
#include "gfx/gfx_redraw.h"
#include "gfx/gfx_target.h"
#include "gfx/palette/pal.h"
#include "layers/sprite.h"
#include "vm/err/err_codes.h"

namespace {

// The record that stands in as the current display while a blit with explicit destinations runs
// and no display is open. gfx_SpareDisplay() hands out this same object on each call, so nobody
// may free it.
DisplayRecord g_spare{};
bool g_spareReady = false;

// NULL for a missing display, and also when the display's bgpic is NULL. For that reason the users
// of target test it before reading its palette or depth.
RenderTarget *displayTarget(DisplayRecord *display)
{
    return display ? reinterpret_cast<RenderTarget *>(display->bgpic) : nullptr;
}

// One blit in progress: the arguments after the defaults, the clipping and the clip shape.
struct Blit {
    // A copy of the caller's record that run() rewrites as it goes: defaults filled in, rectangle
    // clipped, masks moved between slots, destination chosen. Later steps must read these values
    // and not the original arguments.
    BlitArgs a;
    DisplayRecord *display = nullptr;
    RenderTarget *target = nullptr;
    // Points at the display's selection, the caller's, or emptySelection, and from step 11 on at a
    // copy local to run(). It must not be used once run() has returned.
    SelectionState *sel = nullptr;
    SelectionState emptySelection{};
    // Kept apart from a.sourceMask because the drawing step is picked by which source slots are
    // filled. A mask left in a.sourceMask would send a pen source to drawMask() instead of
    // drawPens().
    EngineBitmap *pensMask = nullptr;   // a pen source's own mask
    bool madeSpareCurrent = false;
    EngineBitmap *tempMask = nullptr, *tempAlpha = nullptr;
    uintptr_t shapeToken = 0;
    bool mirror = false;               // the window shows the composed buffers scaled
    // Set by the destination step.
    bool show = false;
    DisplayBuffer shown{};             // what step 12 shows
    bool redrawn = false;              // the rectangle was composed again instead of drawn
    bool direct = false;               // nothing to draw into: the source goes to the window

    ~Blit()
    {
        // Every path after the spare record was taken ends here. A spare record that was current
        // before the blit (a selection drawing with no display open) stays current.
        if (madeSpareCurrent)
            disp_SetCurrentDisplay(nullptr);
        // The token and the two temporaries are filled by gfx_MakeBlitClipMask in step 9. A blit
        // that ended earlier leaves them zero or NULL, and the tests are needed because the free
        // functions do not accept a NULL handle.
        if (shapeToken)
            gfx_UnlockBitmap(shapeToken);
        if (tempAlpha)
            gfx_FreeAlpha(tempAlpha);
        if (tempMask)
            gfx_FreeMask(tempMask);
    }

    // Tests the destination as chooseDestination() left it, so a blit sent to the display's
    // drawing buffer counts as having pixels, even if the caller passed none. Only without
    // destination pixels does the global mask mode apply.
    int32_t selectionMaskMode() const { return a.destPixels ? MASKVANILLACOPY : gfx_MaskMode; }

    // Under a scaled window the drawing buffer is not what the window shows: the composed buffer
    // gets the same rectangle. A draw into the buffer that failed is not mirrored.
    int32_t mirrorPixels(int32_t drawn)
    {
        // A non-zero drawn is an error and is passed straight back. mirror has to be tested before
        // display is followed: it is only set for a display that exists. The last test limits the
        // copy to draws that went to the drawing buffer, so a blit into some other bitmap leaves
        // the composed buffer alone.
        if (drawn || !mirror || !display->backBuffer.pixels || a.destPixels != display->backgroundCopy.pixels)
            return drawn;
        // Copies the finished result and not the source, so masking and blending are already in
        // it. Both buffers use the same coordinates, hence dx, dy on both sides.
        return gfx_CopyPixels(a.destPixels, a.dx, a.dy, display->backBuffer.pixels, a.dx, a.dy, a.width, a.height);
    }
    // The same rule for the pen buffers: the pens are copied as already drawn, and a failure of
    // this second copy becomes the result of the draw.
    int32_t mirrorPens(int32_t drawn)
    {
        if (drawn || !mirror || !display->backBuffer.pens || a.destPens != display->backgroundCopy.pens)
            return drawn;
        return gfx_BlitPlane(a.destPens, a.dx, a.dy, display->backBuffer.pens, a.dx, a.dy, a.width, a.height, 0, 0);
    }

    // Each of these ends at the first plane that cannot be drawn, with its error.
    int32_t chooseDestination();
    int32_t drawMask();
    int32_t drawAlpha();
    int32_t drawPens();
    int32_t drawPlain();
    void showDirect();
    int32_t run();
};

// Decides between the drawing buffer, a new composition of the rectangle, the composed pen buffer
// and the window itself, testing them in that order. It only fills in the destination and the
// show, redrawn and direct marks; run() acts on them. The only error it can return is the one from
// the redraw.
int32_t Blit::chooseDestination()
{
    // In these cases the destination stays as the caller gave it and nothing is shown. If there is
    // none, as when the selection targets something other than the display, only the selection's
    // planes are drawn.
    if (a.destPixels || a.destPens || (a.flags & BLIT_EXPLICIT) || sel->targetType != SELTARGET_DISPLAY || !display)
        return 0;
    // BLIT_DRAWBUFFER counts only while layers are off, BLIT_ALWAYSBUFFER in either state. With
    // layersOn at 1 and only BLIT_DRAWBUFFER and BLIT_REDRAW set, this test fails and the next one
    // composes the rectangle again.
    if (((a.flags & BLIT_DRAWBUFFER) && !display->layersOn) || (a.flags & BLIT_ALWAYSBUFFER)) {
        a.destPixels = display->backgroundCopy.pixels;
        a.destPens = display->backgroundCopy.pens;
        a.destPalette = target ? target->palette : nullptr;
        a.destDepth = target ? target->depth : 0;
        show = !(a.flags & BLIT_NOSHOW);
        shown = display->backgroundCopy;
        return 0;
    }
    // The rectangle is composed from the display's own contents, so the source of the blit is not
    // drawn at all. show is set before the call, which means the window is refreshed even if the
    // redraw reports an error.
    if ((a.flags & BLIT_REDRAW) && display->layersOn == 1) {
        redrawn = true;
        show = true;
        shown = display->backBuffer;
        return gfx_RedrawDisplayRect(a.vm, display, target, nullptr, a.dx, a.dy, a.width, a.height, 0);
    }
    if (display->backBuffer.pens) {
        // Pens already in the display's own palette reach the window as they are.
        if (!a.sourcePixels && gfx_PalettesMatch(a.paletteMode, a.sourcePalette, target ? target->palette : nullptr,
                                                 a.key)) {
            direct = true;
            return 0;
        }
        // Pens in another palette, or a source with pixels, have to be converted first. They are
        // drawn into the composed pen buffer, and step 12 then shows that buffer.
        a.destPens = display->backBuffer.pens;
        a.destPalette = target ? target->palette : nullptr;
        a.destDepth = target ? target->depth : 0;
        show = true;
        shown = display->backBuffer;
        return 0;
    }
    direct = true;
    return 0;
}

// Draws through the source's mask, first into the destination and then into the selection's
// planes. A selection gets its mask and then either its alpha channel or its pens: the alpha step
// returns, so pens are reached only when there is no alpha channel.
int32_t Blit::drawMask()
{
    EngineBitmap *mask = a.sourceMask;
    // Tells the plane kernels whether a pixel destination is drawn in the same blit.
    const uint32_t hasPixels = a.destPixels != nullptr;
    int32_t rc;
    if (a.destPixels &&
        (rc = mirrorPixels(gfx_CopyPixelsMasked(a.sourcePixels, a.sx, a.sy, a.destPixels, a.dx, a.dy, a.width,
                                                a.height, mask))))
        return rc;
    if (a.destPens &&
        (rc = mirrorPens(gfx_BlitMaskToPlane(a.sourcePixels, a.sx, a.sy, a.destPens, a.dx, a.dy, a.width, a.height,
                                             mask, a.destPalette, a.destDepth, 1, hasPixels, a.paletteMode, a.drawPen,
                                             a.ditherMode))))
        return rc;
    if (sel->mask && (rc = gfx_BlitMask(mask, a.sx, a.sy, sel->mask, a.dx, a.dy, a.width, a.height,
                                        selectionMaskMode(), nullptr, 0)))
        return rc;
    // An alpha channel has no palette or depth, so NULL, 0 and 0 are passed where the pen planes
    // pass their palette, their depth and 1. The other draw steps follow the same pattern.
    if (sel->alpha)
        return gfx_BlitMaskToPlane(a.sourcePixels, a.sx, a.sy, sel->alpha, a.dx, a.dy, a.width, a.height, mask,
                                   nullptr, 0, 0, hasPixels, a.paletteMode, a.drawPen, a.ditherMode);
    if (sel->pens)
        return gfx_BlitMaskToPlane(a.sourcePixels, a.sx, a.sy, sel->pens, a.dx, a.dy, a.width, a.height, mask,
                                   sel->palette, sel->depth, 1, hasPixels, a.paletteMode, a.drawPen, a.ditherMode);
    return 0;
}

// Draws a source with an alpha channel, with or without colours of its own. What happens to the
// pixels depends on whether the selection has an alpha channel and on its comboAlphaMode, read
// once here so that all planes of the blit use the same mode.
int32_t Blit::drawAlpha()
{
    EngineBitmap *alpha = a.sourceAlpha;
    const uint32_t hasPixels = a.destPixels != nullptr;
    const int32_t comboMode = sel->comboAlphaMode;
    bool alphaComposited = false;
    int32_t rc;
    if (a.destPixels) {
        // With a selected alpha channel, mode 0 copies the colours and leaves the alpha to the
        // later step, while other modes composite here. Only mode 2 also hands the selection's
        // alpha channel to the compositor; alphaComposited then keeps the later step from applying
        // the source alpha to it a second time.
        if (sel->alpha && comboMode != 0) {
            rc = gfx_CompositeRect(a.sourcePixels, a.sx, a.sy, a.destPixels, a.dx, a.dy, a.width, a.height, alpha,
                                   comboMode == 2 ? sel->alpha : nullptr, comboMode, uint32_t(a.key), 255);
            alphaComposited = comboMode == 2;
        } else if (sel->alpha) {
            // The alpha goes to the selection's alpha channel below; the colours are copied.
            rc = gfx_CopyPixels(a.sourcePixels, a.sx, a.sy, a.destPixels, a.dx, a.dy, a.width, a.height);
        } else if (a.sourcePixels) {
            rc = gfx_CopyPixelsAlpha(a.sourcePixels, a.sx, a.sy, a.destPixels, a.dx, a.dy, a.width, a.height, alpha);
        } else {
            // An alpha channel without pixels works as coverage for a single colour, and a.key
            // carries that colour. In drawPens() the same field is the transparent pen.
            rc = gfx_BlitMaskColor(alpha, a.sx, a.sy, a.destPixels, a.dx, a.dy, a.width, a.height, uint32_t(a.key),
                                   COVERAGE_BLEND, nullptr, 255, nullptr, 0, nullptr, nullptr, 0);
        }
        if ((rc = mirrorPixels(rc)))
            return rc;
    }
    if (a.destPens) {
        if (a.sourcePixels)
            rc = gfx_BlitAlphaToPlane(a.sourcePixels, a.sx, a.sy, a.destPens, a.dx, a.dy, a.width, a.height, alpha,
                                      a.destPalette, a.destDepth, 1, hasPixels, a.paletteMode, a.drawPen,
                                      a.ditherMode, a.key, comboMode);
        else
            rc = gfx_RemapPlaneToPens(alpha, a.sx, a.sy, a.destPens, a.dx, a.dy, a.width, a.height, a.destPalette,
                                      a.destDepth, a.key);
        if ((rc = mirrorPens(rc)))
            return rc;
    }
    if (sel->mask && (rc = gfx_AlphaToMask(alpha, a.sx, a.sy, sel->mask, a.dx, a.dy, a.width, a.height,
                                           selectionMaskMode(), 1, 255)))
        return rc;
    // When the channel was already composited, this branch does nothing and the function returns
    // 0. The selection's pens are not looked at in that case either, since they belong to the else
    // branch.
    if (sel->alpha) {
        if (!alphaComposited)
            return gfx_BlitAlphaToPlane(a.sourcePixels, a.sx, a.sy, sel->alpha, a.dx, a.dy, a.width, a.height, alpha,
                                        nullptr, 0, 0, hasPixels, a.paletteMode, a.drawPen, a.ditherMode, a.key,
                                        comboMode);
    } else if (sel->pens) {
        if (a.sourcePixels)
            return gfx_BlitAlphaToPlane(a.sourcePixels, a.sx, a.sy, sel->pens, a.dx, a.dy, a.width, a.height, alpha,
                                        sel->palette, sel->depth, 1, hasPixels, a.paletteMode, a.drawPen,
                                        a.ditherMode, a.key, comboMode);
        return gfx_RemapPlaneToPens(alpha, a.sx, a.sy, sel->pens, a.dx, a.dy, a.width, a.height, sel->palette,
                                    sel->depth, a.key);
    }
    return 0;
}

// Draws a pen source, with a.key as its transparent pen and pensMask as an extra limit on what is
// drawn. Each pixel or pen destination gets the source palette, since the pens may have to be
// turned into colours or into pens of another palette.
int32_t Blit::drawPens()
{
    EngineBitmap *pens = a.sourcePens;
    const uint32_t hasPixels = a.destPixels != nullptr;
    const uint32_t pixelsFlag = hasPixels ? uint32_t(PENBLIT_HASPIXELS) : 0u;
    int32_t rc;
    if (a.destPixels) {
        // A selected mask takes the transparency of a plain copy: the pixels get every pen.
        const int32_t transparent = (sel->mask && sel->comboAlphaMode == 0) ? -1 : a.key;
        // Example: with key 5, a selected mask and comboAlphaMode 0, the pixels are drawn with -1,
        // so pixels of pen 5 are written too. The mask step below still receives key 5 and so
        // records the transparency.
        if ((rc = mirrorPixels(gfx_BlitPensToPixelsChecked(pens, a.sx, a.sy, a.destPixels, a.dx, a.dy, a.width,
                                                           a.height, a.sourcePalette, transparent, pensMask, nullptr,
                                                           nullptr, 0))))
            return rc;
    }
    if (a.destPens &&
        (rc = mirrorPens(gfx_BlitPenPlane(pens, a.sx, a.sy, a.destPens, a.dx, a.dy, a.width, a.height,
                                          a.sourcePalette, a.destPalette, a.destDepth, a.key, pixelsFlag,
                                          a.paletteMode, a.drawPen, a.ditherMode, pensMask, nullptr))))
        return rc;
    if (sel->mask && (rc = gfx_BlitPensToMask(pens, a.sx, a.sy, sel->mask, a.dx, a.dy, a.width, a.height,
                                              selectionMaskMode(), a.key)))
        return rc;
    if (sel->alpha)
        return gfx_BlitPenPlane(pens, a.sx, a.sy, sel->alpha, a.dx, a.dy, a.width, a.height, a.sourcePalette, nullptr,
                                0, a.key, PENBLIT_TOALPHA | pixelsFlag, a.paletteMode, a.drawPen, a.ditherMode,
                                pensMask, nullptr);
    if (sel->pens)
        return gfx_BlitPenPlane(pens, a.sx, a.sy, sel->pens, a.dx, a.dy, a.width, a.height, a.sourcePalette,
                                sel->palette, sel->depth, a.key, pixelsFlag, a.paletteMode, a.drawPen, a.ditherMode,
                                pensMask, nullptr);
    return 0;
}

// Draws pixels that have neither mask nor alpha. The whole rectangle is opaque, so the selected
// mask is simply filled over it rather than derived from the source.
int32_t Blit::drawPlain()
{
    const uint32_t hasPixels = a.destPixels != nullptr;
    int32_t rc;
    if (a.destPixels &&
        (rc = mirrorPixels(gfx_CopyPixels(a.sourcePixels, a.sx, a.sy, a.destPixels, a.dx, a.dy, a.width, a.height))))
        return rc;
    if (a.destPens &&
        (rc = mirrorPens(gfx_WritePlaneRect(a.sourcePixels, a.sx, a.sy, a.destPens, a.dx, a.dy, a.width, a.height,
                                            a.destPalette, a.destDepth, 1, hasPixels, a.paletteMode, a.drawPen,
                                            a.ditherMode))))
        return rc;
    if (sel->mask && (rc = gfx_FillMaskRect(sel->mask, a.dx, a.dy, a.width, a.height, selectionMaskMode())))
        return rc;
    if (sel->alpha)
        return gfx_WritePlaneRect(a.sourcePixels, a.sx, a.sy, sel->alpha, a.dx, a.dy, a.width, a.height, nullptr, 0,
                                  0, hasPixels, a.paletteMode, a.drawPen, a.ditherMode);
    if (sel->pens)
        return gfx_WritePlaneRect(a.sourcePixels, a.sx, a.sy, sel->pens, a.dx, a.dy, a.width, a.height,
                                  sel->palette, sel->depth, 1, hasPixels, a.paletteMode, a.drawPen, a.ditherMode);
    return 0;
}

// The source itself goes to the window: only pens and plain pixels can be shown that way.
void Blit::showDirect()
{
    // A source with a mask or an alpha channel is left out here, since disp_RefreshRect is given
    // no place for either.
    if (!display || a.sourceMask || a.sourceAlpha)
        return;
    const DisplayBuffer &c = display->backBuffer, &d = display->backgroundCopy;
    // True when the source is one of the display's own two buffers. Those hold unscaled window
    // contents, so under a scaled window they are refreshed with REFRESH_SCALED; any other bitmap
    // is sent without that flag.
    const bool own = (a.sourcePixels && (a.sourcePixels == c.pixels || a.sourcePixels == d.pixels)) ||
                     (!a.sourcePixels && a.sourcePens && (a.sourcePens == c.pens || a.sourcePens == d.pens));
    const uint32_t scaled = own && gfx_DisplayScaledOutput(display) ? uint32_t(REFRESH_SCALED) : 0u;
    // In remap mode the pens are looked up in the palette that came with the source, otherwise in
    // the display's, or NULL when there is no target.
    const uint32_t *palette = a.paletteMode == PALETTEMODE_REMAP ? a.sourcePalette
                                                                 : (target ? target->palette : nullptr);
    if (a.sourcePens)
        disp_RefreshRect(nullptr, a.sx, a.sy, display, a.dx, a.dy, a.width, a.height, a.sourcePens, palette, scaled);
    else if (a.sourcePixels)
        disp_RefreshRect(a.sourcePixels, a.sx, a.sy, display, a.dx, a.dy, a.width, a.height, nullptr, palette,
                         scaled);
}

// Runs the steps in a fixed order: defaults, clipping, the outputs that take the whole blit, the
// clip shape, the destination, drawing, showing. A return of 0 does not prove that something was
// drawn, because an empty rectangle or a blit taken over by the sprites also ends with 0.
int32_t Blit::run()
{
    // 1, 2: the selection and the defaults.
    display = disp_GetCurrentDisplay();
    if (!(a.flags & BLIT_EXPLICIT))
        sel = display ? &display->selection : nullptr;
    else
        sel = a.selection;
    // -1 stands for the global setting in each of these three. They are resolved before anything
    // is handed on, so sprites and kernels receive real values.
    if (a.paletteMode == -1)
        a.paletteMode = pal_PaletteMode;
    if (a.drawPen == -1)
        a.drawPen = gfx_DrawPen;
    if (a.ditherMode == -1)
        a.ditherMode = pal_DitherMode;
    // 3: a pen source's mask limits its pens; it is no mask source of its own.
    if (a.sourcePens && a.sourceMask) {
        pensMask = a.sourceMask;
        a.sourceMask = nullptr;
    }
    // 4: no display open.
    if (!display) {
        // Without a display the blit goes on only if it is explicit and names a destination. An
        // explicit blit with only a selection, for example, ends here with 0.
        if ((!a.destPixels && !a.destPens) || !(a.flags & BLIT_EXPLICIT))
            return 0;
        // Made current so that called code asking for the current display finds a record.
        // BLIT_NOSPRITES is set along with it, so step 8 is skipped for this record.
        display = gfx_SpareDisplay();
        disp_SetCurrentDisplay(display);
        madeSpareCurrent = true;
        a.flags |= BLIT_NOSPRITES;
    }
    if (!sel) {
        emptySelection.targetType = SELTARGET_DISPLAY;
        sel = &emptySelection;
    }
    target = displayTarget(display);
    // An explicit blit is never mirrored, even if its destination is the drawing buffer of a
    // scaled display.
    mirror = !(a.flags & BLIT_EXPLICIT) && gfx_DisplayScaledOutput(display);
    // 5, 6.
    if (a.sx < 0 || a.sy < 0)
        return 0;
    if (!(a.flags & BLIT_NOCLIP)) {
        // Moves both corners and shrinks the size together, so source and destination stay
        // aligned. With BLIT_NOCLIP none of this happens, nor the test for an empty size: the
        // caller must then pass a rectangle that fits both bitmaps.
        gfx_ClipBlitRect(a.clipRegion, &a.sx, &a.sy, &a.dx, &a.dy, &a.width, &a.height, a.sourceWidth,
                         a.sourceHeight, a.destWidth, a.destHeight, !(a.flags & BLIT_NOREGION));
        if (a.width <= 0 || a.height <= 0)
            return 0;
    }
    // 7: the direct window output takes the whole blit.
    if ((a.flags & BLIT_DIRECT) && display->directWindowOutput) {
        // The mask travels in one of two arguments: the clipped form puts it before the alpha
        // channel, the unclipped form in the last place. This path returns before the selection's
        // planes and the region's shape are handled.
        const bool noClip = a.flags & BLIT_NOCLIP;
        disp_BlitToWindow(a.sourcePixels, a.sx, a.sy, display, a.dx, a.dy, a.width, a.height, 0, 0, 0,
                          noClip ? nullptr : (pensMask ? pensMask : a.sourceMask), a.sourceAlpha, a.sourcePens,
                          a.sourcePalette, a.key, noClip ? static_cast<void *>(pensMask ? pensMask : a.sourceMask)
                                                         : nullptr);
        return 0;
    }
    // 8: sprites over the rectangle redraw it themselves.
    if (!(a.flags & BLIT_NOSPRITES)) {
        // A copy, so that the blit can go on with its own arguments if the sprites decline. The
        // mask is put back in sourceMask, where the caller had it before step 3 moved it for a pen
        // source.
        BlitArgs handed = a;
        handed.sourceMask = pensMask ? pensMask : a.sourceMask;
        handed.selection = nullptr;
        if (sprite_BlitBeneathSprites(&handed))
            return 0;
    }
    // A mask wins over an alpha channel; the alpha must not take the clip shape below either.
    if (a.sourceMask && !a.sourcePens)
        a.sourceAlpha = nullptr;
    // 9: the clip region's shape joins the source's own.
    if (!(a.flags & BLIT_NOREGION) && a.clipRegion && a.clipRegion->shape) {
        EngineBitmap **extraMask = &pensMask;
        // The slot the later draw step will read: drawPens() uses pensMask, the others
        // a.sourceMask. Slots go in by address so the shape can be put into them; plain pixels
        // that gain a mask this way are then drawn by drawMask() and not by drawPlain().
        EngineBitmap **maskSlot = a.sourcePens ? &pensMask : &a.sourceMask;
        const int32_t key = a.sourcePens ? a.key : -1;
        // destPixels is still only what the caller passed, because the destination is chosen after
        // this step. The friend can therefore be NULL, for instance for a pen source without
        // explicit pixels.
        EngineBitmap *friendBitmap = a.sourcePixels ? a.sourcePixels : a.destPixels;
        if (!gfx_MakeBlitClipMask(a.clipRegion, friendBitmap, a.sx, a.sy, a.dx, a.dy, a.width, a.height,
                                  a.sourceWidth, key, maskSlot, &a.sourceAlpha, &a.sourcePens, extraMask, &tempMask,
                                  &tempAlpha, &shapeToken))
            return 0;
    }
    // 10.
    int32_t rc = chooseDestination();
    // 11: by what the source carries; a redrawn rectangle draws no source. A selected pen plane
    // that is the destination already is drawn once.
    SelectionState planes = *sel;
    // Cleared in the local copy only, so the display's or the caller's selection keeps its pen
    // plane.
    if (planes.pens && planes.pens == a.destPens)
        planes.pens = nullptr;
    sel = &planes;
    // The order ranks the sources: mask before alpha, alpha before pens, pens before plain pixels.
    // After a redraw no branch runs, so an error from chooseDestination() stays in rc.
    if (direct)
        showDirect();
    else if (!redrawn && a.sourceMask)
        rc = drawMask();
    else if (!redrawn && a.sourceAlpha)
        rc = drawAlpha();
    else if (!redrawn && a.sourcePens)
        rc = drawPens();
    else if (!redrawn && a.sourcePixels)
        rc = drawPlain();
    // 12: what was drawn before a refused lock is shown all the same.
    if (show) {
        // Under a scaled window the composed buffer is what gets shown. The mirror copies have
        // already brought the rectangle into it.
        if (mirror)
            shown = display->backBuffer;
        disp_RefreshRect(shown.pixels, a.dx, a.dy, display, a.dx, a.dy, a.width, a.height, shown.pens,
                         target ? target->palette : nullptr, REFRESH_SCALED);
    }
    return rc;
}

}  // namespace

// The fields are set on the first call only; later calls return the record as it was left.
DisplayRecord *gfx_SpareDisplay()
{
    if (!g_spareReady) {
        g_spare.header.type = 21;
        g_spare.selection.targetType = SELTARGET_DISPLAY;
        g_spareReady = true;
    }
    return &g_spare;
}

bool gfx_DisplayScaledOutput(const DisplayRecord *display)
{
    // Both sizes must be non-zero: autoScale with a width of 800 and a height of 0 still counts as
    // unscaled. NULL gives false, so callers need no test of their own.
    return display && display->input.autoScale && display->scaledWidth && display->scaledHeight;
}

// The caller's record stays untouched, since run() changes the copy. The destructor runs after the
// result is computed, so the lock, the temporary masks and the spare display last until the final
// refresh is done.
int32_t gfx_BlitArgs(const BlitArgs *args)
{
    Blit b;
    b.a = *args;
    return b.run();
}

int32_t gfx_Blit(VMState *vm, EngineBitmap *sourcePixels, int32_t sx, int32_t sy, EngineBitmap *destPixels,
                 EngineBitmap *destPens, uint32_t *destPalette, int32_t destDepth, int32_t dx, int32_t dy,
                 int32_t width, int32_t height, int32_t sourceWidth, int32_t sourceHeight, int32_t destWidth,
                 int32_t destHeight, uint32_t flags, EngineBitmap *sourceMask, EngineBitmap *sourceAlpha,
                 EngineBitmap *sourcePens, uint32_t *sourcePalette, int32_t key, int32_t paletteMode, int32_t drawPen,
                 int32_t ditherMode, ClipRegion *clipRegion, SelectionState *selection)
{
    // Filled by position, so the order must match the members of BlitArgs exactly. Swapping
    // neighbours of one type, such as sourceMask and sourceAlpha, would still compile and draw the
    // wrong plane.
    const BlitArgs args{vm,        sourcePixels, sx,           sy,          destPixels,  destPens,   destPalette,
                        destDepth, dx,           dy,           width,       height,      sourceWidth, sourceHeight,
                        destWidth, destHeight,   flags,        sourceMask,  sourceAlpha, sourcePens, sourcePalette,
                        key,       paletteMode,  drawPen,      ditherMode,  clipRegion,  selection};
    return gfx_BlitArgs(&args);
}

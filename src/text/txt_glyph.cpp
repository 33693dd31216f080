// Glyph buffers onto the planes of a text image, and the soft shadows of 32-bit glyph fonts.
#include "text/txt_glyph.h"

#include "gfx/gfx_bitmap.h"
#include "gfx/gfx_copy.h"
#include "gfx/gfx_mask.h"
#include "gfx/gfx_rect.h"
#include "gfx/pixel/gfx_blend.h"
#include "gfx/pixel/gfx_convolve.h"
#include "gfx/pixel/gfx_pens.h"
#include "gfx/pixel/gfx_plane.h"

namespace {

// The rectangle clipped to the source and target sizes; false when nothing is left of it. The
// graphics core's primitives do not clip, and callers draw glyphs partly off the block.
bool clipToBoth(int32_t *sx, int32_t *sy, int32_t *dx, int32_t *dy, int32_t *width, int32_t *height,
                int32_t sourceWidth, int32_t sourceHeight, int32_t targetWidth, int32_t targetHeight)
{
    // A negative source offset moves the target along by the same amount: sx -3, dx 10 and width 8
    // become 0, 13 and 5.
    if (*sx < 0) {
        *dx -= *sx;
        *width += *sx;
        *sx = 0;
    }
    if (*sy < 0) {
        *dy -= *sy;
        *height += *sy;
        *sy = 0;
    }
    gfx_ClipBlitRect(nullptr, sx, sy, dx, dy, width, height, sourceWidth, sourceHeight, targetWidth, targetHeight, 0);
    // The width or height may have dropped to zero or below in the steps above, so this is tested
    // last. The caller's values are changed even when the answer is false.
    return *width > 0 && *height > 0 && *sx >= 0 && *sy >= 0;
}

int32_t opacityOf(uint32_t color)
{
    // The top byte of a colour is its transparency: 0x40FF0000 has 64 there and gives an opacity
    // of 191.
    return 255 - int32_t(color >> 24);
}

// The 1-bit case of txt_DrawGlyphBits, already clipped.
void drawBits(EngineBitmap *bits, int32_t sx, int32_t sy, EngineBitmap *pixels, EngineBitmap *mask,
              EngineBitmap *alpha, EngineBitmap *pens, int32_t x, int32_t y, int32_t width, int32_t height,
              uint32_t color, int32_t pen)
{
    // The colour goes in without its top byte, since the transparency is written separately to the
    // alpha plane. Only one of alpha, pens and mask is then written, in that order of preference.
    if (pixels)
        gfx_DrawBitsInColor(bits, sx, sy, pixels, x, y, width, height, color & 0xFFFFFF, nullptr, 0);
    if (alpha)
        gfx_DrawBitsInPlane(bits, sx, sy, alpha, x, y, width, height, opacityOf(color), nullptr, 0);
    else if (pens)
        gfx_DrawBitsInPlane(bits, sx, sy, pens, x, y, width, height, pen, nullptr, 0);
    else if (mask)
        gfx_BlitMask(bits, sx, sy, mask, x, y, width, height, MASKVISIBLE, nullptr, 0);
}

}  // namespace

void txt_BlitGlyphCell(EngineBitmap *source, int32_t sx, int32_t sy, EngineBitmap *target, int32_t x, int32_t y,
                       int32_t width, int32_t height, int32_t sourceWidth, int32_t sourceHeight, int32_t targetWidth,
                       int32_t targetHeight, EngineBitmap *alpha, EngineBitmap *mask, EngineBitmap *pens,
                       const uint32_t *palette, int32_t transparentPen, int32_t opacity, const Rect *clip)
{
    if (clip) {
        int32_t cx = x, cy = y, cw = width, ch = height;
        gfx_ClipRectToBounds(clip->x, clip->y, clip->width, clip->height, &cx, &cy, &cw, &ch);
        if (cw < 1 || ch < 1)
            return;
        // The source moves by as much as the clip cut off at the left and top. A cell at x 10 with
        // width 20 under a clip starting at 14 reads from 4 columns further in and keeps 16.
        sx += cx - x;
        sy += cy - y;
        x = cx, y = cy, width = cw, height = ch;
    }
    // Clipped to both sizes even under a clip rectangle: a clip wider than the cell or the target
    // must not read or write past them.
    if (!clipToBoth(&sx, &sy, &x, &y, &width, &height, sourceWidth, sourceHeight, targetWidth, targetHeight))
        return;
    // With a pen plane, alpha and mask belong to the target and are written. In the other branches
    // they belong to the source and are read, so the same arguments change direction here.
    if (pens) {
        gfx_BlitPensToPixels(pens, sx, sy, target, x, y, width, height, palette, transparentPen, nullptr, alpha, mask,
                             uint32_t(opacity));
    } else if (alpha) {
        gfx_CopyPixelsAlpha(source, sx, sy, target, x, y, width, height, alpha);
    } else if (mask) {
        gfx_CopyPixelsMasked(source, sx, sy, target, x, y, width, height, mask);
    } else {
        gfx_CopyPixels(source, sx, sy, target, x, y, width, height);
    }
}

void txt_DrawGlyphBits(EngineBitmap *bits, EngineBitmap *bytes, int32_t sx, int32_t sy, EngineBitmap *pixels,
                       EngineBitmap *mask, EngineBitmap *alpha, EngineBitmap *pens, int32_t x, int32_t y,
                       int32_t width, int32_t height, uint32_t color, int32_t pen, int32_t sourceWidth,
                       int32_t sourceHeight, int32_t targetWidth, int32_t targetHeight, int32_t transparentPen,
                       const uint32_t *palette)
{
    if (bytes) {
        // A palette of one colour, so each pen that is not the transparent one is drawn in it. It
        // lives on the stack, which is enough because the blit is finished before this function
        // returns.
        uint32_t own[256];
        if (!palette) {
            for (uint32_t &entry : own)
                entry = color & 0xFFFFFF;
            palette = own;
        }
        // The bytes are passed as the pen plane, which is why the source can be null: the pen
        // branch does not touch it.
        txt_BlitGlyphCell(nullptr, sx, sy, pixels, x, y, width, height, sourceWidth, sourceHeight, targetWidth,
                          targetHeight, alpha, mask, bytes, palette, transparentPen, opacityOf(color), nullptr);
        return;
    }
    // drawBits does no clipping of its own, so it must only be reached with a rectangle that has
    // passed this test.
    if (!bits || !clipToBoth(&sx, &sy, &x, &y, &width, &height, sourceWidth, sourceHeight, targetWidth, targetHeight))
        return;
    drawBits(bits, sx, sy, pixels, mask, alpha, pens, x, y, width, height, color, pen);
}

void txt_DrawRunGlyph(EngineBitmap *bits, EngineBitmap *bytes, int32_t x, int32_t y, int32_t width, int32_t height,
                      uint32_t color, int32_t pen, RunRenderState *s, uint32_t effectPass)
{
    if (s->penFont && s->pens && bytes) {
        int32_t mode, value;
        if (effectPass) {
            mode = s->penBlitModes[0];
            // An effect needs two pens in one value: the drawing pen in bits 8 to 15, the
            // transparent pen in bits 0 to 7. Pen 3 with transparent pen 5 gives 0x305.
            value = ((pen & 0xFF) << 8) | (s->transparentPen & 0xFF);
        } else {
            mode = s->penBlitModes[1];
            value = s->transparentPen & 0xFF;
        }
        gfx_BlitPlaneClipped(bytes, 0, 0, s->pens, x, y, width, height, s->bufW, s->bufH, s->outW, s->outH, mode,
                             value);
        return;
    }
    if (s->glyphDepth < 9) {
        // An effect pass withholds the palette, so that a shadow or border of a colour font comes
        // out in the effect's colour and not in the glyph's own.
        txt_DrawGlyphBits(bits, bytes, 0, 0, s->pixels, s->mask, s->alpha, s->pens, x, y, width, height, color, pen,
                          s->bufW, s->bufH, s->outW, s->outH, s->transparentPen, effectPass ? nullptr : s->palette);
        return;
    }

    // The null tests matter: without them a null source would match a second buffer that was not
    // allocated and pick the wrong pixels.
    const bool second = (bits && bits == s->glyphMask2) || (bytes && bytes == s->coverage2);
    EngineBitmap *glyphPixels = second ? s->glyphPixels2 : s->glyphPixels;
    int32_t sx = 0, sy = 0;
    if (bits) {
        // A shadow or border needs only the glyph's shape, so its mask is drawn in the effect
        // colour and the glyph's pixels are not used.
        if (effectPass) {
            txt_DrawGlyphBits(bits, nullptr, 0, 0, s->pixels, s->mask, s->alpha, nullptr, x, y, width, height, color,
                              pen, s->bufW, s->bufH, s->outW, s->outH, s->transparentPen, nullptr);
            return;
        }
        // Clipped once for both the pixels and the alpha or mask that follow, so they cover the
        // same rectangle.
        if (!clipToBoth(&sx, &sy, &x, &y, &width, &height, s->bufW, s->bufH, s->outW, s->outH))
            return;
        // The glyph's own pixels where its mask is set; the core's alpha copy reads bytes, so the
        // mask goes through the masked copy.
        if (s->pixels && glyphPixels)
            gfx_CopyPixelsMasked(glyphPixels, sx, sy, s->pixels, x, y, width, height, bits);
        if (s->alpha)
            gfx_DrawBitsInPlane(bits, sx, sy, s->alpha, x, y, width, height, opacityOf(color), nullptr, 0);
        else if (s->mask)
            gfx_BlitMask(bits, sx, sy, s->mask, x, y, width, height, MASKVISIBLE, nullptr, 0);
        return;
    }
    if (!bytes)
        return;
    // With shadows or borders about, the glyph is composited through its coverage onto what is
    // already drawn. The plain copy further down would replace the whole rectangle, and with it
    // the effect around the glyph.
    if (s->effects) {
        gfx_CompositeRectClipped(glyphPixels, 0, 0, s->pixels, x, y, width, height, bytes, s->alpha,
                                 PLANEBLIT_COMPOSITE, color & 0xFFFFFF, 255, s->bufW, s->bufH, s->outW, s->outH);
        return;
    }
    if (!clipToBoth(&sx, &sy, &x, &y, &width, &height, s->bufW, s->bufH, s->outW, s->outH))
        return;
    if (s->pixels && glyphPixels)
        gfx_CopyPixels(glyphPixels, sx, sy, s->pixels, x, y, width, height);
    if (s->alpha) {
        const int32_t opacity = opacityOf(color);
        // At full opacity the coverage can be copied as it is; otherwise the plane is combined
        // with the opacity as a factor.
        gfx_BlitPlane(bytes, sx, sy, s->alpha, x, y, width, height,
                      opacity == 255 ? PLANECOMBINE_COPY : PLANECOMBINE_SCALE, opacity);
    }
}

int32_t txt_DrawSoftShadow(EngineBitmap *glyphAlpha, RunRenderState *s, int32_t x, int32_t y, int32_t dx,
                           int32_t dy, int32_t width, int32_t height, uint32_t color, int32_t transparency,
                           int32_t spread)
{
    EngineBitmap *soft =
        gfx_BuildSoftMask(glyphAlpha, nullptr, nullptr, -1, 0, 0, width, height, 255 - transparency, 0, 0, 5.0,
                          5.0 / 3.0);
    // The shadow is simply left out and the caller carries on as after a success.
    if (!soft)
        return 0;
    // Subtracting minLeft turns a text position into a block position, and the 5 takes back the
    // mask's margin. With x 20, minLeft -4, dx 3 and spread 0 the mask starts at 22, which puts
    // the glyph's own edge at 27.
    const int32_t sx = x - s->minLeft + dx - 5 - spread;
    const int32_t sy = y - s->minTop + dy - 5 - spread;
    // The margin of 5 on both sides: a glyph 30 wide has a mask 40 wide.
    const int32_t w = width + 10, h = height + 10;
    if (s->pixels)
        gfx_BlitMaskColorClipped(soft, 0, 0, s->pixels, sx, sy, w, h, w, h, s->outW, s->outH, color & 0xFFFFFF,
                                 COVERAGE_SOLID, nullptr, 255, nullptr, 0, nullptr, nullptr, 0);
    if (s->alpha)
        gfx_BlitPlaneClipped(soft, 0, 0, s->alpha, sx, sy, w, h, w, h, s->outW, s->outH, PLANECOMBINE_NONZERO, 0);
    // The mask is made here and belongs to this function, so it is freed once both planes have
    // been drawn.
    gfx_FreeAlpha(soft);
    return 0;
}

void txt_CopyGlyphRow(EngineBitmap *pixels, EngineBitmap *mask, EngineBitmap *alpha, int32_t sx, int32_t sy,
                      EngineBitmap *toPixels, EngineBitmap *toMask, EngineBitmap *toAlpha, int32_t dx, int32_t dy,
                      int32_t width, int32_t height, int32_t sourceWidth, int32_t sourceHeight, int32_t targetWidth,
                      int32_t targetHeight)
{
    // One clip serves all three planes, which keeps pixels, mask and alpha of the copied row in
    // step. A plane is copied only when both sets have it.
    if (!clipToBoth(&sx, &sy, &dx, &dy, &width, &height, sourceWidth, sourceHeight, targetWidth, targetHeight))
        return;
    if (pixels && toPixels)
        gfx_CopyPixels(pixels, sx, sy, toPixels, dx, dy, width, height);
    if (mask && toMask)
        gfx_BlitMask(mask, sx, sy, toMask, dx, dy, width, height, MASKVANILLACOPY, nullptr, 0);
    if (alpha && toAlpha)
        gfx_BlitPlane(alpha, sx, sy, toAlpha, dx, dy, width, height, PLANECOMBINE_COPY, 0);
}

// The brush side of palette removal, remapping, quantising, tinting, mixing and saving.
#include "image/brush/brush_palette.h"

#include <algorithm>

#include "core/os/os.h"
#include "gfx/pixel/gfx_argb.h"
#include "gfx/gfx_bitmap.h"
#include "gfx/pixel/gfx_mix.h"
#include "gfx/pixel/gfx_pixel.h"
#include "gfx/gfx_target.h"
#include "image/brush/brush.h"
#include "image/img_quant.h"
#include "image/img_save.h"
#include "vm/err/err_codes.h"

namespace {

// The new bitmaps replace every old one.
void install(BrushNode *b, EngineBitmap *pixels, EngineBitmap *mask, EngineBitmap *alpha, EngineBitmap *pens,
             uint32_t *palette)
{
    // A reference, not a copy, because both the freeing and the refilling below must act on the
    // node's own slots.
    BitmapSet &s = b->bitmaps;
    // The old set goes first and the slots are refilled at once, with null for each form the brush
    // no longer has. Callers must have finished reading the old bitmaps and palette by then, and
    // may come here only after a conversion succeeded, since nothing can be restored afterwards.
    gfx_FreeBitmapSet(&s.pixels, &s.mask, &s.alpha, &s.pens, &s.palette);
    s.pixels = pixels, s.mask = mask, s.alpha = alpha, s.pens = pens, s.palette = palette;
}

// Gives a depth that can serve as a shift count for at most 256 colours. Values from 1 to 8 pass
// unchanged and anything else counts as 8: 4 leads to 16 colours, while 0 or 24 leads to 256.
int32_t paletteDepth(int32_t depth)
{
    return depth >= 1 && depth <= 8 ? depth : 8;
}

}  // namespace

int32_t brush_RemovePalette(BrushNode *b, int32_t type)
{
    if (!b->bitmaps.pens)
        return ERR_NEEDPALETTEIMAGE;
    EngineBitmap *pixels = nullptr, *mask = nullptr, *alpha = nullptr;
    // The results go to locals, so the early return leaves the node untouched. The transparent pen
    // is an input here and can be reset only after the conversion.
    if (int32_t rc = gfx_PensToPixelBitmap(b->bitmaps.pens, 0, 0, b->width, b->height, b->transparentColor,
                                           type == MASK ? 1u : 0u, b->bitmaps.palette, &pixels, &mask, &alpha))
        return rc;
    install(b, pixels, mask, alpha, nullptr, nullptr);
    // A pen number means nothing once the pens are gone: from here on transparency lives in the
    // mask or alpha bitmap, if one was made, and the depth tells which case it is.
    b->transparentColor = -1;
    b->depth = mask || alpha ? 32 : 24;
    return 0;
}

int32_t brush_RemapToColours(BrushNode *b, const uint32_t *colours, int32_t transparentPen, int32_t depth,
                             int32_t dither)
{
    // Normalised once for both uses, so that the colour count and the stored depth agree: 5 asks
    // for 32 colours and leaves the brush at depth 5.
    depth = paletteDepth(depth);
    EngineBitmap *pens = nullptr;
    uint32_t *palette = nullptr;
    int32_t pen = -1;
    // Whichever picture form the brush has is passed along. transparentColor counts only with
    // pens, because on a true-colour brush it can hold an RGB colour set by
    // brush_SetTransparentColour, which must not be taken for a pen.
    if (int32_t rc = img_QuantizeImage(b->bitmaps.pixels, b->bitmaps.pens, b->bitmaps.palette,
                                       b->bitmaps.pens ? b->transparentColor : -1, nullptr, 0, b->width, b->height,
                                       1 << depth, dither, -1, colours, transparentPen, b->bitmaps.mask,
                                       b->bitmaps.alpha, 1, 0, &pens, &palette, &pen, -1))
        return rc;
    install(b, nullptr, nullptr, nullptr, pens, palette);
    b->transparentColor = pen;
    b->depth = depth;
    return 0;
}

int32_t brush_QuantizeColours(BrushNode *b, int32_t colors, int32_t dither, uint32_t makePalette,
                              int32_t transparentPen, int32_t transparentColour)
{
    EngineBitmap *pens = nullptr;
    uint32_t *palette = nullptr;
    int32_t pen = -1;
    int32_t rc;
    if (b->bitmaps.pens) {
        // A palette that is small enough already is kept as it is: depth 4 means 16 pens, so a
        // limit of 16 returns here and a limit of 15 goes on. The range test keeps the shift count
        // valid.
        if (b->depth >= 0 && b->depth < 31 && (int64_t{1} << b->depth) <= colors)
            return 0;
        rc = img_QuantizeImage(nullptr, b->bitmaps.pens, b->bitmaps.palette, b->transparentColor, nullptr, 0,
                               b->width, b->height, colors, dither, transparentColour, nullptr, transparentPen,
                               nullptr, nullptr, 0, 0, &pens, &palette, &pen, -1);
    } else if (!makePalette) {
        // The pixels are rewritten with the chosen colours; the mask and alpha channel stay.
        return img_QuantizeImage(b->bitmaps.pixels, nullptr, nullptr, -1, nullptr, 0, b->width, b->height, colors,
                                 dither, transparentColour, nullptr, transparentPen, nullptr, nullptr, 0, 0, nullptr,
                                 nullptr, nullptr, -1);
    } else {
        // The mask and alpha channel are inputs here because install drops both planes afterwards,
        // leaving a pen as the only carrier of transparency.
        rc = img_QuantizeImage(b->bitmaps.pixels, nullptr, nullptr, -1, nullptr, 0, b->width, b->height, colors,
                               dither, transparentColour, nullptr, transparentPen, b->bitmaps.mask, b->bitmaps.alpha,
                               0, 0, &pens, &palette, &pen, -1);
    }
    if (rc)
        return rc;
    install(b, nullptr, nullptr, nullptr, pens, palette);
    b->transparentColor = pen;
    // The depth follows the requested count, not the number of colours the picture turned out to
    // use.
    b->depth = gfx_DepthForColors(colors);
    return 0;
}

int32_t brush_TintColours(BrushNode *b, uint32_t colour, int32_t level)
{
    level = std::clamp(level, 0, 255);
    if (!b->bitmaps.pens)
        return gfx_BlendColorRect(b->bitmaps.pixels, 0, 0, b->width, b->height, colour, level);
    // The first 2^depth palette colours, as a one-row picture over the palette itself.
    if (!b->bitmaps.palette)
        return ERR_MEM;
    EngineBitmap *view = gfx_AllocPixelBitmap(256, 1, PIXBM_WRAP, b->bitmaps.palette);
    if (!view)
        return ERR_MEM;
    // The blend writes through the view into the brush's own palette, so no bitmap has to be
    // installed and the pens keep their numbers. Entries past 2^depth stay as they are: at depth 4
    // only the first 16 change.
    const int32_t rc = gfx_BlendColorRect(view, 0, 0, 1 << paletteDepth(b->depth), 1, colour, level);
    gfx_FreePixelBitmap(view);
    return rc;
}

int32_t brush_MixInto(BrushNode *target, BrushNode *source, int32_t level, int32_t dither)
{
    const BitmapSet &t = target->bitmaps, &s = source->bitmaps;
    // The target's own bitmaps are the destination, so nothing is installed. A 100x50 target and
    // an 80x60 source mix over 80x50.
    return gfx_MixBitmaps(t.pixels, nullptr, t.pens, t.palette, target->depth, s.pixels, s.mask, s.alpha, s.pens,
                          s.palette, source->transparentColor, 0, 0, 0, 0, std::min(target->width, source->width),
                          std::min(target->height, source->height), std::clamp(level, 0, 255), 1, dither);
}

int32_t brush_SaveToFile(BrushNode *b, int32_t format, const char *filename, const char *adapter,
                         const UserTag *userTags, int32_t fill, int32_t quality, int32_t depth, int32_t dither)
{
    const BitmapSet &s = b->bitmaps;
    const bool pens = s.pens != nullptr;
    return img_SaveImage(format, s.pixels, b->width, b->height, filename, adapter, userTags, s.mask, fill, s.alpha,
                         s.pens, s.palette, pens ? b->depth : depth, pens ? b->transparentColor : -1, quality, dither,
                         b->hardware);
}

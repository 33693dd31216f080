// Copies of background pictures, pictures at a new size, and pictures made from brushes.
#include <cstring>

#include "core/os/os.h"
#include "gfx/gfx_bitmap.h"
#include "gfx/gfx_copy.h"
#include "gfx/palette/pal_standard.h"
#include "image/bgpic/bgpic.h"
#include "image/brush/brush.h"
#include "image/img.h"
#include "vm/err/err_codes.h"

namespace {

// A copy of the four slots of one set (and of the palette when asked for), nothing when the set is
// empty (a picture whose bitmaps are not built yet).
int32_t copySet(const TargetBitmaps &s, const uint32_t *palette, int32_t width, int32_t height, BitmapSet *out)
{
    *out = BitmapSet{};
    // An empty set is a success with an empty result, so callers needn't tell the two apart.
    if (!s.pixels && !s.mask && !s.alpha && !s.pens)
        return 0;
    return gfx_CopyBitmapSet(s.pixels, s.mask, s.alpha, s.pens, palette, 0, 0, width, height, 0, 0, nullptr, nullptr,
                             &out->pixels, &out->mask, &out->alpha, &out->pens, palette ? &out->palette : nullptr);
}

// Leaves the palette out, because a target keeps one palette for all its sets.
TargetBitmaps slotsOf(const BitmapSet &s)
{
    return TargetBitmaps{s.pixels, s.mask, s.alpha, s.pens};
}

// Null without an error when there is no palette. *err is written only on failure, so the caller
// sets it to 0 first.
uint32_t *copyPalette(const uint32_t *palette, int32_t *err)
{
    if (!palette)
        return nullptr;
    auto *p = static_cast<uint32_t *>(os_Alloc(256 * sizeof(uint32_t), 0));
    if (!p) {
        *err = ERR_MEM;
        return nullptr;
    }
    std::memcpy(p, palette, 256 * sizeof(uint32_t));
    return p;
}

}  // namespace

// Copies every part into locals first and makes the node last. After a failure e makes the
// remaining steps fall through to one cleanup, and the source picture is never changed.
int32_t bgpic_CopyBGPic(VMState *vm, BGPicNode *src, ObjectId *id, BGPicNode **copy)
{
    if (copy)
        *copy = nullptr;
    const RenderTarget &s = src->target;
    int32_t e = 0;
    uint32_t *decoderPalette = copyPalette(src->decoderPalette, &e);
    BitmapSet base{}, current{}, shown{}, texture{};
    BackgroundFill fill = src->fill;
    // The struct copy also took the source's texture pointers. They are cleared so that the new
    // picture can't end up sharing bitmaps it doesn't own.
    fill.texturePixels = fill.texturePens = nullptr;
    fill.texturePalette = nullptr;
    CycleRange *ranges = nullptr;
    int32_t rangeCount = 0;
    ObjectDataEntry *data = nullptr;
    // Sets that are the same bitmaps as another set are not copied; the new picture shares them
    // among its own sets in the same way.
    const bool separateCurrent = bgpic_IsSeparateSet(src, BGPICSET_CURRENT);
    // A copy that CopyBGPic makes never takes what a display shows: that stays the display's.
    const bool separateShown = !src->copying && bgpic_IsSeparateSet(src, BGPICSET_SHOWN);
    if (!e)
        e = copySet(s.source, s.palette, s.sourceWidth, s.sourceHeight, &base);
    // copySet gives no palette when the base set is empty, yet the picture may still have one.
    if (!e && !base.palette && s.palette)
        base.palette = copyPalette(s.palette, &e);
    if (!e && separateCurrent)
        e = copySet(s.scaled, nullptr, s.scaledWidth, s.scaledHeight, &current);
    if (!e && separateShown)
        e = copySet(s.shown, nullptr, s.shownWidth, s.shownHeight, &shown);
    if (!e && (src->fill.texturePixels || src->fill.texturePens)) {
        e = gfx_CopyBitmapSet(src->fill.texturePixels, nullptr, nullptr, src->fill.texturePens,
                              src->fill.texturePalette, 0, 0, src->fill.textureWidth, src->fill.textureHeight, 0, 0,
                              nullptr, nullptr, &texture.pixels, nullptr, nullptr, &texture.pens,
                              src->fill.texturePalette ? &texture.palette : nullptr);
        // Assigned even after a failure, which does no harm: fill is then unused and the bitmaps
        // are freed through texture.
        fill.texturePixels = texture.pixels;
        fill.texturePens = texture.pens;
        fill.texturePalette = texture.palette;
    }
    if (!e)
        e = pal_CopyCycleTable(src->colourRanges, int32_t(src->colourRangeCount), &ranges, &rangeCount);
    if (!e)
        e = obj_CopyDataList(vm, src->header.data, &data);
    BGPicNode *node = nullptr;
    // From here on the node owns the bitmaps, palettes, cycle ranges and texture passed in, so
    // they are freed below only if this fails.
    if (!e)
        e = bgpic_AllocNode(id, src->imageType, s.sourceWidth, s.sourceHeight, src->pixelsPerRow, src->image,
                            base.pixels, decoderPalette, src->transparentColor, base.mask, base.alpha, base.pens,
                            s.depth, base.palette, &fill, ranges, uint32_t(rangeCount), src->formatName, &node);
    // Everything began empty or null, so the same cleanup serves whichever step failed.
    if (e) {
        os_Free(decoderPalette);
        gfx_FreeBitmapSetSlots(&base);
        gfx_FreeBitmapSetSlots(&current);
        gfx_FreeBitmapSetSlots(&shown);
        gfx_FreeBitmapSetSlots(&texture);
        os_Free(ranges);
        obj_FreeDataList(vm, data);
        return e;
    }
    // The image itself is shared, not copied. Its reference is counted only once a node exists to
    // hold it.
    img_AddRef(src->image);
    node->header.data = data;
    node->loader = src->loader;
    RenderTarget &t = node->target;
    if (separateCurrent) {
        t.scaled = slotsOf(current);
        t.scaledWidth = s.scaledWidth;
        t.scaledHeight = s.scaledHeight;
    }
    if (separateShown) {
        t.shown = slotsOf(shown);
        t.shownWidth = s.shownWidth;
        t.shownHeight = s.shownHeight;
    } else {
        // Must follow the assignment of t.scaled above, since the shown set takes over those
        // bitmaps and their size.
        t.shown = t.scaled;
        t.shownWidth = t.scaledWidth;
        t.shownHeight = t.scaledHeight;
    }
    if (copy)
        *copy = node;
    return 0;
}

// Builds the new bitmaps completely before it touches the old ones, so a failure leaves the
// picture as it was.
int32_t bgpic_ScaleBGPic(VMState *vm, BGPicNode *b, int32_t width, int32_t height, uint32_t smooth)
{
    RenderTarget &t = b->target;
    if (width == t.scaledWidth && height == t.scaledHeight)
        return 0;
    // Always starts from the source set, not the current one, so going from 640 to 320 and back to
    // 640 doesn't scale up the small version.
    const BitmapSet base{t.source.pixels, t.source.mask, t.source.alpha, t.source.pens, t.palette};
    BitmapSet out{};
    if (int32_t e = img_RescaleImage(vm, int32_t(b->imageType), &base, t.sourceWidth, t.sourceHeight, b->image,
                                     &b->fill, width, height, smooth, bgpic_BuildBitmapsWithFill, &out))
        return e;
    // The palette stays the base set's.
    os_Free(out.palette);
    out.palette = nullptr;
    // The old sets must be freed before t.scaled and t.shown are overwritten, as their pointers
    // would be lost.
    bgpic_FreeBitmapSets(b, BGPICSET_SHOWN | BGPICSET_CURRENT);
    t.scaled = slotsOf(out);
    // Both sets now name the same bitmaps, and their sizes are set together to match.
    t.shown = t.scaled;
    t.scaledWidth = t.shownWidth = width;
    t.scaledHeight = t.shownHeight = height;
    return 0;
}

int32_t bgpic_BrushToBGPic(VMState *vm, BrushNode *brush, ObjectId *id, BGPicNode **made)
{
    (void)vm;
    if (made)
        *made = nullptr;
    // A transformed vector brush is refused before anything is allocated.
    if (brush->imageType == IMAGETYPE_VECTOR && brush->vectorTransformed)
        return ERR_TFVBRUSHBGPIC;
    const BitmapSet &s = brush->bitmaps;
    BitmapSet out{};
    int32_t e = 0;
    // The palette goes along only when there are pens, which index it.
    if (s.pixels || s.mask || s.alpha || s.pens)
        e = gfx_CopyBitmapSet(s.pixels, s.mask, s.alpha, s.pens, s.pens ? s.palette : nullptr, 0, 0, brush->width,
                              brush->height, 0, 0, nullptr, nullptr, &out.pixels, &out.mask, &out.alpha, &out.pens,
                              s.pens && s.palette ? &out.palette : nullptr);
    CycleRange *ranges = nullptr;
    int32_t rangeCount = 0;
    if (!e)
        e = pal_CopyCycleTable(brush->colourRanges, int32_t(brush->colourRangeCount), &ranges, &rangeCount);
    // The picture gets no gradient and no texture, but the gradient still has to be initialised.
    BackgroundFill none{};
    gfx_InitGradient(&none.gradient, 0);
    const bool vector = brush->imageType == IMAGETYPE_VECTOR;
    BGPicNode *node = nullptr;
    // Only a vector brush hands its image over; a raster one lives on in the copied bitmaps alone.
    // The same flag guards img_AddRef below, so the count matches the pointers held.
    if (!e)
        e = bgpic_AllocNode(id, brush->imageType, brush->width, brush->height, brush->width,
                            vector ? brush->image : nullptr, out.pixels, nullptr, brush->transparentColor, out.mask,
                            out.alpha, out.pens, brush->depth, out.palette, &none, ranges, uint32_t(rangeCount),
                            brush->formatName, &node);
    if (e) {
        gfx_FreeBitmapSetSlots(&out);
        os_Free(ranges);
        return e;
    }
    if (vector)
        img_AddRef(brush->image);
    // Brushes keep the loader as an integer and pictures as a pointer, so it is cast here and back
    // in bgpic_BGPicToBrush.
    node->loader = reinterpret_cast<void *>(brush->loader);
    if (made)
        *made = node;
    return 0;
}

int32_t bgpic_BGPicToBrush(VMState *vm, BGPicNode *b, ObjectId *id, BrushNode **made)
{
    (void)vm;
    if (made)
        *made = nullptr;
    const RenderTarget &t = b->target;
    const bool vector = b->imageType == IMAGETYPE_VECTOR;
    // A vector picture must be at its source size: one made at 640 by 480 and scaled to 320 by 240
    // is refused.
    if (vector && (t.scaledWidth != t.sourceWidth || t.scaledHeight != t.sourceHeight))
        return ERR_TFVBGPICBRUSH;
    // Gradient and texture pictures have nothing to render again as a brush: their pixels are it.
    const bool vectorBrush = vector && b->image;
    BitmapSet out{};
    // Takes the current size, not the source, so a scaled raster picture becomes a brush of the
    // size it was scaled to.
    int32_t e = copySet(t.scaled, t.scaled.pens ? t.palette : nullptr, t.scaledWidth, t.scaledHeight, &out);
    CycleRange *ranges = nullptr;
    int32_t rangeCount = 0;
    if (!e)
        e = pal_CopyCycleTable(b->colourRanges, int32_t(b->colourRangeCount), &ranges, &rangeCount);
    BrushNode *node = nullptr;
    // Without an image to draw from, a vector picture becomes a raster brush.
    if (!e)
        e = brush_AllocNode(id, vectorBrush ? IMAGETYPE_VECTOR : IMAGETYPE_RASTER, t.scaledWidth, t.scaledHeight,
                            t.scaledWidth, 0, vectorBrush ? b->image : nullptr, out.pixels, b->transparentColor,
                            out.mask, out.alpha, out.pens, t.depth, out.palette, nullptr, ranges,
                            uint32_t(rangeCount), b->formatName, &node);
    // No brush took over the copies, so they are released here; the picture itself is unchanged.
    if (e) {
        gfx_FreeBitmapSetSlots(&out);
        os_Free(ranges);
        return e;
    }
    // The brush and the picture now share the image, so it needs a reference for each.
    if (vectorBrush)
        img_AddRef(b->image);
    node->loader = reinterpret_cast<uintptr_t>(b->loader);
    if (made)
        *made = node;
    return 0;
}

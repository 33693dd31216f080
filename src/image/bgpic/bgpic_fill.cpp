// Background fills: a picture composed over its fill, the fill rendered alone at any size, pictures
// made of a colour, and the late building of bitmaps for pictures loaded while preloading.
#include <cstring>

#include "core/os/os.h"
#include "formats/image/fmt.h"
#include "gfx/pixel/gfx_argb.h"
#include "gfx/gfx_bitmap.h"
#include "gfx/gfx_copy.h"
#include "gfx/gfx_gradient.h"
#include "gfx/pixel/gfx_plane.h"
#include "gfx/gfx_tile.h"
#include "gfx/palette/pal_standard.h"
#include "image/bgpic/bgpic.h"
#include "image/brush/brush.h"
#include "image/img.h"
#include "vm/err/err_codes.h"

namespace {

// The texture brush's bitmaps, copied into the fill so that the picture can be rendered again
// after the brush changed or went away.
int32_t copyTexture(VMState *vm, BackgroundFill *fill)
{
    BrushNode *brush;
    // A brush that can't be found ends the call here, so a copy taken earlier stays in the fill
    // untouched.
    if (int32_t e = brush_FindBrush(vm, &fill->textureBrush, &brush, 0))
        return e;
    EngineBitmap *pixels = nullptr, *pens = nullptr;
    uint32_t *palette = nullptr;
    if (int32_t e = gfx_CopyBitmapSet(brush->bitmaps.pixels, nullptr, nullptr, brush->bitmaps.pens,
                                      brush->bitmaps.pens ? brush->bitmaps.palette : nullptr, 0, 0, brush->width,
                                      brush->height, 0, 0, nullptr, nullptr, &pixels, nullptr, nullptr, &pens,
                                      &palette))
        return e;
    // The old copy goes only once the new one exists, so a failed copy leaves the fill with its
    // earlier texture. Done after the assignments below, it would release the new bitmaps instead.
    bgpic_FreeFillTexture(fill);
    fill->texturePixels = pixels;
    fill->texturePens = pens;
    fill->texturePalette = palette;
    fill->textureWidth = brush->width;
    fill->textureHeight = brush->height;
    return 0;
}

bool textureCopied(const BackgroundFill *fill)
{
    return fill->texturePixels || fill->texturePens;
}

// The fill drawn over the whole of a pixel bitmap or pen plane, the texture from the fill's copy:
// 0 or the error of the fill.
int32_t drawFill(const BackgroundFill *fill, EngineBitmap *pixels, EngineBitmap *pens, int32_t width, int32_t height)
{
    switch (fill->kind) {
    case FILLGRADIENT:
        // A gradient is drawn in pixels only; without a pixel bitmap nothing is drawn and the
        // result is still 0.
        return pixels ? gfx_DrawGradient(pixels, 0, 0, width, height, &fill->gradient) : 0;
    case FILLTEXTURE:
        return gfx_TileBitmap(pixels, pens, 0, 0, width, height, fill->texturePixels, fill->texturePens,
                              fill->texturePalette, fill->textureX, fill->textureY, fill->textureWidth,
                              fill->textureHeight, 0, 0);
    case FILLCOLOR:
        // On a pen plane the colour is a pen number and only its low byte counts: 0x105 fills with
        // pen 5.
        return pens ? gfx_FillPlaneRect(pens, 0, 0, width, height, uint8_t(fill->colour))
                    : gfx_FillBitmapRect(pixels, 0, 0, width, height, fill->colour);
    default: return 0;
    }
}

// A target for the fill: a pen plane only for a palette texture with no picture over it.
int32_t allocFillTarget(const BackgroundFill *fill, bool picture, int32_t width, int32_t height,
                        EngineBitmap **pixels, EngineBitmap **pens)
{
    // With a picture to come on top, even a pen texture is tiled into a pixel bitmap, its palette
    // supplying the colours.
    const bool pensTarget = !picture && fill->kind == FILLTEXTURE && fill->texturePens && !fill->texturePixels;
    return gfx_AllocPixelsOrPens(width, height, pensTarget ? 1 : 0, pixels, pens);
}

}  // namespace

void bgpic_FreeFillTexture(BackgroundFill *fill)
{
    gfx_FreeBitmapSet(&fill->texturePixels, nullptr, nullptr, &fill->texturePens, &fill->texturePalette);
}

// With pixels, the picture is built from them and laid over its fill; without, the fill alone is
// the result. The alpha slot works both ways: a channel passed in does the blending and is freed
// once the picture is composed, but after an error the caller still owns it. alpha and penPlane
// may be null, while pixelBitmap and mask are written without a check on success.
int32_t bgpic_BuildBitmapsWithFill(VMState *vm, const uint32_t *pixels, const BackgroundFill *constFill,
                                   int32_t transparentColour, int32_t width, int32_t height, int32_t pixelsPerRow,
                                   EngineBitmap **pixelBitmap, EngineBitmap **mask, EngineBitmap **alpha,
                                   EngineBitmap **penPlane)
{
    // The fill is the picture's own: the texture copy made here stays with it for later rebuilds.
    auto *fill = const_cast<BackgroundFill *>(constFill);
    EngineBitmap *alphaIn = alpha ? *alpha : nullptr;
    EngineBitmap *pix = nullptr, *mk = nullptr, *pens = nullptr;
    if (pixels) {
        if (int32_t e = gfx_CreateBitmapsFromARGB(pixels, transparentColour, width, height, pixelsPerRow, 0, 0,
                                                  nullptr, &pix, &mk, nullptr))
            return e;
        // An opaque picture would hide its fill completely, so it is returned as built, and so is
        // one without a fill. In both cases a mask or alpha channel stays a separate bitmap.
        if (!fill || fill->kind == FILLNONE || (!mk && !alphaIn)) {
            *pixelBitmap = pix;
            *mask = mk;
            if (alpha)
                *alpha = alphaIn;
            if (penPlane)
                *penPlane = nullptr;
            return 0;
        }
    } else if (!fill || fill->kind == FILLNONE) {
        return ERR_BITMAP;
    }
    int32_t e = 0;
    // The brush is looked up only for the first build; later ones use the copy and work even if
    // the brush is gone.
    if (fill->kind == FILLTEXTURE && !textureCopied(fill))
        e = copyTexture(vm, fill);
    EngineBitmap *target = nullptr;
    if (!e)
        e = allocFillTarget(fill, pixels != nullptr, width, height, &target, &pens);
    // The fill has to be in the target before the picture is copied over it. Each step runs only
    // while e is 0, and the last one only if there is a picture. An alpha channel takes precedence
    // over the mask.
    if (!e && !(e = drawFill(fill, target, pens, width, height)) && pix)
        e = alphaIn ? gfx_CopyPixelsAlpha(pix, 0, 0, target, 0, 0, width, height, alphaIn)
                    : gfx_CopyPixelsMasked(pix, 0, 0, target, 0, 0, width, height, mk);
    if (e) {
        // The alpha channel stays the caller's, as it came.
        gfx_FreeBitmapSet(&target, nullptr, nullptr, &pens, nullptr);
        if (pix)
            gfx_FreePixelBitmap(pix);
        if (mk)
            gfx_FreeMask(mk);
        return e;
    }
    // Transparency is now worked into the target, so the separate picture, mask and alpha have
    // done their job and the result is opaque.
    if (pix) {
        gfx_FreePixelBitmap(pix);
        if (mk)
            gfx_FreeMask(mk);
        if (alphaIn)
            gfx_FreeAlpha(alphaIn);
    }
    *pixelBitmap = target;
    *mask = nullptr;
    if (alpha)
        *alpha = nullptr;
    if (penPlane)
        *penPlane = pens;
    else if (pens)
        gfx_FreePenPlane(pens);
    return 0;
}

// Draws the fill alone into one of three targets; an argb buffer takes precedence over the
// bitmaps. Unlike drawFill, a texture is read from the live brush and not from the copy, so the
// brush must exist even when keepTexture is set.
int32_t bgpic_RenderBackgroundFill(VMState *vm, BackgroundFill *fill, EngineBitmap *pixelBitmap, int32_t width,
                                   int32_t height, EngineBitmap *penPlane, uint32_t *argb, uint32_t keepTexture)
{
    switch (fill->kind) {
    case FILLGRADIENT:
        if (argb) {
            GradientJob job{reinterpret_cast<uint8_t *>(argb), 4, PIXFMT_NATIVE, 0, 0, width, height, width,
                            &fill->gradient};
            gfx_RenderGradient(&job);
        } else if (pixelBitmap) {
            return gfx_DrawGradient(pixelBitmap, 0, 0, width, height, &fill->gradient);
        }
        return 0;
    case FILLTEXTURE: {
        BrushNode *brush;
        if (int32_t e = brush_FindBrush(vm, &fill->textureBrush, &brush, 0))
            return e;
        // Without keepTexture the fill's copy is renewed from the brush, so that later rebuilds
        // match what is drawn here.
        if (!keepTexture)
            if (int32_t e = copyTexture(vm, fill))
                return e;
        fill->textureWidth = brush->width;
        fill->textureHeight = brush->height;
        if (!argb)
            return gfx_TileBitmap(pixelBitmap, penPlane, 0, 0, width, height, brush->bitmaps.pixels,
                                  brush->bitmaps.pens, brush->bitmaps.palette, fill->textureX, fill->textureY,
                                  brush->width, brush->height, 0, 0);
        uint32_t *texture = nullptr;
        // A pixel brush must be turned into ARGB values before it can be tiled into memory; a pen
        // brush is passed on as pens with its palette.
        if (!brush->bitmaps.pens) {
            texture = gfx_BitmapSetToARGB(brush->bitmaps.pixels, 0, 0, brush->width, brush->height, nullptr, nullptr,
                                          nullptr, nullptr, -1, -1, 0);
            if (!texture)
                return ERR_MEM;
        }
        const int32_t e = gfx_TileBitmap(argb, nullptr, 0, 0, width, height, texture, brush->bitmaps.pens,
                                         brush->bitmaps.palette, fill->textureX, fill->textureY, brush->width,
                                         brush->height, 1, brush->width);
        os_Free(texture);
        return e;
    }
    case FILLCOLOR:
        if (argb) {
            // The rows lie in the buffer without gaps, so one count covers them all. It is 64 bits
            // wide because 65536 by 65536 would wrap to 0 in 32 bits.
            const uint64_t n = uint64_t(width) * uint64_t(height);
            // The alpha byte is forced to full: colour 0x112233 is stored as 0xFF112233.
            for (uint64_t i = 0; i < n; i++)
                argb[i] = 0xFF000000u | fill->colour;
        } else if (penPlane) {
            return gfx_FillPlaneRect(penPlane, 0, 0, width, height, uint8_t(fill->colour));
        } else if (pixelBitmap) {
            return gfx_FillBitmapRect(pixelBitmap, 0, 0, width, height, fill->colour);
        }
        return 0;
    default: return 0;
    }
}

// Makes a picture of one colour. A depth from 1 to 8 gives a pen plane and colour is a pen; any
// other depth, such as 24, gives a pixel bitmap and colour is an RGB value. A palette, if given,
// must hold 256 entries whatever the depth, and it is copied, as are the cycle ranges.
int32_t bgpic_CreateFilledBGPic(ObjectId *id, int32_t width, int32_t height, uint32_t colour, const uint32_t *palette,
                                int32_t depth, int32_t transparentPen, const CycleRange *colourRanges,
                                uint32_t colourRangeCount, BGPicNode **node)
{
    if (node)
        *node = nullptr;
    const bool pens = depth >= 1 && depth <= 8;
    if (width < 1 || height < 1 || !fmt_PixelCountAllowed(uint32_t(width), uint32_t(height)))
        return pens ? ERR_ALLOCCHUNKY : ERR_BITMAP;
    BackgroundFill fill{};
    fill.kind = FILLCOLOR;
    fill.colour = colour;
    fill.fillOnly = 1;
    gfx_InitGradient(&fill.gradient, 0);
    EngineBitmap *pixels = nullptr, *plane = nullptr;
    uint32_t *paletteCopy = nullptr;
    if (pens) {
        // Pen 0 gets no fill pass below; the allocation is asked for it through its last argument.
        plane = gfx_AllocPenPlane(width, height, colour == 0 ? 1 : 0);
        if (!plane)
            return ERR_ALLOCCHUNKY;
        if (int32_t e = colour != 0 ? gfx_FillPlaneRect(plane, 0, 0, width, height, uint8_t(colour)) : 0) {
            gfx_FreePenPlane(plane);
            return e;
        }
        paletteCopy = static_cast<uint32_t *>(os_Alloc(256 * sizeof(uint32_t), 1));
        if (!paletteCopy) {
            gfx_FreePenPlane(plane);
            return ERR_MEM;
        }
        if (palette)
            std::memcpy(paletteCopy, palette, 256 * sizeof(uint32_t));
    } else {
        pixels = gfx_AllocPixelBitmap(width, height, 0, nullptr);
        if (!pixels)
            return ERR_BITMAP;
        if (int32_t e = gfx_FillBitmapRect(pixels, 0, 0, width, height, colour)) {
            gfx_FreePixelBitmap(pixels);
            return e;
        }
        // A pixel picture has no pens, so the caller's depth and transparent pen are replaced.
        depth = 24;
        transparentPen = -1;
    }
    CycleRange *ranges = nullptr;
    int32_t rangeCount = 0;
    int32_t e = pal_CopyCycleTable(colourRanges, int32_t(colourRangeCount), &ranges, &rangeCount);
    if (!e)
        e = bgpic_AllocNode(id, IMAGETYPE_RASTER, width, height, width, nullptr, pixels, nullptr, transparentPen,
                            nullptr, nullptr, plane, depth, paletteCopy, &fill, ranges, uint32_t(rangeCount), "", node);
    // Until the node exists everything allocated here belongs to this function; after success the
    // node holds it.
    if (e) {
        gfx_FreeBitmapSet(&pixels, nullptr, nullptr, &plane, &paletteCopy);
        os_Free(ranges);
    }
    return e;
}

// Gives a picture its bitmaps if it has an image but neither pixels nor pens yet; otherwise it
// does nothing, so repeated calls are harmless. On an error the target keeps what it had,
// including its alpha channel.
int32_t bgpic_BuildPendingBitmaps(VMState *vm, BGPicNode *b)
{
    RenderTarget &t = b->target;
    if (!b->image || t.source.pixels || t.source.pens)
        return 0;
    const auto *pixels = static_cast<const uint32_t *>(img_GetPixels(b->image));
    EngineBitmap *pb = nullptr, *mk = nullptr, *al = t.source.alpha, *pp = nullptr;
    int32_t e;
    if (!pixels && b->imageType == IMAGETYPE_VECTOR) {
        // A vector picture that keeps no pixels is rendered at its size, over its fill.
        int32_t w = 0, h = 0, perRow = 0;
        img_GetNaturalSize(b->image, &w, &h);
        al = nullptr;
        // The scale leads from the natural size to the source size: 200 wide shown at 400 gives
        // 2.0. A natural size of 0 falls back to 1.0 and avoids the division.
        const double matrix[4] = {w > 0 ? double(t.sourceWidth) / w : 1.0, 0, 0,
                                  h > 0 ? double(t.sourceHeight) / h : 1.0};
        e = img_RenderVectorImage(vm, b->image, matrix, 0, 0, t.sourceWidth, t.sourceHeight, &b->fill, nullptr, &pb,
                                  &mk, &al, &pp, &perRow);
        // The rendering made its own alpha channel, so the old one is dropped, but only after
        // success.
        if (!e && t.source.alpha)
            gfx_FreeAlpha(t.source.alpha);
    } else {
        e = bgpic_BuildBitmapsWithFill(vm, pixels, &b->fill, b->transparentColor, t.sourceWidth, t.sourceHeight,
                                       b->pixelsPerRow, &pb, &mk, &al, &pp);
    }
    if (e)
        return e;
    // Once the bitmaps exist the image is no longer needed, except for a vector image that isn't a
    // plain buffer, which stays attached to the picture.
    if (!(b->imageType == IMAGETYPE_VECTOR && img_GetKind(b->image) != IMGKIND_BUFFER)) {
        img_Release(b->image);
        b->image = nullptr;
    }
    // The target is set up anew below, so the shown size is saved and put back. The owner is
    // copied too, since a pointer to t.owner would point into the structure being written.
    const int32_t shownWidth = t.shownWidth, shownHeight = t.shownHeight;
    const ObjectId owner = t.owner;
    gfx_InitRenderTarget(&t, OBJ_BGPIC, b, 0, &owner, pb, mk, al, pp, t.sourceWidth, t.sourceHeight,
                         mk || al ? 32 : 24, 0);
    t.shownWidth = shownWidth;
    t.shownHeight = shownHeight;
    // The new bitmaps are exactly as wide as the source, so the old row length of the image no
    // longer applies.
    b->pixelsPerRow = t.sourceWidth;
    return 0;
}

// Stops at the first picture that fails. Those before it keep their bitmaps, and another call
// passes over them and resumes at the failed one.
int32_t bgpic_RebuildBitmaps(VMState *vm)
{
    for (BGPicNode *b = bgpic_First(); b; b = bgpic_Next(b))
        if (int32_t e = bgpic_BuildPendingBitmaps(vm, b))
            return e;
    return 0;
}

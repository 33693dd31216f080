// LoadBrush: a picture file through the loading pipeline, a rectangle cut out of it, its
// transparency, alpha and palette applied, and the brush's bitmaps built, or, while declared
// objects are preloaded, postponed until the display format is known.
#include <cstring>

#include "core/os/os.h"
#include "gfx/os_pixmap.h"
#include "core/player/plr_runtags.h"
#include "display/disp.h"
#include "formats/image/fmt.h"
#include "gfx/pixel/gfx_argb.h"
#include "gfx/gfx_bitmap.h"
#include "gfx/gfx_declared.h"
#include "gfx/pixel/gfx_filters.h"
#include "gfx/pixel/gfx_plane.h"
#include "gfx/palette/pal_standard.h"
#include "image/brush/brush.h"
#include "image/img_loadopts.h"
#include "image/img.h"
#include "vm/err/err.h"
#include "vm/err/err_codes.h"

namespace {

// What the load brings and what the brush is made of; everything still held is freed on failure.
struct Loaded {
    // Held by the picture's handle until the bitmaps are built; the pixel words read through
    // img_GetPixels belong to it, so releasing it early would leave those pointers dangling.
    ImageHandle *image = nullptr;
    int32_t width = 0, height = 0, pixelsPerRow = 0, isVector = 0;
    EngineBitmap *alpha = nullptr;
    uint32_t *palette = nullptr;
    // -1 means no transparency; otherwise an RGB colour, or a pen number when the palette is
    // loaded.
    int32_t transparent = -1;
    int32_t depth = 0;
    CycleRange *ranges = nullptr;
    int32_t rangeCount = 0;
    // Holds either a small number for a built-in loader or the address of a plug-in loader, which
    // is why it is pointer-sized.
    uintptr_t loader = 0;
    char formatName[BRUSH_FORMATNAME_SIZE] = {};
    EngineBitmap *pixels = nullptr, *mask = nullptr, *pens = nullptr;

    // Runs on every return from brush_LoadBrush, successful ones included, so a field handed to
    // another owner must be set to null first or it would be freed twice.
    ~Loaded()
    {
        img_Release(image);
        gfx_FreeBitmapSet(&pixels, &mask, &alpha, &pens, &palette);
        os_Free(ranges);
    }
};

bool platformHasVideoBitmaps()
{
    return (os_QueryAdapterCaps(8) & 8) != 0;
}

// Fills the same fields as fromFile, so the caller can go on without knowing the source. A
// non-zero result is an error code, and what was fetched by then stays in l for its destructor.
int32_t fromCache(const char *name, uint32_t wantAlpha, Loaded *l)
{
    int32_t vector = 0, loader = 0;
    void *cycles = nullptr;
    if (int32_t e = gfx_FindImageCacheEntry(name, wantAlpha, &l->width, &l->height, &l->pixelsPerRow, &l->image,
                                            &l->alpha, &l->palette, &vector, &l->transparent, &l->depth, &cycles,
                                            &l->rangeCount, &loader, l->formatName))
        return e;
    l->ranges = static_cast<CycleRange *>(cycles);
    l->isVector = vector;
    // A plug-in loader is known to the picture itself; the entry keeps the built-in kinds.
    l->loader = l->image && l->image->loader ? reinterpret_cast<uintptr_t>(l->image->loader) : uintptr_t(loader);
    return 0;
}

int32_t fromFile(const char *file, const BrushLoadOptions *opt, bool preloading, Loaded *l)
{
    ImageLoadOptions o{};
    o.loaders = opt->loaders;
    o.adapter = opt->adapter;
    o.userTags = opt->userTags;
    // The decoder gets one value with two sources: legacy callers supply their own, all others
    // pass the requested transparent colour.
    o.decoderValue = opt->legacy ? opt->decoderValue : opt->transparentColour;
    o.flags = IMGLOAD_KEEPALPHAPLANE | IMGLOAD_DECODERVALUE;
    if (opt->legacy && opt->decoderFlag)
        o.flags |= IMGLOAD_DECODERFLAG;
    // While preloading, alpha is also loaded when only the cache entry wants it; brush_LoadBrush
    // then drops it again for this brush.
    if (opt->loadAlpha || (preloading && opt->cacheName && opt->cacheName[0] && opt->cacheAlpha))
        o.flags |= IMGLOAD_ALPHA;
    if (opt->loadTransparency)
        o.flags |= IMGLOAD_TRANSPARENCY;
    if (opt->loadPalette)
        o.flags |= IMGLOAD_PALETTE | IMGLOAD_DECODERPENS;
    o.width = opt->scaleWidth;
    o.height = opt->scaleHeight;
    o.smooth = opt->smoothScale;
    if (int32_t e = img_LoadImage(file, &o, &l->image, &l->width, &l->height, &l->pixelsPerRow, &l->isVector))
        return e;
    l->transparent = o.transparentColour;
    l->alpha = o.alphaPlane;
    l->depth = int32_t(o.depth);
    l->loader = reinterpret_cast<uintptr_t>(o.loaderPlugin);
    // One byte less than the array is copied, so the zero the array was initialised with remains
    // as terminator.
    std::memcpy(l->formatName, o.formatName, sizeof l->formatName - 1);
    if (opt->loadPalette) {
        l->palette = o.palette;
        CycleRange ranges[FMT_MAXCOLORRANGES];
        // Clamped to the size of the local array, which the loop below fills by index.
        const uint32_t count = o.colourRangeCount < FMT_MAXCOLORRANGES ? o.colourRangeCount : FMT_MAXCOLORRANGES;
        for (uint32_t i = 0; i < count; i++)
            ranges[i] = CycleRange{o.colourRanges[i].rate, o.colourRanges[i].flags, o.colourRanges[i].low,
                                   o.colourRanges[i].high};
        // The table is built on the stack, so a copy has to go into l, where the destructor or
        // later the brush node owns it.
        if (int32_t e = pal_CopyCycleTable(ranges, int32_t(count), &l->ranges, &l->rangeCount))
            return e;
    } else {
        // Without a palette request nothing in l would take this pointer, so it is freed here.
        os_Free(o.palette);
    }
    // A vector picture reports no transparent colour of its own, which leaves the caller's option
    // in force.
    if (l->isVector)
        l->transparent = -1;
    return 0;
}

// The 2^depth pens of a depth, 0 for depths no pen plane has.
uint64_t penCount(int32_t depth)
{
    // Depth 4 gives 16 and depth 24 gives 16777216, while 0 or 64 gives 0. Staying below 64 keeps
    // the shift within the width of the type.
    return depth >= 1 && depth <= 8 ? uint64_t(1) << depth : depth > 8 && depth < 64 ? uint64_t(1) << depth : 0;
}

// Copies the rectangle out of the one-byte-per-pixel picture into a new plane, then releases the
// picture, as nothing needs it afterwards. On failure both stay in l and are freed with it.
int32_t makePenPlane(Loaded *l, int32_t x, int32_t y, int32_t width, int32_t height)
{
    l->pens = gfx_AllocPenPlane(width, height, 0);
    if (!l->pens)
        return ERR_ALLOCCHUNKY;
    uint8_t *dst;
    int32_t dstRow;
    const uintptr_t token = gfx_LockBitmap(l->pens, &dst, &dstRow, 1);
    if (!token)
        return ERR_LOCKBMAP;
    gfx_BlitPlaneRaw(static_cast<const uint8_t *>(img_GetPixels(l->image)), x, y, dst, 0, 0, width, height, 0, 0,
                     l->pixelsPerRow, dstRow, nullptr, 0);
    gfx_UnlockBitmap(token);
    img_Release(l->image);
    l->image = nullptr;
    return 0;
}

}  // namespace

// Zero is a valid colour, pen and alpha value, so after clearing the struct these fields need -1
// to mean "not given".
void brush_InitLoadOptions(BrushLoadOptions *o)
{
    *o = BrushLoadOptions{};
    o->transparentColour = -1;
    o->transparentPen = -1;
    o->globalAlpha = -1;
    o->decoderValue = -1;
}

int32_t brush_LoadBrush(VMState *vm, ObjectId *id, const char *file, const BrushLoadOptions *opt)
{
    const bool colour = opt->transparentColour != -1;
    if (int32_t e = img_CheckTransparencyOptions(opt->transparentColour, opt->transparentPen, opt->loadAlpha,
                                                 opt->loadTransparency, opt->loadPalette))
        return e;
    // Palette brushes exist only as software pen planes without an alpha channel, so neither
    // option can be combined with them.
    if (opt->loadPalette && (opt->hardware || opt->globalAlpha != -1))
        return ERR_WRONGUSAGE;
    if ((opt->loadAlpha || opt->globalAlpha != -1) && colour)
        return ERR_MASKNALPHA;
    // This comes before loading, so a load that fails afterwards does not bring back what was
    // freed here.
    if (!id->handle)
        if (int32_t e = brush_FreeBrush(vm, id, 0))
            return e;
    const bool preloading = plr_GetRunTag(RUNTAG_PRELOADING) != 0;
    const bool cachedLoad = preloading && opt->cachedLoad && opt->cachedLoad[0];

    Loaded l;
    if (int32_t e = cachedLoad ? fromCache(opt->cachedLoad, opt->loadAlpha, &l) : fromFile(file, opt, preloading, &l))
        return e;

    // The entry is added before global alpha and the rectangle are applied, so it describes the
    // whole picture. A plug-in's address is passed as 0; fromCache gets it back from the picture
    // handle.
    if (preloading && !cachedLoad && opt->cacheName && opt->cacheName[0]) {
        if (int32_t e = gfx_AddImageCacheEntry(opt->cacheName, l.width, l.height, l.pixelsPerRow, l.image, l.alpha,
                                               l.palette, l.isVector, l.transparent, l.depth, l.ranges, l.rangeCount,
                                               l.loader <= 1 ? int32_t(l.loader) : 0, l.formatName))
            return e;
        // The alpha channel was loaded for the brushes that take it from the cache.
        if (opt->cacheAlpha && !opt->loadAlpha && l.alpha) {
            // If it stayed, this brush would be blended and given a depth of 32 although its
            // caller did not ask for alpha.
            gfx_FreeAlpha(l.alpha);
            l.alpha = nullptr;
        }
    }

    // Works on the full picture size, ahead of the cut, so the plane is cropped together with the
    // pixels. An existing channel is scaled in place; otherwise a constant one is made, with 128
    // putting 128 in every byte.
    if (opt->globalAlpha != -1) {
        if (l.alpha) {
            if (int32_t e = gfx_ScaleAlphaPlane(l.alpha, l.alpha, l.height, opt->globalAlpha))
                return e;
        } else {
            l.alpha = gfx_AllocAlpha(l.width, l.height, 0, nullptr, 0);
            if (!l.alpha)
                return ERR_ALLOCALPHA;
            if (int32_t e = gfx_FillPlaneRect(l.alpha, 0, 0, l.width, l.height, uint8_t(opt->globalAlpha)))
                return e;
        }
    }

    // The rectangle: a size of 0 (or less) reaches the picture's edge.
    const int32_t x = opt->x, y = opt->y;
    // These checks keep l.width - x and l.height - y at 1 or more for the clamping below.
    if (x < 0 || y < 0)
        return ERR_NEGCOORDS;
    if (x >= l.width || y >= l.height)
        return ERR_COORDSRANGE;
    int32_t w = opt->width > 0 ? opt->width : l.width;
    int32_t h = opt->height > 0 ? opt->height : l.height;
    // For a picture 100 wide with x = 30 and no width given, w starts at 100 and becomes 70.
    // Comparing with the difference avoids the overflow that x + w could cause with a huge width.
    if (w > l.width - x)
        w = l.width - x;
    if (h > l.height - y)
        h = l.height - y;
    // A vector picture has no pixels to cut from, so only the full rectangle is accepted.
    if (l.isVector && (x != 0 || y != 0 || w != l.width || h != l.height))
        return ERR_BRUSHTYPE;

    const bool palette = opt->loadPalette != 0;
    int32_t transparent = palette ? opt->transparentPen : opt->transparentColour;
    // Transparency found in the picture overrides the one passed in the options.
    if (l.transparent != -1)
        transparent = l.transparent;

    DisplayRecord *display = nullptr;
    uint32_t hardware = 0, hardwareFlags = 0;
    int32_t bw = l.width, bh = l.height, ppr = l.pixelsPerRow, depth;
    if (palette) {
        // The cast turns negative values other than -1 into huge ones, so they are refused too. At
        // depth 4, pen 15 passes and pen 16 fails.
        if (transparent != -1 && uint64_t(uint32_t(transparent)) >= penCount(l.depth))
            return ERR_PENRANGE;
        if (l.depth < 1 || l.depth > 8) {
            err_SetStringArg(file);
            return ERR_NOPALETTE;
        }
        if (int32_t e = makePenPlane(&l, x, y, w, h))
            return e;
        bw = w, bh = h, ppr = w;
        depth = l.depth;
    } else if (preloading) {
        // The bitmaps wait for the display; the rebuild cuts the rectangle out.
        hardware = opt->hardware;
        // Only the size is that of the rectangle; the picture, its alpha and ppr stay uncut for
        // the later rebuild.
        bw = w, bh = h;
        depth = (l.alpha || transparent != -1) ? 32 : 24;
    } else {
        uint32_t *cut;
        EngineBitmap *cutAlpha;
        const uint32_t *pixels = static_cast<const uint32_t *>(img_GetPixels(l.image));
        if (int32_t e = brush_CropPixels(pixels, l.pixelsPerRow, l.alpha, x, y, w, h, l.width, l.height, &cut,
                                         &cutAlpha))
            return e;
        // If the crop returns the same pointer, the words still belong to the picture and must not
        // be freed here. A different pointer is a separate buffer that each exit below has to
        // release.
        const bool cropped = cut != pixels;
        if (cropped) {
            img_Release(l.image);
            l.image = nullptr;
            if (l.alpha)
                gfx_FreeAlpha(l.alpha);
            l.alpha = cutAlpha;
            ppr = w;
        }
        // Where the platform has no video bitmaps, the request quietly becomes a software brush.
        if (opt->hardware && platformHasVideoBitmaps()) {
            if (int32_t e = disp_GetVideoBitmapDisplay(&opt->display, &display)) {
                if (cropped)
                    os_Free(cut);
                return e;
            }
            hardware = 1;
            hardwareFlags = (transparent != -1 ? BRUSHHW_MASK : 0u) | (l.alpha ? BRUSHHW_ALPHA : 0u);
        }
        // The video path takes the alpha channel into the bitmap and frees it; it works on a copy,
        // so that a refused video bitmap leaves a software brush with its alpha channel.
        EngineBitmap *videoAlpha = nullptr;
        if (hardware && l.alpha && !(videoAlpha = gfx_CloneAlpha(l.alpha, w, h))) {
            if (cropped)
                os_Free(cut);
            return ERR_ALLOCALPHA;
        }
        const uint32_t flags = opt->smoothScale ? 16 : 0;
        int32_t e;
        // Software bitmaps take over words that have their layout instead of copying them: the
        // cut-out words are ours, a raster picture's words its handle's.
        if (hardware || l.isVector)
            e = gfx_CreateBitmapsFromARGB(cut, transparent, w, h, ppr, hardware, flags, display, &l.pixels, &l.mask,
                                          hardware ? &videoAlpha : nullptr);
        else if (cropped)
            e = gfx_CreateBitmapsFromOwnedARGB(&cut, transparent, w, h, ppr, flags, &l.pixels, &l.mask, nullptr);
        else
            e = img_CreateBitmaps(l.image, transparent, w, h, ppr, flags, &l.pixels, &l.mask, nullptr);
        if (videoAlpha)
            gfx_FreeAlpha(videoAlpha);
        // The owned variant gets the address of cut so that it can keep the buffer; this frees
        // whatever is still left in it.
        if (cropped)
            os_Free(cut);
        if (e)
            return e;
        // Asking for a video bitmap does not guarantee one, so the result itself is checked. If it
        // is video, alpha is already inside it and the separate plane goes; if not, all hardware
        // settings are reset.
        if (hardware && gfx_GetBitmapAttr(l.pixels, BMATTR_VIDEO)) {
            if (l.alpha) {
                gfx_FreeAlpha(l.alpha);
                l.alpha = nullptr;
            }
        } else {
            hardware = 0;
            hardwareFlags = 0;
            display = nullptr;
        }
        // Once drawn into a video bitmap, a vector picture counts as raster, so its handle is
        // released just below.
        if (l.isVector && hardware)
            l.isVector = 0;
        if (!l.isVector) {
            img_Release(l.image);
            l.image = nullptr;
        }
        bw = w, bh = h;
        ppr = w;
        // A video brush has no separate alpha plane left at this point, so its flags tell whether
        // 32 bits are needed.
        depth = (hardware ? hardwareFlags != 0 : (l.mask || l.alpha)) ? 32 : 24;
    }

    BrushNode *b;
    // If this fails, l still owns everything and frees it on return.
    if (int32_t e = brush_AllocNode(id, l.isVector ? IMAGETYPE_VECTOR : IMAGETYPE_RASTER, bw, bh, ppr, 0, l.image,
                                    l.pixels, transparent, l.mask, l.alpha, l.pens, depth, l.palette,
                                    hardware ? &opt->display : nullptr, l.ranges, uint32_t(l.rangeCount),
                                    l.formatName, &b))
        return e;
    // The node owns them now.
    l.image = nullptr;
    l.pixels = l.mask = l.alpha = l.pens = nullptr;
    l.palette = nullptr;
    l.ranges = nullptr;
    b->smoothScale = opt->smoothScale;
    b->hardware = hardware;
    b->hardwareFlags = hardwareFlags;
    b->loader = l.loader;
    b->display = display;
    if (b->imageType == IMAGETYPE_VECTOR && (opt->scaleWidth || opt->scaleHeight))
        b->vectorTransformed = 1;
    // Records where the rectangle starts and how large the uncut picture is, for the postponed
    // build. Palette brushes were already cut into their pen plane and don't need it.
    if (preloading && !palette) {
        b->cropX = x;
        b->cropY = y;
        b->loadedWidth = l.width;
        b->loadedHeight = l.height;
    }
    return 0;
}

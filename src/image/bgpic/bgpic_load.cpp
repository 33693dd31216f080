// Loading a picture file into a background picture: true colour composed over its fill, or a
// palette picture with its pens.
#include <cstring>

#include "core/os/os.h"
#include "core/player/plr_runtags.h"
#include "formats/image/fmt.h"
#include "gfx/gfx_bitmap.h"
#include "gfx/pixel/gfx_plane.h"
#include "gfx/palette/pal_standard.h"
#include "image/bgpic/bgpic.h"
#include "image/bgpic/bgpic_load.h"
#include "image/brush/brush.h"
#include "image/img.h"
#include "vm/err/err.h"
#include "vm/err/err_codes.h"

namespace {

// Decodes a picture file and wraps the result in a new list node. After the decoder has run, the
// load takes one of three ways: a pen plane with its palette, a postponed build during preloading,
// or bitmaps composed over the fill at once. Until the node exists, a LoadParts holds the pieces
// and frees them on an early return. Whatever is handed on must therefore be cleared there, or it
// would be freed twice.
bool penFits(int32_t pen, uint32_t depth)
{
    // At depth 4 pens 0 to 15 fit and 16 does not. A negative pen turns into a huge unsigned value
    // and fails at palette depths; the cap at 32 keeps the 64-bit shift defined.
    return uint64_t(uint32_t(pen)) < (uint64_t(1) << (depth > 32 ? 32 : depth));
}

// Copies at most FMT_MAXCOLORRANGES entries into a block the caller has to free. No ranges is a
// success with a null result.
int32_t copyRanges(const ImageLoadOptions &lo, CycleRange **out)
{
    *out = nullptr;
    const uint32_t n = lo.colourRangeCount < FMT_MAXCOLORRANGES ? lo.colourRangeCount : FMT_MAXCOLORRANGES;
    if (n == 0)
        return 0;
    auto *r = static_cast<CycleRange *>(os_Alloc(n * sizeof(CycleRange), 0));
    if (!r)
        return ERR_MEM;
    for (uint32_t i = 0; i < n; i++)
        r[i] = CycleRange{lo.colourRanges[i].rate, lo.colourRanges[i].flags, lo.colourRanges[i].low,
                          lo.colourRanges[i].high};
    *out = r;
    return 0;
}

// Everything a load made until the node takes it over.
struct LoadParts {
    ImageHandle *handle = nullptr;
    uint32_t *palette = nullptr;        // the decoder's palette
    // Borrowed from the caller and kept only for comparison.
    const uint32_t *inputPalette = nullptr;
    EngineBitmap *pixels = nullptr, *mask = nullptr, *alpha = nullptr, *pens = nullptr;
    CycleRange *ranges = nullptr;
    BackgroundFill fill{};
    ~LoadParts()
    {
        img_Release(handle);
        // After a load the palette pointer may still be the caller's input palette, which must not
        // be freed here.
        if (palette != inputPalette)
            os_Free(palette);
        gfx_FreeBitmapSet(&pixels, &mask, &alpha, &pens, nullptr);
        os_Free(ranges);
        bgpic_FreeFillTexture(&fill);
    }
};

}  // namespace

void bgpic_InitLoadOptions(BGPicLoadOptions *o)
{
    // Has to come first, since the calls after it fill in defaults that are not zero.
    std::memset(o, 0, sizeof *o);
    img_InitFileOptions(&o->file);
    gfx_InitGradient(&o->fill.gradient, 0);
    o->fill.kind = FILLNONE;
}

int32_t bgpic_LoadBGPic(VMState *vm, ObjectId *id, const char *file, const BGPicLoadOptions *o)
{
    const ImageFileOptions &f = o->file;
    if (o->fill.kind > FILLTEXTURE)
        return ERR_WRONGUSAGE;
    // A transparent colour of -1 means none, so this rejects asking for alpha and a colour key
    // together.
    if (f.loadAlpha && f.transparentColour != -1)
        return ERR_MASKNALPHA;
    LoadParts p;
    p.fill = o->fill;
    // The struct copy also took the caller's texture pointers. They are cleared so that the
    // destructor does not free what the caller owns.
    p.fill.texturePixels = p.fill.texturePens = nullptr;
    p.fill.texturePalette = nullptr;
    p.inputPalette = o->inputPalette;

    ImageLoadOptions lo{};
    lo.loaders = f.loaders;
    lo.adapter = f.adapter;
    lo.userTags = f.userTags;
    lo.palette = const_cast<uint32_t *>(o->inputPalette);
    lo.flags = IMGLOAD_KEEPALPHAPLANE | IMGLOAD_DECODERPENS | img_FileOptionLoadFlags(&f);
    lo.width = f.scaleWidth;
    lo.height = f.scaleHeight;
    lo.smooth = f.smoothScale;
    lo.transparentColour = -1;
    int32_t width = 0, height = 0, perRow = 0, vector = 0;
    const int32_t loaded = img_LoadImage(file, &lo, &p.handle, &width, &height, &perRow, &vector);
    // Taken over before the result is tested, so that a failed load still has these freed by the
    // destructor.
    p.palette = lo.palette;
    p.alpha = lo.alphaPlane;
    if (loaded)
        return loaded;
    if (perRow < width)
        perRow = width;
    // A transparent colour reported by the loader beats the one from the options, and a vector
    // picture has none in any case.
    int32_t transparent = f.loadPalette ? f.transparentPen : f.transparentColour;
    if (lo.transparentColour >= 0)
        transparent = lo.transparentColour;
    if (vector)
        transparent = -1;
    const uint32_t imageType = vector ? IMAGETYPE_VECTOR : IMAGETYPE_RASTER;
    int32_t depth;
    uint32_t *palette = nullptr, *decoderPalette = nullptr;
    if (f.loadPalette) {
        if (int32_t e = copyRanges(lo, &p.ranges))
            return e;
        p.fill.colour = uint32_t(o->fillPen);
        // The fill pen is checked even when no fill is asked for. At depth 4 a fill pen of 16
        // gives ERR_PENRANGE.
        if ((transparent != -1 && !penFits(transparent, lo.depth)) || !penFits(o->fillPen, lo.depth))
            return ERR_PENRANGE;
        if (lo.depth < 1 || lo.depth > 8) {
            err_SetStringArg(file);
            return ERR_NOPALETTE;
        }
        if (p.fill.kind != FILLNONE && p.fill.kind != FILLCOLOR)
            return ERR_PALETTEFILL;
        const bool filled = p.fill.kind == FILLCOLOR;
        // Fill pen 0 is left to the last argument of the allocation; any other pen is painted by
        // the rectangle fill below.
        p.pens = gfx_AllocPenPlane(width, height, filled && o->fillPen == 0 ? 1 : 0);
        if (!p.pens)
            return ERR_ALLOCCHUNKY;
        if (filled && o->fillPen != 0)
            if (int32_t e = gfx_FillPlaneRect(p.pens, 0, 0, width, height, uint8_t(o->fillPen)))
                return e;
        uint8_t *plane;
        int32_t planeRow;
        const uintptr_t token = gfx_LockBitmap(p.pens, &plane, &planeRow, 1);
        if (!token)
            return ERR_LOCKBMAP;
        if (const auto *src = static_cast<const uint8_t *>(img_GetPixels(p.handle))) {
            // Over a fill, the transparent pen lets the fill pen show; the picture then has none.
            const bool keyed = filled && transparent != -1;
            gfx_BlitPlaneRaw(src, 0, 0, plane, 0, 0, width, height, keyed ? 10 : 0, keyed ? transparent : 0, perRow,
                             planeRow, nullptr, 0);
        }
        gfx_UnlockBitmap(token);
        if (filled)
            transparent = -1;
        // The pens now lie in the picture's own plane, so the decoded image can go.
        img_Release(p.handle);
        p.handle = nullptr;
        // The palette is the picture's own here, not a decoder's extra.
        palette = p.palette == p.inputPalette ? nullptr : p.palette;
        // The node frees its palette later, so it needs a block of its own: the caller's 256
        // colours are copied instead of shared.
        if (!palette) {
            palette = static_cast<uint32_t *>(os_Alloc(256 * sizeof(uint32_t), 1));
            if (!palette)
                return ERR_MEM;
            if (p.inputPalette)
                std::memcpy(palette, p.inputPalette, 256 * sizeof(uint32_t));
        }
        p.palette = nullptr;
        depth = int32_t(lo.depth);
        // The plane was filled at the picture's width, so the decoder's row length no longer
        // applies.
        perRow = width;
    } else if (plr_GetRunTag(RUNTAG_PRELOADING)) {
        // Built once the display's pixel format is known (bgpic_RebuildBitmaps).
        depth = p.alpha ? 32 : 24;
        // The image handle stays in p and goes to the node with perRow unchanged, because the
        // pixels still have to be built from it.
        decoderPalette = p.palette == p.inputPalette ? nullptr : p.palette;
        p.palette = nullptr;
    } else {
        const auto *pixels = static_cast<const uint32_t *>(img_GetPixels(p.handle));
        if (int32_t e = bgpic_BuildBitmapsWithFill(vm, pixels, &p.fill, transparent, width, height, perRow,
                                                   &p.pixels, &p.mask, &p.alpha, &p.pens))
            return e;
        // A vector picture keeps its handle, which then passes to the node.
        if (!vector) {
            img_Release(p.handle);
            p.handle = nullptr;
        }
        depth = p.mask || p.alpha ? 32 : 24;
        decoderPalette = p.palette == p.inputPalette ? nullptr : p.palette;
        p.palette = nullptr;
        perRow = width;
    }
    BGPicNode *node;
    if (int32_t e = bgpic_AllocNode(id, imageType, width, height, perRow, p.handle, p.pixels, decoderPalette,
                                    transparent, p.mask, p.alpha, p.pens, depth, palette, &p.fill, p.ranges,
                                    lo.colourRangeCount < FMT_MAXCOLORRANGES ? lo.colourRangeCount
                                                                             : FMT_MAXCOLORRANGES,
                                    lo.formatName, &node)) {
        // Both palettes have already left p, so the destructor would miss them; the other pieces
        // are still its job.
        os_Free(decoderPalette);
        os_Free(palette);
        return e;
    }
    // Ranges are copied only for palette pictures, yet the count passed above comes from the
    // loader. Without an array it must be 0.
    if (!p.ranges)
        node->colourRangeCount = 0;
    node->loader = lo.loaderPlugin;
    // The node owns them now.
    p.handle = nullptr;
    p.pixels = p.mask = p.alpha = p.pens = nullptr;
    p.ranges = nullptr;
    // The node has its own copy of the struct with the same texture pointers; emptying this one
    // keeps the destructor away from them.
    p.fill = BackgroundFill{};
    return 0;
}

// Palette-mode drawing into pen planes.
#include "gfx/pixel/gfx_pens.h"

#include <cstring>

#include "core/os/os.h"
#include "display/disp.h"
#include "gfx/gfx_adapter.h"
#include "gfx/gfx_bitmap.h"
#include "gfx/pixel/gfx_blend.h"
#include "gfx/pixel/gfx_plane.h"
#include "gfx/gfx_scoped.h"
#include "gfx/gfx_style.h"
#include "gfx/gfx_target.h"
#include "gfx/palette/pal.h"
#include "image/brush/brush.h"
#include "image/img_remap.h"
#include "vm/err/err_codes.h"

using gfx_scoped::Access;
using gfx_scoped::PlaneLock;

namespace {

// Owns a scratch pen plane and frees it when the scope ends, so each early error return in
// gfx_BlitPenPlane releases it too.
struct TempPlane {
    EngineBitmap *plane = nullptr;
    ~TempPlane()
    {
        if (plane)
            gfx_FreePenPlane(plane);
    }
};

// The number of pens of a depth; a palette holds at most 256.
int32_t penCount(int32_t depth)
{
    if (depth >= 8)
        return 256;
    // Depth 4 gives 16 pens; a depth of 0 or below still leaves one, pen 0. The test for 8 and
    // more comes first, so the shift never exceeds 1 << 7.
    return depth <= 0 ? 1 : 1 << depth;
}

// -1 stands for the global setting, which is read at the time of each call.
int32_t resolveDither(int32_t ditherMode)
{
    return ditherMode == -1 ? pal_DitherMode : ditherMode;
}

// The value an alpha destination receives: full where pixels already exist or no intensity is
// set, so that the plane keeps matching what the pixels show.
uint8_t alphaValue(uint32_t hasPixels)
{
    if (hasPixels || gfx_AlphaIntensity == VANILLACOPY)
        return 255;
    // Only the low byte of the intensity is stored: 300 would become 44.
    return uint8_t(gfx_AlphaIntensity);
}

// An emulated video bitmap counts as an ordinary one, so blitPensToPixels may lock it and draw
// with the processor.
bool realVideo(const EngineBitmap *bm)
{
    return gfx_GetBitmapAttr(bm, BMATTR_VIDEO) && !gfx_GetBitmapAttr(bm, BMATTR_EMULATEDVIDEO);
}

inline bool bitAt(const uint8_t *row, int32_t x)
{
    // Column 10 is in byte 1 (10 >> 3) and is shifted down by 7 - 2 = 5, because the leftmost
    // pixel is the highest bit.
    return (row[x >> 3] >> (7 - (x & 7))) & 1;
}

}  // namespace

// Tells whether pens keep their meaning when copied by number. In PEN mode this depends only on
// there being no transparent pen; in REMAP mode the palettes decide; any other mode counts as a
// match.
bool gfx_PalettesMatch(int32_t paletteMode, const uint32_t *paletteA, const uint32_t *paletteB,
                       int32_t transparentPen)
{
    switch (paletteMode) {
    case PALETTEMODE_PEN:
        return transparentPen == -1;
    case PALETTEMODE_REMAP:
        // A missing palette matches only another missing one; the test also keeps null away from
        // memcmp.
        if (!paletteA || !paletteB)
            return paletteA == paletteB;
        // All 256 words are compared whatever the depth, so both palettes must be that long, and a
        // difference in an entry no pixel uses still counts as a mismatch.
        return paletteA == paletteB || std::memcmp(paletteA, paletteB, 256 * sizeof(uint32_t)) == 0;
    default:
        return true;
    }
}

// Converts pixels, or pens with their own palette, to the nearest pens of a destination palette
// through img_RemapToPalette. Source pens take precedence when both sources are given. The locks
// taken here are held until the remapper has returned; mask and alpha are handed on as unlocked
// handles.
int32_t gfx_RemapToPenPlane(EngineBitmap *sourcePixels, EngineBitmap *mask, EngineBitmap *alpha,
                            EngineBitmap *sourcePens, int32_t sx, int32_t sy, EngineBitmap *destination, int32_t dx,
                            int32_t dy, int32_t width, int32_t height, const uint32_t *sourcePalette,
                            int32_t transparentPen, const uint32_t *destinationPalette, int32_t depth,
                            int32_t ditherMode, int32_t *outValue)
{
    // Nothing to draw is a success, and this is tested before the palette, so an empty rectangle
    // without a palette returns 0 and not ERR_MEM.
    if (!destination || (!sourcePixels && !sourcePens) || width < 1 || height < 1)
        return 0;
    if (!destinationPalette)
        return ERR_MEM;
    PlaneLock d(destination, 1);
    if (!d.ok)
        return ERR_LOCKBMAP;
    // For a pixel source this handle is null, and the code relies on such a lock reporting ok.
    PlaneLock pens(sourcePens, 0);
    // Pixels are opened only when there are no source pens; the check below ignores this object's
    // state in the other case.
    Access pixels(sourcePens ? nullptr : sourcePixels, PIXACCESS_READONLY);
    if (!pens.ok || (!sourcePens && !pixels.ok))
        return ERR_LOCKBMAP;

    const uint8_t *src;
    // perRow changes its unit with the source: bytes for a pen plane, pixels for a pixel bitmap.
    // At one byte per pen both amount to elements per row.
    int32_t format, bytesPerPixel, perRow;
    const uint32_t *srcPalette = nullptr;
    if (sourcePens) {
        src = pens.pixels, format = PIXFMT_PLANE8, bytesPerPixel = 1, perRow = pens.bytesPerRow;
        // Only pens need a palette to get their colours; for a pixel source srcPalette stays null.
        srcPalette = sourcePalette;
    } else {
        src = pixels.a.pixels, format = pixels.a.format, bytesPerPixel = pixels.a.bytesPerPixel;
        perRow = pixels.a.pixelsPerRow;
    }
    // The remapper may reorder the palette while it works; the caller's stays untouched.
    uint32_t palette[256];
    // The full 256 entries are copied even at a lower depth, so the caller's palette must have
    // that length.
    std::memcpy(palette, destinationPalette, sizeof palette);
    int32_t colors = penCount(depth);
    // Floyd-Steinberg is the only mode that turns dithering on; all other modes remap without it.
    const uint32_t flags = resolveDither(ditherMode) == DITHERMODE_FLOYDSTEINBERG ? GFX_REMAPFLAGS_DITHER
                                                                                   : GFX_REMAPFLAGS;
    if (!img_RemapToPalette(src, srcPalette, transparentPen, format, bytesPerPixel, sx, sy, d.pixels, dx, dy, width,
                            height, perRow, d.bytesPerRow, palette, -1, mask, alpha, &colors, -1, flags, outValue,
                            256))
        return ERR_MEM;
    return 0;
}

// Remaps the bytes of a plane without a source palette or a transparent pen. The key goes to the
// remapper in the place where gfx_RemapToPenPlane passes -1, and the flags are fixed, so the
// global dither mode has no influence here.
int32_t gfx_RemapPlaneToPens(EngineBitmap *plane, int32_t sx, int32_t sy, EngineBitmap *destination, int32_t dx,
                             int32_t dy, int32_t width, int32_t height, const uint32_t *palette, int32_t depth,
                             int32_t key)
{
    if (!plane || !destination || width < 1 || height < 1)
        return 0;
    if (!palette)
        return ERR_MEM;
    PlaneLock d(destination, 1);
    PlaneLock s(plane, 0);
    if (!d.ok || !s.ok)
        return ERR_LOCKBMAP;
    // The remapper works on a copy for the same reason as in gfx_RemapToPenPlane: it may reorder
    // the entries.
    uint32_t work[256];
    std::memcpy(work, palette, sizeof work);
    int32_t colors = penCount(depth);
    if (!img_RemapToPalette(s.pixels, nullptr, -1, PIXFMT_PLANE8, 1, sx, sy, d.pixels, dx, dy, width, height,
                            s.bytesPerRow, d.bytesPerRow, work, -1, nullptr, nullptr, &colors, key,
                            GFX_REMAPFLAGS_PLANE, nullptr, 256))
        return ERR_MEM;
    return 0;
}

// The pens argument decides what the destination is: 0 means an alpha plane, which gets one value
// over the whole rectangle, anything else a pen plane, which gets the remapped source pixels. The
// source and the palette matter only in the second case.
int32_t gfx_WritePlaneRect(EngineBitmap *sourcePixels, int32_t sx, int32_t sy, EngineBitmap *destination, int32_t dx,
                           int32_t dy, int32_t width, int32_t height, const uint32_t *palette, int32_t depth,
                           uint32_t pens, uint32_t hasPixels, int32_t, int32_t, int32_t ditherMode)
{
    if (!destination || width < 1 || height < 1)
        return 0;
    if (!pens)
        return gfx_FillPlaneRect(destination, dx, dy, width, height, alphaValue(hasPixels));
    return gfx_RemapToPenPlane(sourcePixels, nullptr, nullptr, nullptr, sx, sy, destination, dx, dy, width, height,
                               nullptr, -1, palette, depth, ditherMode, nullptr);
}

// The masked counterpart of gfx_WritePlaneRect, with the same choice by the pens argument. In both
// cases sx and sy also address the mask, so mask and source pixels share one coordinate system.
int32_t gfx_BlitMaskToPlane(EngineBitmap *sourcePixels, int32_t sx, int32_t sy, EngineBitmap *destination, int32_t dx,
                            int32_t dy, int32_t width, int32_t height, EngineBitmap *mask, const uint32_t *palette,
                            int32_t depth, uint32_t pens, uint32_t hasPixels, int32_t, int32_t, int32_t ditherMode)
{
    if (!destination || !mask || width < 1 || height < 1)
        return 0;
    if (!pens)
        return gfx_DrawBitsInPlane(mask, sx, sy, destination, dx, dy, width, height, alphaValue(hasPixels), nullptr,
                                   0);
    return gfx_RemapToPenPlane(sourcePixels, mask, nullptr, nullptr, sx, sy, destination, dx, dy, width, height,
                               nullptr, -1, palette, depth, ditherMode, nullptr);
}

int32_t gfx_BlitAlphaToPlane(EngineBitmap *sourcePixels, int32_t sx, int32_t sy, EngineBitmap *destination, int32_t dx,
                             int32_t dy, int32_t width, int32_t height, EngineBitmap *alpha, const uint32_t *palette,
                             int32_t depth, uint32_t pens, uint32_t hasPixels, int32_t, int32_t, int32_t ditherMode,
                             int32_t, int32_t comboAlphaMode)
{
    if (!destination || !alpha || width < 1 || height < 1)
        return 0;
    // This is decided first, so neither the alpha intensity nor comboAlphaMode affects a pen
    // plane.
    if (pens)
        return gfx_RemapToPenPlane(sourcePixels, nullptr, alpha, nullptr, sx, sy, destination, dx, dy, width, height,
                                   nullptr, -1, palette, depth, ditherMode, nullptr);
    // A set intensity counts only while no pixels exist yet, the same condition under which
    // alphaValue returns it.
    if (gfx_AlphaIntensity != VANILLACOPY && !hasPixels)
        return gfx_BlitPlane(alpha, sx, sy, destination, dx, dy, width, height, PLANECOMBINE_KEY,
                             gfx_AlphaIntensity & 0xFF);
    // comboAlphaMode is consulted only here, once pens and intensity are ruled out; values other
    // than 0 and 2 all select the NONZERO mode.
    const int32_t mode = comboAlphaMode == 0   ? PLANECOMBINE_COPY
                         : comboAlphaMode == 2 ? PLANECOMBINE_COVER
                                               : PLANECOMBINE_NONZERO;
    return gfx_BlitPlane(alpha, sx, sy, destination, dx, dy, width, height, mode, 0);
}

// Draws pens into a pen plane, or their shape into an alpha plane when PENBLIT_TOALPHA is set. A
// mask is not applied while drawing: the old rectangle is saved, the whole rectangle is drawn, and
// the pixels outside the mask are put back.
int32_t gfx_BlitPenPlane(EngineBitmap *sourcePens, int32_t sx, int32_t sy, EngineBitmap *destination, int32_t dx,
                         int32_t dy, int32_t width, int32_t height, const uint32_t *sourcePalette,
                         const uint32_t *destinationPalette, int32_t depth, int32_t transparentPen, uint32_t flags,
                         int32_t paletteMode, int32_t, int32_t ditherMode, EngineBitmap *mask, int32_t *outValue)
{
    // Set before any return, so the caller has a value even for an empty rectangle; only the
    // remapper may replace it later.
    if (outValue)
        *outValue = transparentPen;
    if (!sourcePens || !destination || width < 1 || height < 1)
        return 0;
    if (paletteMode == -1)
        paletteMode = pal_PaletteMode;

    // Through a mask the pixels outside it get their old values back afterwards.
    PlaneLock maskLock(mask, 0);
    if (!maskLock.ok)
        return ERR_LOCKBMAP;
    // Declared outside the block below because the copy must survive until the restore at the end.
    TempPlane saved;
    if (mask) {
        saved.plane = gfx_AllocPenPlane(width, height, 0);
        if (!saved.plane)
            return ERR_ALLOCCHUNKY;
        // These two locks end with the block, before the drawing functions lock the destination
        // themselves.
        PlaneLock d(destination, 0);
        PlaneLock t(saved.plane, 1);
        if (!d.ok || !t.ok)
            return ERR_LOCKBMAP;
        // The copy starts at 0,0 in the scratch plane, so the restore addresses it without dx and
        // dy.
        gfx_BlitPlaneRaw(d.pixels, dx, dy, t.pixels, 0, 0, width, height, PLANECOMBINE_COPY, 0, d.bytesPerRow,
                         t.bytesPerRow, nullptr, 0);
    }

    // A pen outside a byte can never be the transparent one.
    const bool keyed = transparentPen >= 0 && transparentPen <= 255;
    // A paletteMode that is neither PEN nor REMAP leaves rc at 0 and the plane unchanged.
    int32_t rc = 0;
    if (!(flags & PENBLIT_TOALPHA)) {
        const int32_t mode = keyed ? PLANECOMBINE_NOTKEY : PLANECOMBINE_COPY;
        // Pens are copied by number here, even when the two palettes differ.
        if (paletteMode == PALETTEMODE_PEN) {
            rc = gfx_BlitPlane(sourcePens, sx, sy, destination, dx, dy, width, height, mode, transparentPen);
        } else if (paletteMode == PALETTEMODE_REMAP) {
            // Without both palettes there is nothing to match colours against: pens stay pens.
            if (!sourcePalette || !destinationPalette ||
                gfx_PalettesMatch(PALETTEMODE_REMAP, sourcePalette, destinationPalette, transparentPen))
                rc = gfx_BlitPlane(sourcePens, sx, sy, destination, dx, dy, width, height, mode, transparentPen);
            else
                rc = gfx_RemapToPenPlane(nullptr, nullptr, nullptr, sourcePens, sx, sy, destination, dx, dy, width,
                                         height, sourcePalette, transparentPen, destinationPalette, depth, ditherMode,
                                         outValue);
        }
    } else {
        const uint8_t value = alphaValue(flags & PENBLIT_HASPIXELS);
        if (!keyed)
            rc = gfx_FillPlaneRect(destination, dx, dy, width, height, value);
        else
            rc = gfx_BlitPlane(sourcePens, sx, sy, destination, dx, dy, width, height, PLANECOMBINE_NOTKEYVALUE,
                               (int32_t(value) << 8) | transparentPen);
    }

    // The saved pixels go back after a failed draw too: the remapper may have written some pens.
    if (mask) {
        PlaneLock d(destination, 1);
        PlaneLock t(saved.plane, 0);
        // A failed lock at this point replaces the result of the draw.
        if (!d.ok || !t.ok)
            return ERR_LOCKBMAP;
        for (int32_t y = 0; y < height; y++) {
            // The mask is read at source coordinates, the scratch copy from its origin and the
            // destination at dx, dy. With sx = 5 the first pixel tests bit column 5 of row sy.
            const uint8_t *m = maskLock.pixels + intptr_t(sy + y) * maskLock.bytesPerRow;
            const uint8_t *s = t.pixels + intptr_t(y) * t.bytesPerRow;
            uint8_t *o = d.pixels + intptr_t(dy + y) * d.bytesPerRow + dx;
            for (int32_t x = 0; x < width; x++)
                if (!bitAt(m, sx + x))
                    o[x] = s[x];
        }
    }
    return rc;
}

namespace {

// Keeps a failed lock (REFUSED) apart from having nothing to draw or no way to draw it (NOTDRAWN),
// so that the two public wrappers can report them differently.
enum PensDrawn { PENS_REFUSED, PENS_NOTDRAWN, PENS_DRAWN };

// Takes one of three routes: a plain copy into a pen plane, a request to the display adapter, or
// the processor loop on locked memory. The order matters, since a pen plane never reaches the
// adapter, and a bitmap meant for the adapter never falls back to the loop.
PensDrawn blitPensToPixels(EngineBitmap *sourcePens, int32_t sx, int32_t sy, EngineBitmap *destination, int32_t dx,
                            int32_t dy, int32_t width, int32_t height, const uint32_t *palette, int32_t transparentPen,
                            EngineBitmap *mask, EngineBitmap *alpha, EngineBitmap *secondAlpha, uint32_t flags)
{
    if (!sourcePens || !destination || width < 1 || height < 1)
        return PENS_NOTDRAWN;
    // On this route the palette, the transparent pen, the mask and both alpha planes are ignored.
    if (gfx_IsPenPlane(destination)) {
        // Pen 0 is the background of a plane drawn into: it never overwrites.
        PlaneLock s(sourcePens, 0);
        PlaneLock d(destination, 1);
        if (!s.ok || !d.ok)
            return PENS_REFUSED;
        gfx_BlitPlaneRaw(s.pixels, sx, sy, d.pixels, dx, dy, width, height, PLANECOMBINE_NOTKEY, 0, s.bytesPerRow,
                         d.bytesPerRow, nullptr, 0);
        return PENS_DRAWN;
    }

    const DisplayAdapter *adapter = gfx_GetDisplayAdapter();
    const bool video = realVideo(destination);
    // Real video bitmaps must go through the adapter; others do so only if it asks for pen blits
    // in blitFlags.
    if (video || (adapter && (adapter->blitFlags & ADAPTERBLIT_PENS))) {
        if (!adapter || !(adapter->flags & DISPADAPTER_VIDEOPENS) || !adapter->BltBitMap)
            return PENS_NOTDRAWN;
        AdapterBlitRequest req = gfx_AdapterBlitRect(sx, sy, dx, dy, width, height);
        req.mask = mask ? uintptr_t(gfx_GetBitmapInner(mask)) : 0;
        // rest begins at word 11 of the request, so words 17 and 18 are elements 6 and 7.
        req.rest[17 - 11] = uintptr_t(palette);                 // word 17
        // Going through intptr_t extends the sign, so a transparent pen of -1 arrives as a word
        // with all bits set.
        req.rest[18 - 11] = uintptr_t(intptr_t(transparentPen)); // word 18
        adapter->BltBitMap(gfx_GetBitmapInner(sourcePens), gfx_GetBitmapInner(destination), &req, video ? 68 : 66, 0);
        return PENS_DRAWN;
    }

    // Only the processor loop insists on a palette, hence the test after the adapter route.
    if (!palette)
        return PENS_NOTDRAWN;
    Access d(destination, 0);
    if (!d.ok)
        return PENS_REFUSED;
    PlaneLock pens(sourcePens, 0);
    if (!pens.ok)
        return PENS_REFUSED;
    // One plane at most takes part: the mask wins over alpha, and alpha over secondAlpha. With a
    // mask, therefore, neither alpha plane is updated.
    EngineBitmap *plane = mask ? mask : alpha ? alpha : secondAlpha;
    // A mask is only read, while an alpha plane is locked for writing because the loop records the
    // drawn pixels in it.
    PlaneLock p(plane, mask ? 0 : 1);
    if (!p.ok)
        return PENS_REFUSED;
    // A target of another pixel size stays unchanged but counts as drawn, so gfx_BlitPensToPixels
    // returns 1 for it.
    if (d.a.bytesPerPixel != 4)
        return PENS_DRAWN;

    const uint8_t *sourceMask = nullptr;
    uint8_t *targetMask = nullptr, *targetAlpha = nullptr;
    int32_t maskX = 0, maskRow = 0, alphaRow = 0;
    if (mask) {
        // The pointer advances by whole rows only. The column stays a separate bit index, because
        // a column such as 10 lies in the middle of a byte.
        sourceMask = p.pixels + intptr_t(sy) * p.bytesPerRow;
        maskX = sx, maskRow = p.bytesPerRow;
    } else if (plane && plane->kind == BITMAP_MASK) {
        // A mask in an alpha slot records the drawn pixels as bits; its rows are not bytes.
        targetMask = p.pixels + intptr_t(dy) * p.bytesPerRow;
        // This plane belongs to the target, so its column is dx, where the source mask uses sx.
        maskX = dx, maskRow = p.bytesPerRow;
    } else if (plane) {
        targetAlpha = p.pixels + intptr_t(dy) * p.bytesPerRow;
        maskX = dx, alphaRow = p.bytesPerRow;
    }
    // The stride counts pixels and the pointer is to 32-bit words: dy = 2, 100 pixels per row and
    // dx = 5 lead to word 205.
    auto *target = reinterpret_cast<uint32_t *>(d.a.pixels) + intptr_t(dy) * d.a.pixelsPerRow + dx;
    // maskX is passed for the source and the target side alike; that works because at most one of
    // the three plane pointers is set.
    gfx_ExpandPensToPixels(pens.pixels + intptr_t(sy) * pens.bytesPerRow + sx, pens.bytesPerRow, target,
                           d.a.pixelsPerRow, width, height, transparentPen, d.a.format, palette, sourceMask, maskX,
                           targetMask, maskX, targetAlpha, maskRow, alphaRow, 0, int32_t(flags));
    return PENS_DRAWN;
}

}  // namespace

// Returns 1 only when drawn; a failed lock and nothing to draw both give 0.
int32_t gfx_BlitPensToPixels(EngineBitmap *sourcePens, int32_t sx, int32_t sy, EngineBitmap *destination, int32_t dx,
                             int32_t dy, int32_t width, int32_t height, const uint32_t *palette,
                             int32_t transparentPen, EngineBitmap *mask, EngineBitmap *alpha,
                             EngineBitmap *secondAlpha, uint32_t flags)
{
    return blitPensToPixels(sourcePens, sx, sy, destination, dx, dy, width, height, palette, transparentPen, mask,
                            alpha, secondAlpha, flags) == PENS_DRAWN;
}

// Here only a failed lock is an error, and a blit that was not drawn returns 0 like a completed
// one.
int32_t gfx_BlitPensToPixelsChecked(EngineBitmap *sourcePens, int32_t sx, int32_t sy, EngineBitmap *destination,
                                    int32_t dx, int32_t dy, int32_t width, int32_t height, const uint32_t *palette,
                                    int32_t transparentPen, EngineBitmap *mask, EngineBitmap *alpha,
                                    EngineBitmap *secondAlpha, uint32_t flags)
{
    return blitPensToPixels(sourcePens, sx, sy, destination, dx, dy, width, height, palette, transparentPen, mask,
                            alpha, secondAlpha, flags) == PENS_REFUSED
               ? ERR_LOCKBMAP
               : 0;
}

// Prepares a pen plane and a 256-entry palette for drawing. A palette target keeps its own pens
// and gets a free one as background; otherwise a small palette is built from the given colours. A
// return of 0 with *madeOut at 0 means that pens do not suit this drawing; with 1 the caller owns
// plane and palette.
int32_t gfx_PreparePenPlane(VMState *vm, DisplayRecord *output, RenderTarget *target, int32_t width, int32_t height,
                            uint32_t trueColor, uint32_t color, uint32_t secondColor, uint32_t thirdColor,
                            int32_t pen, int32_t secondPen, int32_t thirdPen, const uint32_t *list, int32_t count,
                            uint32_t skip, uint32_t secondFlag, uint32_t thirdFlag, int32_t fillStyle,
                            const ObjectId *textureBrush, int32_t *fillTransparency, int32_t *borderTransparency,
                            int32_t *shadowTransparency, const DrawTags *tags, uint32_t drawFlags,
                            EngineBitmap **planeOut, uint32_t **paletteOut, int32_t *backgroundPenOut,
                            uint32_t *madeOut)
{
    // Cleared first, so that each early return reports that nothing was made.
    if (madeOut)
        *madeOut = 0;
    if (count < 0)
        count = 0;
    int32_t *slots[3] = {fillTransparency, borderTransparency, shadowTransparency};
    const int32_t pens[3] = {pen, secondPen, thirdPen};
    const bool inUse[3] = {true, secondFlag != 0, thirdFlag != 0};

    bool paletteTarget = target && target->palette && !trueColor && fillStyle != FILLGRADIENT;
    if (paletteTarget && fillStyle == FILLTEXTURE) {
        BrushNode *texture = nullptr;
        // The order of the tests keeps texture from being read unless the brush was found; a
        // texture without pens cannot be drawn on the palette route.
        paletteTarget = textureBrush && brush_FindBrush(vm, textureBrush, &texture, 0) == 0 && texture->bitmaps.pens;
    }

    // Entries not filled below stay 0, including background entry 0 of the colour route.
    uint32_t entries[256] = {};
    int32_t background = 0;
    int32_t slotValues[3] = {-1, -1, -1};  // -1: the slot stays as it is
    if (paletteTarget) {
        const int32_t limit = penCount(target->depth);
        bool taken[256] = {};
        if (list) {
            for (int32_t i = 0; i < count; i++) {
                // The unsigned comparison also rejects values with the top bit set and keeps the
                // index inside taken.
                if (list[i] >= uint32_t(limit))
                    return ERR_PENRANGE;
                taken[list[i]] = true;
            }
        } else {
            for (int32_t k = 0; k < 3; k++) {
                // A pen that is not in use is neither range-checked nor reserved.
                if (!inUse[k])
                    continue;
                if (pens[k] < 0 || pens[k] >= limit)
                    return ERR_PENRANGE;
                taken[pens[k]] = true;
                // A slot carries its pen as 255 minus the number: pen 3 becomes 252.
                slotValues[k] = 255 - pens[k];
            }
        }
        background = 0;
        // Finds the lowest pen that the drawing does not use: with 0, 1 and 3 taken the background
        // is 2. If every pen of the depth is taken there is no background, and the call fails.
        while (background < limit && taken[background])
            background++;
        if (background == limit)
            return ERR_PENRANGE;
        // A palette selected in the output takes precedence over the target's own; either must
        // hold 256 entries.
        const uint32_t *from = output && output->selection.palette ? output->selection.palette : target->palette;
        std::memcpy(entries, from, sizeof entries);
    } else {
        // Entry 0 is kept for the background, so at most 255 listed colours fit.
        if (skip || (list && count > 255) || fillStyle > FILLCOLOR)
            return 0;
        // A slot that already holds a nonzero transparency rules this route out, since the slots
        // are needed to carry pen numbers.
        for (int32_t *slot : slots)
            if (slot && *slot != 0)
                return 0;
        if (tags) {
            const bool outputHasAlpha = output && output->selection.alpha;
            // Transparency is acceptable only if the output has an alpha plane selected; a colour
            // filter never is.
            if (gfx_HasColorFilter(tags->filters) || (tags->transparency != 0 && !outputHasAlpha))
                return 0;
        } else if (drawFlags & 0x400) {
            return 0;
        }
        if (list) {
            // List colour i becomes pen i + 1, and the mask clears its top byte: 0xFFFF0000 is
            // stored as 0x00FF0000.
            for (int32_t i = 0; i < count; i++)
                entries[i + 1] = list[i] & 0xFFFFFFu;
        } else {
            const uint32_t colors[3] = {color, secondColor, thirdColor};
            for (int32_t k = 0; k < 3; k++) {
                entries[k + 1] = colors[k] & 0xFFFFFFu;
                // The same rule as on the palette route: colour k is pen k + 1, and 255 - (k + 1)
                // is 254 - k, so the first colour gives 254.
                slotValues[k] = 254 - k;
            }
        }
    }

    // The last argument is true only for background 0; any other background pen is filled in
    // below.
    EngineBitmap *plane = gfx_AllocPenPlane(width, height, background == 0);
    if (!plane)
        return ERR_ALLOCCHUNKY;
    auto *palette = static_cast<uint32_t *>(os_Alloc(sizeof entries, 0));
    if (!palette) {
        // The plane has not been handed out yet, so it must be released here.
        gfx_FreePenPlane(plane);
        return ERR_ALLOCCHUNKY;
    }
    std::memcpy(palette, entries, sizeof entries);
    if (background != 0)
        gfx_FillPlaneRect(plane, 0, 0, width, height, uint8_t(background));
    // The slots are written only after both allocations have succeeded, so a failure leaves the
    // caller's transparencies as they were. With a list the values are still -1 and nothing is
    // stored.
    for (int32_t k = 0; k < 3; k++)
        if (slots[k] && slotValues[k] != -1)
            *slots[k] = slotValues[k];
    *planeOut = plane;
    *paletteOut = palette;
    if (backgroundPenOut)
        *backgroundPenOut = background;
    if (madeOut)
        *madeOut = 1;
    return 0;
}

// Pixel mixing and tinting. The row loops are instantiated per 32-bit format and per source kind,
// so that the inner loops carry no format switch and the plain cases (no mask, no alpha planes)
// vectorise.
#include "gfx/pixel/gfx_mix.h"

#include <algorithm>
#include <cstring>
#include <cwchar>

#include "gfx/gfx_bitmap.h"
#include "gfx/pixel/gfx_mix_format.h"
#include "gfx/pixel/gfx_mix_simd.h"
#include "gfx/pixel/gfx_pixel.h"
#include "gfx/palette/pal.h"
#include "image/img_remap.h"
#include "vm/err/err_codes.h"

using namespace gfx_fmt;

// Builds the table on the first call, under the language's guarantee that a local static is
// initialised once even with several threads. Entry (k << 8) | a is the truncated 32-bit
// reciprocal of k * 255 + (255 - k) * a, the combined coverage of weight k over alpha a, times
// 255. For k = 128 and a = 0 the divisor is 32640 and the entry 131586. Row k = 0 stays zero:
// starting at 1 keeps the divisor at 255 or more and avoids dividing by zero at a = 0.
const uint32_t *gfx_mixdetail::compositeReciprocals()
{
    static const uint32_t *table = [] {
        static uint32_t t[256 * 256];
        for (uint32_t k = 1; k < 256; k++)
            for (uint32_t a = 0; a < 256; a++)
                t[(k << 8) | a] = 0xFFFFFFFFu / (k * 255 + (255 - k) * a);
        return t;
    }();
    return table;
}

namespace {

// Where a colour comes from: the key itself, a pen looked up in the palette, or a 32-bit pixel in
// the target's format. The values serve as template arguments of mixLoop.
enum SourceKind { SRC_COLOR, SRC_PENS, SRC_PIXELS };

// Blends a row of source pixels into target pixels with one weight: the loop of plain mixes.
template <int32_t F>
void blendRow(const uint32_t *__restrict s, uint32_t *__restrict d, int32_t n, int32_t k)
{
    // The wide loop returns how many pixels it has done, and the scalar loop finishes the row from
    // there. With no wide loop at work a count of 0 leaves the whole row to the scalar code. The
    // __restrict pointers require that the two rows do not overlap.
    for (int32_t i = gfx_simd::blendRow(s, d, n, k, colourMask<F>()); i < n; i++)
        d[i] = fromArgb<F>(gfx_BlendArgb(toArgb<F>(s[i]), toArgb<F>(d[i]), k));
}

template <int32_t F>
void tintRow(uint32_t *d, int32_t n, uint32_t c, int32_t k)
{
    // The wide loop works on words of the target format, so it gets the colour converted once,
    // without its top byte. The scalar remainder blends engine words and takes c as it came.
    for (int32_t i = gfx_simd::tintRow(d, n, fromArgb<F>(c & 0xFFFFFF), k, colourMask<F>()); i < n; i++)
        d[i] = fromArgb<F>(gfx_BlendArgb(c, toArgb<F>(d[i]), k));
}

// The arguments of one mix, bundled for the template layers. The pointers do not share an origin:
// source and target point at the start of their images and the loop adds the offsets, while the
// mask and the alpha planes have already been advanced by the caller.
struct MixJob {
    const void *source;
    uint32_t *target;
    int32_t sx, sy, dx, dy, width, height, sourcePerRow, targetPerRow, level;
    // Points at the first source row to be read but at bit 0 of it; mixLoop adds sx to the bit
    // index, as a byte pointer cannot express an offset within a byte.
    const uint8_t *mask;
    int32_t maskBytesPerRow;
    // Points at the byte of the first source pixel, so neither sx nor sy is added again.
    const uint8_t *sourceAlpha;
    int32_t sourceAlphaBytesPerRow;
    // Points at the byte of the first target pixel, so neither dx nor dy is added again.
    uint8_t *targetAlpha;
    int32_t targetAlphaBytesPerRow;
    const uint32_t *palette;
    // For pens the one that is not drawn, for a plain colour the colour itself; mixes from pixels
    // do not read it.
    int32_t key;
};

// The one loop behind the mixes. The template flags fix which planes exist, so the tests on them
// vanish from each instantiation, and a plane whose flag is false is never read.
template <int32_t F, int Kind, bool SrcAlpha, bool Mask, bool DstAlpha>
void mixLoop(const MixJob &j)
{
    for (int32_t y = 0; y < j.height; y++) {
        uint32_t *d = j.target + intptr_t(j.dy + y) * j.targetPerRow + j.dx;
        const uint32_t *s32 = nullptr;
        const uint8_t *s8 = nullptr;
        if constexpr (Kind == SRC_PIXELS)
            s32 = static_cast<const uint32_t *>(j.source) + intptr_t(j.sy + y) * j.sourcePerRow + j.sx;
        if constexpr (Kind == SRC_PENS)
            s8 = static_cast<const uint8_t *>(j.source) + intptr_t(j.sy + y) * j.sourcePerRow + j.sx;
        const uint8_t *sa = SrcAlpha ? j.sourceAlpha + intptr_t(y) * j.sourceAlphaBytesPerRow : nullptr;
        const uint8_t *m = Mask ? j.mask + intptr_t(y) * j.maskBytesPerRow : nullptr;
        uint8_t *da = DstAlpha ? j.targetAlpha + intptr_t(y) * j.targetAlphaBytesPerRow : nullptr;
        for (int32_t x = 0; x < j.width; x++) {
            uint32_t color;  // an engine word
            if constexpr (Kind == SRC_COLOR) {
                color = uint32_t(j.key);
            } else if constexpr (Kind == SRC_PENS) {
                int32_t p = s8[x];
                // The transparent pen leaves the target and its alpha as they are. A key outside
                // 0-255 matches no pen, so every pen is drawn.
                if (p == j.key)
                    continue;
                color = j.palette[p];
            } else {
                color = toArgb<F>(s32[x]);
            }
            int32_t k;
            if constexpr (SrcAlpha) {
                int32_t a = sa[x];
                if (a == 0)
                    continue;
                // Coverage and level multiply: alpha 128 at level 200 gives 25600 / 255 = 100.
                // Truncation can bring a faint pixel to 0, as with alpha 1 at level 200, and the
                // test for 0 below then skips it.
                k = a * j.level / 255;
            } else {
                k = j.level;
                if constexpr (Mask) {
                    // sx belongs in the bit index here, because m points at the start of the mask
                    // row.
                    if (!bitAt(m, j.sx + x))
                        continue;
                }
            }
            if (k == 0)
                continue;
            // Full weight replaces the pixel without reading the old one, and the target becomes
            // fully opaque there.
            if (k == 255) {
                d[x] = fromArgb<F>(color);
                if constexpr (DstAlpha)
                    da[x] = 255;
                continue;
            }
            // Blending is done on engine words, so the target pixel is converted first and the
            // result converted back. With a target alpha plane its byte goes along by address,
            // since the target's own coverage then counts in the mix.
            uint32_t t = toArgb<F>(d[x]);
            if constexpr (DstAlpha)
                d[x] = fromArgb<F>(gfx_CompositeArgb(color, t, k, &da[x]));
            else
                d[x] = fromArgb<F>(gfx_BlendArgb(color, t, k));
        }
    }
}

// Turns the run-time question of a target alpha plane into a template argument. Together with
// mixPick this makes six loops for each format and source kind.
template <int32_t F, int Kind, bool SrcAlpha, bool Mask>
void mixPickTarget(const MixJob &j)
{
    if (j.targetAlpha)
        mixLoop<F, Kind, SrcAlpha, Mask, true>(j);
    else
        mixLoop<F, Kind, SrcAlpha, Mask, false>(j);
}

template <int32_t F, int Kind>
void mixPick(const MixJob &j)
{
    // The source alpha plane decides the weight alone: the mask is then not read.
    if (j.sourceAlpha)
        mixPickTarget<F, Kind, true, false>(j);
    else if (j.mask)
        mixPickTarget<F, Kind, false, true>(j);
    else
        mixPickTarget<F, Kind, false, false>(j);
}

}  // namespace

// Clamps the level, picks the source kind and enters the loop built for the format. Nothing is
// clipped against the images: the rectangle must lie within the source, the target and the planes.
// The mask must already point at row sy, the source alpha at (sx, sy) and the target alpha at (dx,
// dy), as gfx_MixBitmaps arranges.
void gfx_MixPixels(const void *source, uint32_t *target, int32_t sx, int32_t sy, int32_t dx, int32_t dy,
                   int32_t width, int32_t height, int32_t sourcePerRow, int32_t targetPerRow, int32_t level,
                   int32_t format, int32_t sourceBytesPerPixel, const uint8_t *mask, int32_t maskBytesPerRow,
                   const uint8_t *sourceAlpha, int32_t sourceAlphaBytesPerRow, uint8_t *targetAlpha,
                   int32_t targetAlphaBytesPerRow, const uint32_t *palette, int32_t key)
{
    if (width < 1 || height < 1 || !target)
        return;
    level = clampLevel(level);
    if (level == 0)
        return;
    // A null source means a plain colour taken from key. A source of any size but 1 byte is read
    // as 32-bit words, so the caller must rule out other sizes beforehand.
    int kind = !source ? SRC_COLOR : sourceBytesPerPixel == 1 ? SRC_PENS : SRC_PIXELS;
    if (kind == SRC_PENS && !palette)
        return;
    MixJob j{source, target, sx, sy, dx, dy, width, height, sourcePerRow, targetPerRow, level,
             mask, maskBytesPerRow, sourceAlpha, sourceAlphaBytesPerRow, targetAlpha, targetAlphaBytesPerRow,
             palette, key};
    // Hands the format over as a type, so that F is a compile-time constant and the conversions in
    // the loops need no switch.
    dispatch(format, [&](auto f) {
        constexpr int32_t F = decltype(f)::value;
        // The commonest mix: pixels into pixels at one level with nothing else to look at.
        if (kind == SRC_PIXELS && !mask && !sourceAlpha && !targetAlpha && level < 255) {
            // Level 255 is kept out of this path because mixLoop then copies pixels without
            // blending.
            for (int32_t y = 0; y < height; y++)
                blendRow<F>(static_cast<const uint32_t *>(source) + intptr_t(sy + y) * sourcePerRow + sx,
                            target + intptr_t(dy + y) * targetPerRow + dx, width, level);
            // Leaves only the lambda; without it the general loop would mix the same rectangle a
            // second time.
            return;
        }
        switch (kind) {
        case SRC_COLOR: mixPick<F, SRC_COLOR>(j); break;
        case SRC_PENS: mixPick<F, SRC_PENS>(j); break;
        default: mixPick<F, SRC_PIXELS>(j); break;
        }
    });
}

// Blends one colour into a rectangle, row by row through tintRow. The rectangle is not clipped and
// must lie within the image.
void gfx_TintPixels(uint32_t *pixels, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t color,
                    int32_t level, int32_t pixelsPerRow, int32_t format)
{
    if (width < 1 || height < 1)
        return;
    level = clampLevel(level);
    if (level == 0)
        return;
    dispatch(format, [&](auto f) {
        constexpr int32_t F = decltype(f)::value;
        for (int32_t r = 0; r < height; r++)
            tintRow<F>(pixels + intptr_t(y + r) * pixelsPerRow + x, width, color, level);
    });
}

// Stores the word exactly as given, so the caller must have packed it for the target format.
void gfx_FillPixels32(uint32_t *pixels, int32_t pixelsPerRow, int32_t x, int32_t y, int32_t width, int32_t height,
                      uint32_t word)
{
    if (width < 1 || height < 1)
        return;
    // The C library's 32-bit fill is the tuned one for this machine; wchar_t is 32 bits on Linux.
    auto fill = [word](uint32_t *p, size_t n) {
        if constexpr (sizeof(wchar_t) == 4)
            wmemset(reinterpret_cast<wchar_t *>(p), wchar_t(word), n);
        else
            std::fill_n(p, n, word);
    };
    // A rectangle as wide as the row length has no gaps between its rows, so one fill covers them
    // all. The size is multiplied as size_t to keep a large area from overflowing 32 bits.
    if (x == 0 && width == pixelsPerRow) {
        fill(pixels + intptr_t(y) * pixelsPerRow, size_t(width) * size_t(height));
        return;
    }
    for (int32_t r = 0; r < height; r++)
        fill(pixels + intptr_t(y + r) * pixelsPerRow + x, size_t(width));
}

void gfx_FillPlaneBytes(uint8_t *plane, int32_t x, int32_t y, int32_t width, int32_t height, int32_t bytesPerRow,
                        uint8_t value)
{
    if (width < 1 || height < 1)
        return;
    for (int32_t r = 0; r < height; r++)
        std::memset(plane + intptr_t(y + r) * bytesPerRow + x, value, size_t(width));
}

// Treats both planes as one run of bytesPerRow * height bytes, padding included, so they must
// share the same row length.
void gfx_ScalePlaneBytes(const uint8_t *source, uint8_t *target, int32_t factor, int32_t bytesPerRow,
                         int32_t height)
{
    if (bytesPerRow < 1 || height < 1)
        return;
    size_t n = size_t(bytesPerRow) * size_t(height);
    // In this range the product is at most 65025 and 32-bit arithmetic is enough. Beyond it the
    // 64-bit form is used: a byte of 200 with factor 510 gives 400, which is stored as 400 - 256 =
    // 144.
    if (factor >= 0 && factor <= 255) {
        uint32_t f = uint32_t(factor);
        for (size_t i = 0; i < n; i++)
            target[i] = uint8_t(uint32_t(source[i]) * f / 255u);
    } else {
        // Factors beyond a byte are kept as the integer formula gives them, cut to the byte.
        for (size_t i = 0; i < n; i++)
            target[i] = uint8_t(int64_t(source[i]) * factor / 255);
    }
}

// Writes the value where a bit is set and leaves the other bytes alone, so the plane must hold its
// background before the call. Several shapes can be drawn into one plane this way.
void gfx_ExpandBitsToPlane(const uint8_t *bits, int32_t bitX, int32_t bitY, int32_t bitsBytesPerRow, uint8_t *plane,
                           int32_t x, int32_t y, int32_t planeBytesPerRow, int32_t width, int32_t height,
                           int32_t value)
{
    if (width < 1 || height < 1)
        return;
    uint8_t v = uint8_t(value);
    for (int32_t r = 0; r < height; r++) {
        // Only the row is applied to the bit pointer; bitX stays in the bit index because it need
        // not fall on a byte boundary.
        const uint8_t *b = bits + intptr_t(bitY + r) * bitsBytesPerRow;
        uint8_t *p = plane + intptr_t(y + r) * planeBytesPerRow + x;
        for (int32_t i = 0; i < width; i++)
            if (bitAt(b, bitX + i))
                p[i] = v;
    }
}

// The pixel counterpart of gfx_ExpandBitsToPlane: clear bits keep the pixel beneath, and packed
// must already be in the target's format, as it is stored unchanged.
void gfx_ExpandBitsToPixels(const uint8_t *bits, uint32_t *pixels, int32_t bitX, int32_t bitY, int32_t x, int32_t y,
                            int32_t width, int32_t height, int32_t bitsBytesPerRow, int32_t pixelsPerRow,
                            uint32_t packed)
{
    if (width < 1 || height < 1)
        return;
    for (int32_t r = 0; r < height; r++) {
        const uint8_t *b = bits + intptr_t(bitY + r) * bitsBytesPerRow;
        uint32_t *p = pixels + intptr_t(y + r) * pixelsPerRow + x;
        for (int32_t i = 0; i < width; i++)
            if (bitAt(b, bitX + i))
                p[i] = packed;
    }
}

// Takes the top byte of each word, so 0x80FF0000 yields 128. Both images are read and written from
// their first pixel, each with its own row length.
void gfx_ExtractAlphaBytes(const uint32_t *argb, int32_t width, int32_t height, int32_t pixelsPerRow,
                           uint8_t *plane, int32_t planeBytesPerRow)
{
    if (width < 1 || height < 1)
        return;
    for (int32_t r = 0; r < height; r++) {
        const uint32_t *s = argb + intptr_t(r) * pixelsPerRow;
        uint8_t *p = plane + intptr_t(r) * planeBytesPerRow;
        for (int32_t i = 0; i < width; i++)
            p[i] = uint8_t(s[i] >> 24);
    }
}

void gfx_FillRectRaw(uint8_t *pixels, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t color,
                     int32_t opacity, int32_t pixelsPerRow, int32_t format)
{
    // Checked before the cast below, as the fill and the tint both address 32-bit words.
    if (gfx_PixelFormatBytes(format) != 4 || width < 1 || height < 1)
        return;
    auto *p = reinterpret_cast<uint32_t *>(pixels);
    // Full opacity needs no blending, so the colour is packed once and stored. Below that the old
    // pixels count, and opacity 0 leaves them untouched.
    if (opacity >= 255)
        gfx_FillPixels32(p, pixelsPerRow, x, y, width, height, gfx_PackColor(color, format, 0));
    else
        gfx_TintPixels(p, x, y, width, height, color, opacity, pixelsPerRow, format);
}

// ---------------------------------------------------------------------------------------------
// Locking entry points

namespace {

// The locks of one mix, released together on every path.
struct MixLocks {
    // Neither array is checked when a lock is added. A pixel mix takes at most four plane locks:
    // mask, source alpha, target alpha and source pens. Further locks must still fit here.
    uintptr_t tokens[6] = {};
    int32_t count = 0;
    // Room for the two pixel bitmaps a mix can involve, the target and the source. The pointers
    // access returns lead into this array, so they are valid only while the MixLocks object lives.
    PixelAccess accesses[2] = {};
    int32_t accessCount = 0;

    // A plane lock of a bitmap that may be absent: true when there is none or the lock held.
    bool plane(EngineBitmap *bm, uint8_t **pixels, int32_t *bytesPerRow, uint32_t forWrite)
    {
        *pixels = nullptr;
        *bytesPerRow = 0;
        // The pointer stays null for an absent bitmap, and the callers use that to tell whether
        // the plane takes part.
        if (!bm)
            return true;
        uintptr_t t = gfx_LockBitmap(bm, pixels, bytesPerRow, forWrite);
        if (!t)
            return false;
        // Only a lock that was obtained is recorded, so the destructor never releases one that
        // failed.
        tokens[count++] = t;
        return true;
    }
    // The count rises only after success; a failed attempt leaves its slot free and the destructor
    // passes over it.
    PixelAccess *access(EngineBitmap *bm, uint32_t flags)
    {
        PixelAccess *a = &accesses[accessCount];
        if (!gfx_BeginPixelAccess(bm, flags, a))
            return nullptr;
        accessCount++;
        return a;
    }
    // Releases the pixel accesses and then the plane locks, each group in the reverse of the order
    // taken. A copy of the object would release the same locks twice, so it must not be copied.
    ~MixLocks()
    {
        for (int32_t i = accessCount - 1; i >= 0; i--)
            gfx_EndPixelAccess(&accesses[i]);
        for (int32_t i = count - 1; i >= 0; i--)
            gfx_UnlockBitmap(tokens[i]);
    }
};

// Mixes into an 8-bit pen image by having the remapper write pens for the target palette. One
// source is chosen: pixels first, then pens, then the alpha plane by itself as a shape in the key
// colour. Each early return relies on MixLocks to release what is already locked.
int32_t mixIntoPens(EngineBitmap *targetPens, uint32_t *targetPalette, int32_t targetDepth, EngineBitmap *sourcePixels,
                    EngineBitmap *sourceMask, EngineBitmap *sourceAlpha, EngineBitmap *sourcePens,
                    uint32_t *sourcePalette, int32_t key, int32_t dx, int32_t dy, int32_t sx, int32_t sy,
                    int32_t width, int32_t height, int32_t level, uint32_t useSourcePalette, int32_t dither)
{
    MixLocks locks;
    uint8_t *pens;
    int32_t pensPerRow;
    if (!locks.plane(targetPens, &pens, &pensPerRow, 1))
        return ERR_LOCKBMAP;

    const uint8_t *src = nullptr;
    const uint32_t *palette = sourcePalette;
    int32_t format, bytesPerPixel, perRow;
    int32_t value = level, passKey = key;
    uint32_t flags = REMAP_TOPALETTE | REMAP_BLEND | REMAP_ALPHAVALUE | REMAP_KEEPPALETTE;
    if (sourcePixels) {
        PixelAccess *a = locks.access(sourcePixels, PIXACCESS_READONLY);
        if (!a)
            return ERR_LOCKBMAP;
        src = a->pixels;
        format = a->format;
        bytesPerPixel = a->bytesPerPixel;
        perRow = a->pixelsPerRow;
    } else if (sourcePens || sourceAlpha) {
        uint8_t *p;
        if (!locks.plane(sourcePens ? sourcePens : sourceAlpha, &p, &perRow, 0))
            return ERR_LOCKBMAP;
        src = p;
        format = PIXFMT_PLANE8;
        bytesPerPixel = 1;
        if (sourcePens) {
            // Unless the source's own palette is asked for, its pens are read as indices into the
            // target's palette.
            if (!useSourcePalette)
                palette = targetPalette;
        } else {
            // A coverage plane drawn in the key colour: the level rides in the colour's top byte.
            value = int32_t((uint32_t(level & 0xFF) << 24) | (uint32_t(key) & 0xFFFFFF));
            // The key has been used up as the colour, so -1 is passed to keep it from also being
            // taken as a transparent pen. Level 128 with key 0xFF8040 makes the value 0x80FF8040.
            passKey = -1;
            flags |= REMAP_SOLIDCOLOR;
        }
    } else {
        // A mask alone is not a source here, unlike in the mix into pixels, where the key colour
        // can be drawn through it.
        return ERR_WRONGUSAGE;
    }
    if (dither != DITHERMODE_NONE)
        flags |= REMAP_DITHER;
    // Keeps the colour count between 2 and 256, which 8-bit pens can hold: depth 0 gives 2
    // colours, 4 gives 16 and 12 gives 256.
    int32_t depth = targetDepth < 1 ? 1 : targetDepth > 8 ? 8 : targetDepth;
    int32_t colors = 1 << depth;
    // The remapper locks the source mask and alpha channel itself; a lock it could not take must
    // not come back as a mix that succeeded while the pens stayed as they were.
    if (!img_RemapToPalette(src, palette, passKey, format, bytesPerPixel, sx, sy, pens, dx, dy, width, height, perRow,
                            pensPerRow, targetPalette, -1, sourceMask, sourceAlpha, &colors, value, flags, nullptr,
                            pal_AlphaThreshold))
        return ERR_LOCKBMAP;
    return 0;
}

}  // namespace

// Locks what takes part, moves the plane pointers to where gfx_MixPixels expects them and runs the
// mix. A pen target goes to mixIntoPens instead, and the target's pixels and alpha are then not
// touched. Rectangles are not clipped here either.
int32_t gfx_MixBitmaps(EngineBitmap *targetPixels, EngineBitmap *targetAlpha, EngineBitmap *targetPens,
                       uint32_t *targetPalette, int32_t targetDepth, EngineBitmap *sourcePixels,
                       EngineBitmap *sourceMask, EngineBitmap *sourceAlpha, EngineBitmap *sourcePens,
                       uint32_t *sourcePalette, int32_t key, int32_t dx, int32_t dy, int32_t sx, int32_t sy,
                       int32_t width, int32_t height, int32_t level, uint32_t useSourcePalette, int32_t dither)
{
    if (targetPens)
        return mixIntoPens(targetPens, targetPalette, targetDepth, sourcePixels, sourceMask, sourceAlpha, sourcePens,
                           sourcePalette, key, dx, dy, sx, sy, width, height, level, useSourcePalette, dither);

    MixLocks locks;
    PixelAccess *t = locks.access(targetPixels, 0);
    if (!t)
        return ERR_LOCKBMAP;
    uint8_t *mask, *srcAlpha, *dstAlpha;
    int32_t maskPerRow, srcAlphaPerRow, dstAlphaPerRow;
    // The chain stops at the first lock that fails, and the locks taken before it are released
    // when locks goes out of scope.
    if (!locks.plane(sourceMask, &mask, &maskPerRow, 0) || !locks.plane(sourceAlpha, &srcAlpha, &srcAlphaPerRow, 0) ||
        !locks.plane(targetAlpha, &dstAlpha, &dstAlphaPerRow, 1))
        return ERR_LOCKBMAP;
    const void *src = nullptr;
    int32_t srcPerRow = 0, srcBytes = 4;
    // With neither source pixels nor source pens src stays null, and gfx_MixPixels draws the key
    // as a plain colour through the mask or the source alpha.
    if (sourcePixels) {
        PixelAccess *s = locks.access(sourcePixels, PIXACCESS_READONLY);
        if (!s)
            return ERR_LOCKBMAP;
        src = s->pixels;
        srcPerRow = s->pixelsPerRow;
        srcBytes = s->bytesPerPixel;
    } else if (sourcePens) {
        uint8_t *p;
        if (!locks.plane(sourcePens, &p, &srcPerRow, 0))
            return ERR_LOCKBMAP;
        src = p;
        srcBytes = 1;
    }
    // Pixel sizes the loops cannot handle count as success with nothing drawn. The source size is
    // tested because gfx_MixPixels would read anything but single bytes as 32-bit words.
    if (t->bytesPerPixel != 4 || (src && srcBytes != 1 && srcBytes != 4))
        return 0;
    // Only the row is applied; sx is added later as a bit offset. The alpha planes below hold one
    // byte per pixel and can be moved by both offsets.
    if (mask)
        mask += intptr_t(sy) * maskPerRow;
    if (srcAlpha)
        srcAlpha += intptr_t(sy) * srcAlphaPerRow + sx;
    if (dstAlpha)
        dstAlpha += intptr_t(dy) * dstAlphaPerRow + dx;
    // Source pens are looked up in the target palette unless the source palette is asked for or
    // there is no target palette.
    gfx_MixPixels(src, reinterpret_cast<uint32_t *>(t->pixels), sx, sy, dx, dy, width, height, srcPerRow,
                  t->pixelsPerRow, level, t->format, srcBytes, mask, maskPerRow, srcAlpha, srcAlphaPerRow, dstAlpha,
                  dstAlphaPerRow, useSourcePalette || !targetPalette ? sourcePalette : targetPalette, key);
    return 0;
}

// The locking form of gfx_FillRectRaw, used by the tint filter on pixels and on a wrapped palette
// alike. A level of 255 or more overwrites the rectangle, which must lie within the bitmap. A
// format of other than 4 bytes per pixel returns 0 with nothing drawn.
int32_t gfx_BlendColorRect(EngineBitmap *pixels, int32_t x, int32_t y, int32_t width, int32_t height,
                           uint32_t color, int32_t level)
{
    PixelAccess a{};
    if (!gfx_BeginPixelAccess(pixels, 0, &a))
        return ERR_LOCKBMAP;
    gfx_FillRectRaw(a.pixels, x, y, width, height, color, level, a.pixelsPerRow, a.format);
    gfx_EndPixelAccess(&a);
    return 0;
}

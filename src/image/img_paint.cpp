// Oil paint over a bordered copy of the picture, and the block renderer of pixelation.
#include "image/img_paint.h"

#include <algorithm>
#include <cstring>

#include "core/os/os.h"
#include "gfx/gfx_bitmap.h"
#include "gfx/pixel/gfx_convolve.h"
#include "gfx/gfx_copy.h"
#include "gfx/pixel/gfx_pixel.h"
#include "gfx/gfx_types.h"
#include "image/img_intensity.h"
#include "vm/err/err_codes.h"

namespace {

// Truncates the intensity to a histogram index: pure red gives 0.299 x 255 = 76.245, so bin 76.
inline uint8_t intensityBin(uint32_t argb)
{
    return static_cast<uint8_t>(static_cast<uint32_t>(imgk::intensity(argb)) & 0xFF);
}

// The leftmost pixel is the highest bit: x = 10 reads byte 1 shifted right by 5.
inline bool maskBit(const uint8_t *row, int32_t x)
{
    return (row[x >> 3] >> (7 - (x & 7))) & 1;
}

// Changes the pixels from x0 up to but not including x1, bit by bit, so that neighbours sharing
// the first or last byte keep their values.
void setMaskBits(uint8_t *row, int32_t x0, int32_t x1, bool set)
{
    for (int32_t x = x0; x < x1; ++x) {
        const uint8_t bit = static_cast<uint8_t>(0x80 >> (x & 7));
        if (set)
            row[x >> 3] |= bit;
        else
            row[x >> 3] &= static_cast<uint8_t>(~bit);
    }
}

// Holds a bitmap lock for the length of a scope. The destructor gives it back, so an early exit or
// a later lock that fails needs no cleanup of its own.
struct Lock {
    uintptr_t token = 0;
    uint8_t *pixels = nullptr;
    int32_t bytesPerRow = 0;
    bool take(EngineBitmap *bitmap, uint32_t forWrite)
    {
        // An absent bitmap counts as success with pixels left NULL, which the block renderer takes
        // as a plane that is not used.
        return !bitmap || (token = gfx_LockBitmap(bitmap, &pixels, &bytesPerRow, forWrite)) != 0;
    }
    ~Lock()
    {
        if (token)
            gfx_UnlockBitmap(token);
    }
};

// The same scope guard for pixel access. For an absent bitmap the structure stays zero-filled, and
// the zero token tells the destructor that there is nothing to end.
struct Access {
    PixelAccess a{};
    bool begin(EngineBitmap *bitmap, uint32_t flags) { return !bitmap || gfx_BeginPixelAccess(bitmap, flags, &a); }
    ~Access()
    {
        if (a.token)
            gfx_EndPixelAccess(&a);
    }
};

}  // namespace

// Slides a k x k window over a padded copy and writes the results into the locked bitmap. Reading
// from the copy keeps pixels already painted out of the windows that follow.
int32_t img_OilPaintImage(EngineBitmap *pixels, int32_t width, int32_t height, double radius)
{
    if (!pixels)
        return ERR_LOCKBMAP;
    if (width < 1 || height < 1)
        return 0;
    // Written as a negated comparison so that a NaN radius becomes 0 as well as a negative one.
    if (!(radius > 0))
        radius = 0;
    const int32_t k = gfx_GaussWidth2D(radius, 0.5);
    Access acc;
    if (!acc.begin(pixels, 0))
        return ERR_LOCKBMAP;
    PixelAccess &a = acc.a;
    // The range test relies on the four 32-bit layouts having consecutive format constants.
    if (a.bytesPerPixel != 4 || a.format < PIXFMT_ARGB32 || a.format > PIXFMT_ABGR32)
        return 0;
    // The area is clipped to the size the bitmap reports, where it reports one, so a larger
    // request cannot run past its rows.
    width = std::min(width, a.width > 0 ? a.width : width);
    height = std::min(height, a.height > 0 ? a.height : height);
    int32_t rowLength = 0;
    uint32_t *copy = gfx_PadPixelEdges(reinterpret_cast<const uint32_t *>(a.pixels), width, height, a.pixelsPerRow, k,
                                       nullptr, &rowLength);
    if (!copy)
        return 0;
    // The bins of the copy, worked out once: every window reads them k x k times.
    const int64_t copyPixels = static_cast<int64_t>(rowLength) * (height + k);
    auto *bins = static_cast<uint8_t *>(os_Alloc(static_cast<uint32_t>(copyPixels), 0));
    if (!bins) {
        // The copy belongs to this function, so it has to be freed on this path too; the picture
        // is still untouched here.
        os_Free(copy);
        return 0;
    }
    const int32_t format = a.format;
    for (int64_t i = 0; i < copyPixels; ++i)
        bins[i] = intensityBin(gfx_Pixel32ToArgb(format, copy[i]));
    // Every window must start with all counts at 0. Clearing just the touched bins costs k x k
    // writes a pixel instead of 256.
    uint32_t histogram[256] = {};
    for (int32_t y = 0; y < height; ++y) {
        auto *out = reinterpret_cast<uint32_t *>(a.pixels) + static_cast<int64_t>(y) * a.pixelsPerRow;
        for (int32_t x = 0; x < width; ++x) {
            uint32_t best = 0;
            const uint32_t *chosen = nullptr;
            // The border shifts the copy, so a window starting at (x, y) there is the one around
            // picture pixel (x, y). Its lowest row is y + k - 1, which stays within the height + k
            // rows of bins.
            const int64_t origin = static_cast<int64_t>(y) * rowLength + x;
            for (int32_t v = 0; v < k; ++v) {
                const uint8_t *b = bins + origin + static_cast<int64_t>(v) * rowLength;
                const uint32_t *p = copy + origin + static_cast<int64_t>(v) * rowLength;
                for (int32_t u = 0; u < k; ++u) {
                    const uint32_t n = ++histogram[b[u]];
                    // The comparison is strict, so the bin that first reaches the highest count
                    // wins, and the pixel that took it there is chosen. Bins 5, 9, 9, 5 give the
                    // third pixel: 9 reaches two first and the second 5 only equals it.
                    if (n > best) {
                        best = n;
                        chosen = p + u;
                    }
                }
            }
            // The stored word is copied whole, so alpha and channel order need no conversion.
            out[x] = *chosen;
            // Only the bins the window touched are cleared again.
            for (int32_t v = 0; v < k; ++v) {
                const uint8_t *b = bins + origin + static_cast<int64_t>(v) * rowLength;
                for (int32_t u = 0; u < k; ++u)
                    histogram[b[u]] = 0;
            }
        }
    }
    os_Free(bins);
    os_Free(copy);
    return 0;
}

// Takes one sample at the top-left pixel of each block and spreads it over the block's colour,
// mask and plane outputs.
void img_PixelateBlocks(const PixelateContext *c)
{
    if (!c || c->width < 1 || c->height < 1 || c->blockSize < 1)
        return;
    const bool pens = c->palette != nullptr;
    // Converting the palette once leaves a single table lookup per block; without a palette the
    // table is not read.
    uint32_t table[256];
    if (pens)
        for (int32_t i = 0; i < 256; ++i)
            table[i] = gfx_ArgbToPixel32(c->pixelFormat, c->palette[i]);
    const int32_t step = c->blockSize;
    for (int32_t by = 0; by < c->height; by += step) {
        // Blocks at the bottom and right edges are cut short: a width of 10 with blocks of 4 gives
        // 4, 4 and 2.
        const int32_t bh = std::min(step, c->height - by);
        for (int32_t bx = 0; bx < c->width; bx += step) {
            const int32_t bw = std::min(step, c->width - bx);
            bool visible = true, hasColour = false;
            uint32_t colour = 0;
            uint8_t planeValue = 0;
            auto sourceColour = [&]() {
                if (!c->source)
                    return;
                const int64_t at = static_cast<int64_t>(by) * c->sourceStride + bx;
                if (pens) {
                    colour = table[c->source[at]];
                } else {
                    // Copied bytewise because the source is a byte pointer; the word keeps the
                    // layout it had, so source and destination must share one format here.
                    std::memcpy(&colour, c->source + at * 4, 4);
                }
                hasColour = true;
            };
            // The first plane present decides visibility. A mask overrules both the plane and the
            // transparent pen, and the plane value is then merely carried along.
            if (c->maskSource) {
                visible = maskBit(c->maskSource + static_cast<int64_t>(by) * c->maskSourceStride, bx);
                sourceColour();
                if (c->planeSource)
                    planeValue = c->planeSource[static_cast<int64_t>(by) * c->planeSourceStride + bx];
            } else if (c->planeSource) {
                planeValue = c->planeSource[static_cast<int64_t>(by) * c->planeSourceStride + bx];
                // A plane hides blocks by its zero bytes only when there are colours to hide. On
                // its own it leaves every block visible, and its value is written as it is.
                if (c->source) {
                    visible = planeValue != 0;
                    sourceColour();
                }
            } else if (pens) {
                const uint8_t pen = c->source ? c->source[static_cast<int64_t>(by) * c->sourceStride + bx] : 0;
                visible = !c->source || pen != c->transparentPen;
                sourceColour();
            } else {
                sourceColour();
            }
            for (int32_t y = by; y < by + bh; ++y) {
                // All three are needed: an invisible block leaves the old pixels, and a run
                // without source or destination colours still updates its mask and plane below.
                if (visible && hasColour && c->destination) {
                    auto *row = reinterpret_cast<uint32_t *>(c->destination) + static_cast<int64_t>(y) * c->destinationStride;
                    std::fill(row + bx, row + bx + bw, colour);
                }
                if (c->maskOut)
                    setMaskBits(c->maskOut + static_cast<int64_t>(y) * c->maskOutStride, bx, bx + bw, visible);
                if (c->planeOut)
                    std::memset(c->planeOut + static_cast<int64_t>(y) * c->planeOutStride + bx, visible ? planeValue : 0,
                                static_cast<size_t>(bw));
            }
        }
    }
}

// Copies the given bitmaps, then renders from the copies back into the originals through
// img_PixelateBlocks. The copies are owned here and freed after rendering, whether or not the
// locks succeeded.
int32_t img_PixelateImage(EngineBitmap *pixels, EngineBitmap *mask, EngineBitmap *plane, int32_t width,
                          int32_t height, int32_t blockSize)
{
    if (blockSize < 2 || width < 1 || height < 1)
        return 0;
    // The plane parameter serves two kinds of bitmap. The copy call has separate places for alpha
    // and pens, so the kind decides where the plane goes in and which copy comes out.
    const bool penPlane = plane && gfx_IsPenPlane(plane);
    EngineBitmap *copyPixels = nullptr, *copyMask = nullptr, *copyAlpha = nullptr, *copyPens = nullptr;
    if (int32_t rc = gfx_CopyBitmapSet(pixels, mask, penPlane ? nullptr : plane, penPlane ? plane : nullptr, nullptr, 0,
                                       0, width, height, 0, 0, nullptr, nullptr, &copyPixels, &copyMask, &copyAlpha,
                                       &copyPens, nullptr))
        return rc;
    EngineBitmap *copyPlane = penPlane ? copyPens : copyAlpha;
    int32_t rc = 0;
    {
        // These guards live in an inner scope so that their destructors release the copies before
        // gfx_FreeBitmapSet frees them.
        Access destination, source;
        Lock maskIn, planeIn, maskOut, planeOut;
        // The chain stops at the first failure; the guards already filled are released by their
        // destructors.
        if (!destination.begin(pixels, 0) || !source.begin(copyPixels, PIXACCESS_READONLY) || !maskIn.take(copyMask, 0) ||
            !planeIn.take(copyPlane, 0) || !maskOut.take(mask, 1) || !planeOut.take(plane, 1)) {
            rc = ERR_LOCKBMAP;
        } else if (!pixels || destination.a.bytesPerPixel == 4) {
            // The palette stays NULL, so the renderer copies 32-bit words and does not consult the
            // transparent pen.
            PixelateContext c{};
            c.source = source.a.pixels;
            c.destination = destination.a.pixels;
            c.maskSource = maskIn.pixels;
            c.maskOut = maskOut.pixels;
            c.planeSource = planeIn.pixels;
            c.planeOut = planeOut.pixels;
            c.sourceStride = source.a.pixelsPerRow;
            c.sourceBytesPerPixel = 4;
            c.destinationStride = destination.a.pixelsPerRow;
            c.maskSourceStride = maskIn.bytesPerRow;
            c.maskOutStride = maskOut.bytesPerRow;
            c.planeSourceStride = planeIn.bytesPerRow;
            c.planeOutStride = planeOut.bytesPerRow;
            c.width = width;
            c.height = height;
            // A 100 x 6 picture asked for blocks of 50 gets blocks of 6.
            c.blockSize = std::min({blockSize, width, height});
            c.pixelFormat = pixels ? destination.a.format : PIXFMT_NATIVE;
            img_PixelateBlocks(&c);
        }
    }
    gfx_FreeBitmapSet(&copyPixels, &copyMask, &copyAlpha, &copyPens, nullptr);
    return rc;
}

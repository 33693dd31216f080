// The transitions' pixel routines: mosaic blocks into a pen plane, the dissolve's reveal, and
// the curled band of the roll effects with its two strip copies.
#include "image/fx_pixels.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "gfx/pixel/gfx_pixel.h"
#include "gfx/gfx_types.h"
#include "image/img_planebits.h"

namespace {

// One full turn in radians; fx_RenderRollStrip divides it by the strip length to turn table angles
// into line offsets.
constexpr double k2Pi = 2.0 * 3.14159265358979323846;


// The stride counts pixels, so the factor 4 is applied after the column is added. memcpy lets the
// byte pointer have any alignment, and the 64-bit product keeps large row offsets from
// overflowing.
inline uint32_t loadWord(const uint8_t *rows, int32_t stride, int32_t x, int32_t y)
{
    uint32_t w;
    std::memcpy(&w, rows + (static_cast<int64_t>(y) * stride + x) * 4, 4);
    return w;
}

inline void storeWord(uint8_t *rows, int32_t stride, int32_t x, int32_t y, uint32_t w)
{
    std::memcpy(rows + (static_cast<int64_t>(y) * stride + x) * 4, &w, 4);
}

}  // namespace

// Each block reads its pen once, before any of its own pixels are written, and spreads that pen
// over the block. Destination and maskOut are both optional and are tested separately.
void fx_RevealMaskBlocks(const PixelateContext *c)
{
    if (c->height < 1 || c->width < 1 || c->blockSize < 1 || !c->source)
        return;
    const int32_t size = c->blockSize;
    for (int32_t by = 0; by < c->height; by += size) {
        // Cuts the last row of blocks at the picture's edge: with height 10 and size 4 the blocks
        // start at 0, 4 and 8, and the last is 2 high.
        const int32_t bh = std::min(size, c->height - by);
        for (int32_t bx = 0; bx < c->width; bx += size) {
            const int32_t bw = std::min(size, c->width - bx);
            const uint8_t pen = c->source[static_cast<int64_t>(by) * c->sourceStride + bx];
            // The pen is widened to int, so a transparentPen of -1 matches no pen and every block
            // counts as visible.
            const bool transparent = int32_t(pen) == c->transparentPen;
            for (int32_t y = by; y < by + bh; y++)
                for (int32_t x = bx; x < bx + bw; x++) {
                    if (!transparent && c->destination)
                        c->destination[static_cast<int64_t>(y) * c->destinationStride + x] = pen;
                    if (c->maskOut)
                        img_SetPlaneBit(c->maskOut, c->maskOutStride, x, y, !transparent);
                }
        }
    }
}

// Threshold 0 shows nothing and 256 shows everything, since the largest order byte, 255, is still
// below 256; invert swaps the two. Every pixel in the area is written on each call, so a step does
// not depend on the one before.
void fx_DissolveRevealPixels(const DissolveContext *c, int32_t threshold)
{
    if (!c->destination || !c->orderValues)
        return;
    const uint8_t *order = c->orderValues;
    for (int32_t y = 0; y < c->height; y++) {
        const uint8_t *src = c->source ? c->source + static_cast<int64_t>(y) * c->sourceStride : nullptr;
        uint8_t *dst = c->destination + static_cast<int64_t>(y) * c->destinationStride;
        for (int32_t x = 0; x < c->width; x++) {
            // The order pointer advances for every pixel, hidden or shown, and is not reset per
            // row, which is why the order bytes must have no row gaps.
            bool shown = int32_t(*order++) < threshold;
            if (c->invert)
                shown = !shown;
            if (c->byteMode) {
                // A plane revealed from nothing shows as opaque, as a mask from nothing shows set.
                dst[x] = shown ? (src ? src[x] : 255) : 0;
            } else {
                // src and dst already point at the row, hence stride 0 and row 0. The source test
                // comes first so that a missing source is not read.
                img_SetPlaneBit(dst, 0, x, 0, shown && (!src || img_PlaneBit(src, 0, x, 0)));
            }
        }
    }
}

// Nothing is clipped here: the caller must keep both rectangles inside their planes. The result
// depends on height alone, so a strip made up of transparent pens still returns 1.
int32_t fx_CopyPenRect(RollContext *c, int32_t sourceX, int32_t sourceY, int32_t width, int32_t height, int32_t destX,
                       int32_t destY)
{
    if (height < 1)
        return 0;
    for (int32_t j = 0; j < height; j++)
        for (int32_t i = 0; i < width; i++) {
            const uint8_t pen = c->source[static_cast<int64_t>(sourceY + j) * c->sourceStride + sourceX + i];
            const bool transparent = int32_t(pen) == c->transparentPen;
            // A transparent pen leaves the destination pen as it was; only the mask bit below
            // records that the pixel is hidden.
            if (!transparent)
                c->destination[static_cast<int64_t>(destY + j) * c->destinationStride + destX + i] = pen;
            if (c->maskOut)
                img_SetPlaneBit(c->maskOut, c->maskOutStride, destX + i, destY + j, !transparent);
        }
    return 1;
}

// Visibility comes from the first of these that is present: maskSource, then planeSource, then the
// transparent pen of a palette source. With none of them every pixel is copied and neither maskOut
// nor planeOut is touched. As in fx_CopyPenRect, the caller does the clipping.
int32_t fx_CopyPixelRect(RollContext *c, int32_t sourceX, int32_t sourceY, int32_t width, int32_t height, int32_t destX,
                         int32_t destY)
{
    if (height < 1)
        return 0;
    const bool pens = c->sourceBytesPerPixel == 1;
    // A source element as the destination stores it.
    auto element = [&](int32_t x, int32_t y) -> uint32_t {
        if (!pens)
            return loadWord(c->source, c->sourceStride, x, y);
        const uint8_t pen = c->source[static_cast<int64_t>(y) * c->sourceStride + x];
        // Without a palette the pen number itself becomes the 32-bit word.
        return c->palette ? gfx_ArgbToPixel32(c->pixelFormat, c->palette[pen]) : pen;
    };
    for (int32_t j = 0; j < height; j++)
        for (int32_t i = 0; i < width; i++) {
            const int32_t sx = sourceX + i, sy = sourceY + j, dx = destX + i, dy = destY + j;
            if (c->maskSource) {
                const bool on = img_PlaneBit(c->maskSource, c->maskSourceStride, sx, sy);
                if (on)
                    storeWord(c->destination, c->destinationStride, dx, dy, element(sx, sy));
                if (c->maskOut)
                    img_SetPlaneBit(c->maskOut, c->maskOutStride, dx, dy, on);
            } else if (c->planeSource) {
                const uint8_t a = c->planeSource[static_cast<int64_t>(sy) * c->planeSourceStride + sx];
                uint8_t *out = c->planeOut ? c->planeOut + static_cast<int64_t>(dy) * c->planeOutStride + dx : nullptr;
                // The plane value is carried over and not blended: any nonzero value copies the
                // pixel whole, while 0 keeps the old pixel and clears planeOut.
                if (a) {
                    storeWord(c->destination, c->destinationStride, dx, dy, element(sx, sy));
                    if (out)
                        *out = a;
                } else if (out) {
                    *out = 0;
                }
            } else if (!c->palette) {
                storeWord(c->destination, c->destinationStride, dx, dy, element(sx, sy));
            } else {
                // With a palette, a source of 32-bit words holds its pen in the low byte of each
                // word.
                const uint8_t pen = pens ? c->source[static_cast<int64_t>(sy) * c->sourceStride + sx]
                                         : static_cast<uint8_t>(loadWord(c->source, c->sourceStride, sx, sy));
                const bool transparent = int32_t(pen) == c->transparentPen;
                if (!transparent)
                    storeWord(c->destination, c->destinationStride, dx, dy,
                              gfx_ArgbToPixel32(c->pixelFormat, c->palette[pen]));
                if (c->maskOut)
                    img_SetPlaneBit(c->maskOut, c->maskOutStride, dx, dy, !transparent);
            }
        }
    return 1;
}

void fx_RenderRollStrip(RollContext *c)
{
    // The outputs are set before the early return, so a call that draws nothing still leaves valid
    // results.
    c->linesCopied = 0;
    c->firstLine = -100000;
    c->bandEnd = c->position;
    const int32_t L = c->stripLength;
    if (L < 1 || !c->table)
        return;
    const double scale = k2Pi / double(L);
    const int32_t start = c->position - L;
    const int32_t lines = c->byColumns ? c->width : c->height;
    for (int32_t i = 0; i < L; i++) {
        const int32_t line = start + i + 1;
        const double offset = c->table[i] / scale;
        // An offset beyond any picture can only miss it.
        if (!(std::fabs(offset) < 2147483647.0))
            continue;
        const int64_t s = int64_t(c->position) + static_cast<int64_t>(offset);
        // The first test means line is below 0. Lines outside the picture on either side are
        // skipped here because the strip copies do not clip.
        if (start + i < -1 || line >= lines || s < 0 || s >= lines)
            continue;
        const int32_t sl = static_cast<int32_t>(s);
        int32_t copied;
        if (c->byColumns)
            copied = c->destinationBytesPerPixel == 1 ? fx_CopyPenRect(c, sl, 0, 1, c->height, line, 0)
                                                      : fx_CopyPixelRect(c, sl, 0, 1, c->height, line, 0);
        else
            copied = c->destinationBytesPerPixel == 1 ? fx_CopyPenRect(c, 0, sl, c->width, 1, 0, line)
                                                      : fx_CopyPixelRect(c, 0, sl, c->width, 1, 0, line);
        if (copied) {
            // Lines are visited in rising order, so the first one copied is also the lowest. A
            // drawn line is never negative, so -100000 cannot be mistaken for one.
            if (c->firstLine == -100000)
                c->firstLine = line;
            c->linesCopied++;
        }
    }
}

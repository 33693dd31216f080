// Soft edges summed in a wide accumulator, and the edge images of text layers.
#include <algorithm>
#include <cstring>

#include "core/os/os.h"
#include "gfx/gfx_bitmap.h"
#include "gfx/pixel/gfx_blend.h"
#include "gfx/pixel/gfx_plane.h"
#include "layers/layer.h"
#include "text/txt_glyph.h"
#include "vm/err/err_codes.h"

namespace {

// Holds a plane locked for as long as the object lives, so every return path unlocks it. A token
// of 0 means either that no plane was given or that the lock failed; where a plane may be null,
// the caller has to test the plane as well as the token, as txt_BuildEdgeAlpha does for its alpha.
struct Lock {
    uint8_t *pixels = nullptr;
    int32_t bytesPerRow = 0;
    uintptr_t token = 0;
    Lock(EngineBitmap *plane, uint32_t forWrite)
    {
        if (plane)
            token = gfx_LockBitmap(plane, &pixels, &bytesPerRow, forWrite);
    }
    ~Lock()
    {
        if (token)
            gfx_UnlockBitmap(token);
    }
    // A copy would unlock the same token a second time.
    Lock(const Lock &) = delete;
    Lock &operator=(const Lock &) = delete;
};

// A rectangle from a source of sw x sh at (sx, sy) to a target of tw x th at (dx, dy), cut to
// both; false when nothing is left.
bool clipRect(int32_t *sx, int32_t *sy, int32_t *dx, int32_t *dy, int32_t *w, int32_t *h, int32_t sw, int32_t sh,
              int32_t tw, int32_t th)
{
    for (int32_t axis = 0; axis < 2; axis++) {
        int32_t &s = axis ? *sy : *sx;
        int32_t &d = axis ? *dy : *dx;
        int32_t &n = axis ? *h : *w;
        const int32_t sourceSize = axis ? sh : sw, targetSize = axis ? th : tw;
        // Source and target move by the same lead, so each source pixel keeps its target pixel.
        // With s = 0, d = -3 and n = 10 the lead is 3, leaving s = 3, d = 0 and n = 7.
        const int32_t lead = std::max(-s, -d);
        if (lead > 0) {
            s += lead;
            d += lead;
            n -= lead;
        }
        // Both starts are non-negative by now, so only the far ends remain to be cut. A start
        // beyond either end, or a width that was zero or negative from the outset, ends up below 1
        // and stops here.
        n = std::min({n, sourceSize - s, targetSize - d});
        if (n < 1)
            return false;
    }
    return true;
}

}  // namespace

// Adds to what the accumulator already holds, so repeated calls at shifted positions build up a
// sum. Accumulator rows are packed, accW entries each, while the plane advances by bytesPerRow.
void txt_AccumulatePlane(const uint8_t *plane, int32_t bytesPerRow, int32_t sx, int32_t sy, int32_t sourceWidth,
                         int32_t sourceHeight, uint32_t *accumulator, int32_t accW, int32_t accH, int32_t dx,
                         int32_t dy, int32_t width, int32_t height)
{
    if (!plane || !accumulator ||
        !clipRect(&sx, &sy, &dx, &dy, &width, &height, sourceWidth, sourceHeight, accW, accH))
        return;
    for (int32_t y = 0; y < height; y++) {
        const uint8_t *__restrict s = plane + intptr_t(sy + y) * bytesPerRow + sx;
        uint32_t *__restrict a = accumulator + intptr_t(dy + y) * accW + dx;
        for (int32_t x = 0; x < width; x++)
            a[x] += s[x];
    }
}

// Entries must already be divided down to 0..255, since only the low byte is stored. A zero entry
// leaves the plane's byte alone; any other replaces it rather than blending with it.
void txt_StoreAccumulated(const uint32_t *accumulator, int32_t accW, int32_t accH, uint8_t *plane,
                          int32_t bytesPerRow, int32_t planeWidth, int32_t planeHeight, int32_t dx, int32_t dy,
                          int32_t width, int32_t height, int32_t transparency)
{
    int32_t sx = 0, sy = 0;
    if (!plane || !accumulator || !clipRect(&sx, &sy, &dx, &dy, &width, &height, accW, accH, planeWidth, planeHeight))
        return;
    const uint32_t opacity = uint32_t(255 - std::clamp(transparency, 0, 255));
    for (int32_t y = 0; y < height; y++) {
        const uint32_t *__restrict a = accumulator + intptr_t(sy + y) * accW + sx;
        uint8_t *__restrict p = plane + intptr_t(dy + y) * bytesPerRow + dx;
        if (transparency == 0) {
            // A select rather than a branch, so that the row is stored a vector at a time.
            for (int32_t x = 0; x < width; x++)
                p[x] = a[x] ? uint8_t(a[x]) : p[x];
        } else {
            // Scales by opacity and rounds down: transparency 128 gives opacity 127, and an entry
            // of 200 is stored as 127 x 200 / 255 = 99.
            for (int32_t x = 0; x < width; x++)
                if (const uint32_t e = a[x])
                    p[x] = uint8_t(uint64_t(opacity) * e / 255);
        }
    }
}

// Sums the coverage at all span x span offsets but divides by span alone and caps at 255, so
// straight sides stay solid and corners fade. With r = 1 and full coverage, a cell just outside a
// straight side collects three samples, 765 / 3 = 255; one diagonal to a corner collects a single
// one, 255 / 3 = 85. The accumulator is left holding the divided values. A null alpha is allowed
// and skips only the storing.
int32_t txt_BuildEdgeAlpha(EngineBitmap *coverage, uint32_t *accumulator, EngineBitmap *pixels, EngineBitmap *alpha,
                           int32_t r, int32_t x, int32_t y, int32_t width, int32_t height, int32_t sourceWidth,
                           int32_t sourceHeight, int32_t accW, int32_t accH, int32_t targetWidth, int32_t targetHeight,
                           uint32_t color, int32_t transparency, uint32_t clear)
{
    if (!coverage || !accumulator || r < 0)
        return 0;
    const int32_t span = 2 * r + 1;
    // The stamps reach width + 2r columns; the extra one stays without a contribution from them.
    // Clearing and dividing both work on this area, from the accumulator's origin.
    const int32_t edgeW = std::min(width + 2 * r + 1, accW), edgeH = std::min(height + 2 * r + 1, accH);
    // Without clear the caller must supply zeros, or the old entries go into the sum. The test on
    // edgeW keeps a negative width from turning into a huge byte count.
    if (clear && edgeW > 0)
        for (int32_t row = 0; row < edgeH; row++)
            std::memset(accumulator + intptr_t(row) * accW, 0, size_t(edgeW) * sizeof(uint32_t));
    {
        // The scope releases the coverage before the alpha plane is locked further down.
        Lock c(coverage, 0);
        if (!c.token)
            return ERR_LOCKBMAP;
        for (int32_t i = 0; i < span; i++) {
            for (int32_t j = 0; j < span; j++) {
                // The colour is painted at the same offsets as the sum, through the coverage that
                // is already locked, hence the raw pointer and row size.
                if (pixels)
                    gfx_BlitMaskColorClipped(nullptr, 0, 0, pixels, x + i, y + j, width, height, sourceWidth,
                                             sourceHeight, targetWidth, targetHeight, color & 0xFFFFFF,
                                             COVERAGE_BLEND, nullptr, 255, nullptr, 0, nullptr, c.pixels,
                                             c.bytesPerRow);
                txt_AccumulatePlane(c.pixels, c.bytesPerRow, 0, 0, sourceWidth, sourceHeight, accumulator, accW, accH,
                                    i, j, width, height);
            }
        }
    }
    // Divided by multiplying with the rounded-up reciprocal m = ceil(2^23 / span) in 32 bits, so
    // that rows divide a vector at a time. Below the cap (255 x span) an entry e keeps e x m under
    // 2^32 and e x span under 2^23 (for a span up to 129, size 64), which keeps the product's error under
    // the quotient's next step: (e x m) >> 23 is the integer quotient. Entries at or above the cap
    // give 255 whatever their product.
    const uint32_t reciprocal = ((1u << 23) + uint32_t(span) - 1) / uint32_t(span);
    // The sum from which the quotient is 255 or more. For span 3 it is 765, while 764 still takes
    // the product and gives 254.
    const uint32_t cap = 255u * uint32_t(span);
    Lock t(alpha, 1);
    if (alpha && !t.token)
        return ERR_LOCKBMAP;
    // Each row is stored while it is still in the cache from its division.
    for (int32_t row = 0; row < edgeH; row++) {
        uint32_t *__restrict a = accumulator + intptr_t(row) * accW;
        if (span <= 129) {
            for (int32_t col = 0; col < edgeW; col++) {
                const uint32_t e = a[col];
                a[col] = e >= cap ? 255u : (e * reciprocal) >> 23;
            }
        } else {
            // Reached from r = 65 on, where the bounds behind the reciprocal are no longer given.
            for (int32_t col = 0; col < edgeW; col++)
                a[col] = std::min<uint32_t>(a[col] / uint32_t(span), 255u);
        }
        // The row is passed as an accumulator of height 1, and y + row is clipped against the
        // target, so rows outside it are dropped.
        if (alpha)
            txt_StoreAccumulated(a, accW, 1, t.pixels, t.bytesPerRow, targetWidth, targetHeight, x, y + row,
                                 width + 2 * r + 1, 1, transparency);
    }
    return 0;
}

// Makes a separate edge image for a layer: either an alpha plane or a pen plane with its palette,
// both left to the caller to free. The outputs are reset first and set only once their allocations
// have succeeded, so an error returns no plane. The offset is where the layer image's top left
// corner lies inside the edge.
int32_t txt_BuildTextEdge(VMState *vm, mvLayer *layer, void *record, uint32_t color, int32_t pen, int32_t mode,
                          int32_t size, int32_t *offsetX, int32_t *offsetY, int32_t *width, int32_t *height,
                          EngineBitmap **alpha, EngineBitmap **pens, uint32_t **palette, int32_t *transparentPen)
{
    *alpha = *pens = nullptr;
    *palette = nullptr;
    *transparentPen = -1;
    *offsetX = *offsetY = *width = *height = 0;

    EngineBitmap *imagePixels, *imageMask, *imageAlpha, *imagePens;
    uint32_t *imagePalette;
    int32_t depth, imageKey, w, h;
    ImageHandle *image;
    if (int32_t rc = layer_GetLayerImage(vm, layer, record, -1, 0, &imagePixels, &imageMask, &imageAlpha, &imagePens,
                                         &imagePalette, &depth, &imageKey, &w, &h, &image))
        return rc;
    const int32_t s = std::max(size, 0);
    // Matches the area txt_BuildEdgeAlpha divides and stores: a 100 x 20 image with size 2 gives
    // 105 x 25.
    const int32_t edgeW = w + 1 + 2 * s, edgeH = h + 1 + 2 * s;

    // An image with alpha always yields a soft alpha edge, whatever the mode; no pixels are
    // passed, so the colour is not used either.
    if (imageAlpha) {
        EngineBitmap *edge = gfx_AllocAlpha(edgeW, edgeH, 1, nullptr, 0);
        if (!edge)
            return ERR_ALLOCALPHA;
        // The call below passes clear as 0, so the entries have to be zero from the allocation on.
        auto *acc = static_cast<uint32_t *>(os_Alloc(uint32_t(edgeW) * uint32_t(edgeH) * sizeof(uint32_t), 1));
        if (!acc) {
            gfx_FreeAlpha(edge);
            return ERR_MEM;
        }
        const int32_t rc = txt_BuildEdgeAlpha(imageAlpha, acc, nullptr, edge, s, 0, 0, w, h, w, h, edgeW, edgeH,
                                              edgeW, edgeH, color, 0, 0);
        os_Free(acc);
        if (rc) {
            gfx_FreeAlpha(edge);
            return rc;
        }
        *alpha = edge;
    } else {
        // A layer image of pixels is true colour; one of pens alone is a palette image.
        const bool trueColor = imagePixels || !imagePens;
        EngineBitmap *target;
        int32_t stamp;
        if (mode == TXT_EDGE_PENS) {
            target = gfx_AllocPenPlane(edgeW, edgeH, 1);
            if (!target)
                return ERR_ALLOCCHUNKY;
            auto *entries = static_cast<uint32_t *>(os_Alloc(256 * sizeof(uint32_t), 1));
            if (!entries) {
                gfx_FreePenPlane(target);
                return ERR_MEM;
            }
            if (trueColor || pen >= 0) {
                *transparentPen = 0;
                // True colour has no pens to draw on, so the edge takes pen 1, whose palette entry
                // receives the colour below.
                stamp = trueColor ? 1 : pen;
            } else {
                // The stamp is pen 0 here, so the ground must be another pen: it is filled with 1
                // before any stamping and reported as transparent.
                gfx_FillPlaneRect(target, 0, 0, edgeW, edgeH, 1);
                *transparentPen = 1;
                stamp = 0;
            }
            if (trueColor)
                entries[1] = color & 0xFFFFFF;
            else if (imagePalette)
                std::memcpy(entries, imagePalette, 256 * sizeof(uint32_t));
            *pens = target;
            *palette = entries;
        } else {
            target = gfx_AllocAlpha(edgeW, edgeH, 1, nullptr, 0);
            if (!target)
                return ERR_ALLOCALPHA;
            stamp = 255;
            *alpha = target;
        }
        // Hard edge: the shape is stamped at every offset of the square with one constant value,
        // so overlaps and their order do not matter.
        for (int32_t i = 0; i <= 2 * s; i++) {
            for (int32_t j = 0; j <= 2 * s; j++) {
                // A mask takes precedence over a transparent pen. For the pen case the combine
                // value packs the stamp above the key: stamp 255 and key 3 give 0xFF03.
                if (imageMask)
                    gfx_DrawBitsInPlane(imageMask, 0, 0, target, i, j, w, h, stamp, nullptr, 0);
                else if (imagePens && imageKey >= 0 && imageKey <= 255)
                    gfx_BlitPlane(imagePens, 0, 0, target, i, j, w, h, PLANECOMBINE_NOTKEYVALUE,
                                  ((stamp & 0xFF) << 8) | imageKey);
                else if (imagePens)
                    gfx_FillPlaneRect(target, i, j, w, h, uint8_t(stamp));  // no pen is transparent
            }
        }
    }
    *offsetX = *offsetY = s;
    *width = edgeW;
    *height = edgeH;
    return 0;
}

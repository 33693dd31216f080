// Small facts about a display's buffers that the refresh and double-buffer code share.
#include "display/disp.h"
#include "display/disp_refresh.h"
#include "gfx/gfx_bitmap.h"
#include "vm/err/err_codes.h"

// Handles the pixel or pen bitmaps behind a display: reserving a pair, freeing them, and testing
// whether a display's two buffers still have the wanted size and kind. A DisplayBuffer holds
// either pixels or pens, and freeing one empties both of its pointers so that it can be filled
// again.
void disp_FreeBuffer(DisplayBuffer *b)
{
    if (b->pixels)
        gfx_FreePixelBitmap(b->pixels);
    if (b->pens)
        gfx_FreePenPlane(b->pens);
    *b = DisplayBuffer{};
}

bool disp_AutoscaledWithSize(const DisplayRecord *d)
{
    return d->input.autoScale && d->scaledWidth > 0 && d->scaledHeight > 0;
}

int32_t disp_BitmapWidth(EngineBitmap *b)
{
    return b ? int32_t(gfx_GetBitmapAttr(b, BMATTR_WIDTH)) : 0;
}

int32_t disp_BitmapHeight(EngineBitmap *b)
{
    return b ? int32_t(gfx_GetBitmapAttr(b, BMATTR_HEIGHT)) : 0;
}

bool disp_BitmapFits(int32_t width, int32_t height)
{
    if (width < 1 || height < 1)
        return false;
    // Rows of whole groups of four 4-byte pixels; the allocator takes 32-bit sizes.
    const int64_t row = ((int64_t(width) + 3) & ~int64_t(3)) * 4;
    // A width of 5 rounds up to 8 pixels, 32 bytes a row. Testing the row first keeps the product
    // within 64 bits.
    return row <= INT32_MAX && row * height <= int64_t(UINT32_MAX);
}

int32_t disp_ReserveBuffers(int32_t width, int32_t height, uint32_t pens, DisplayBuffer reserved[2])
{
    // Both entries start empty because a failure on the first still frees the second.
    reserved[0] = reserved[1] = DisplayBuffer{};
    for (int i = 0; i < 2; i++) {
        if (gfx_AllocPixelsOrPens(width, height, pens, &reserved[i].pixels, &reserved[i].pens) != 0) {
            disp_FreeBuffer(&reserved[0]);
            disp_FreeBuffer(&reserved[1]);
            return ERR_MEM;
        }
    }
    return 0;
}

namespace {

bool bufferMatches(const DisplayBuffer &b, int32_t width, int32_t height, uint32_t pens)
{
    EngineBitmap *bitmap = pens ? b.pens : b.pixels;
    // The bitmap of the other kind must be absent too.
    return bitmap && !(pens ? b.pixels : b.pens) && disp_BitmapWidth(bitmap) == width &&
           disp_BitmapHeight(bitmap) == height;
}

}  // namespace

bool disp_BuffersMatch(const DisplayRecord *d, int32_t width, int32_t height, uint32_t pens)
{
    return bufferMatches(d->backgroundCopy, width, height, pens) && bufferMatches(d->backBuffer, width, height, pens);
}

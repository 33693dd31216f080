// The scaling caches: one pixel bitmap and one pen plane for all displays, kept between refreshes
// so that a scaled display does not allocate for every frame.
#include "display/disp_refresh.h"
#include "gfx/gfx_bitmap.h"

namespace {

struct Cache {
    EngineBitmap *bitmap;
    int32_t width, height;
};

Cache g_pixels{};
Cache g_pens{};
uint32_t g_allocations = 0;

void release(Cache &c, bool pens)
{
    if (c.bitmap) {
        if (pens)
            gfx_FreePenPlane(c.bitmap);
        else
            gfx_FreePixelBitmap(c.bitmap);
    }
    c = Cache{};
}

}  // namespace

EngineBitmap *disp_GetScaleCache(uint32_t pens, int32_t width, int32_t height)
{
    if (width <= 0 || height <= 0)
        return nullptr;
    // Only one kind is ever in use at a time: a pixel source gives up the pen cache and the other
    // way round.
    release(pens ? g_pixels : g_pens, !pens);
    Cache &c = pens ? g_pens : g_pixels;
    if (c.bitmap && c.width == width && c.height == height)
        return c.bitmap;
    release(c, pens != 0);
    c.bitmap = pens ? gfx_AllocPenPlane(width, height, 0) : gfx_AllocPixelBitmap(width, height, 0, nullptr);
    if (!c.bitmap)
        return nullptr;
    c.width = width;
    c.height = height;
    g_allocations++;
    return c.bitmap;
}

void disp_FreeScaleCaches()
{
    release(g_pixels, false);
    release(g_pens, true);
}

uint32_t disp_ScaleCacheAllocations()
{
    return g_allocations;
}

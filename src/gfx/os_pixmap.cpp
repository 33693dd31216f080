// Platform pixmaps: software pixel storage of engine pixel bitmaps.
#include "gfx/os_pixmap.h"

#include <cstring>

#include "core/os/os.h"
#include "gfx/gfx_adapter.h"
#include "gfx/gfx_bitmap.h"
#include "gfx/pixel/gfx_pixel.h"

namespace {

int32_t g_displayFormat = -1;

// The format new software pixmaps get: the display's when it is a 32-bit one, else the engine's own.
int32_t pixmapFormat()
{
    return gfx_PixelFormatBytes(g_displayFormat) == 4 ? g_displayFormat : int32_t(PIXFMT_NATIVE);
}

// Large pixel buffers start on a page, so that any two of them lie at the same offset within
// a page and copies between them run at full speed; small ones are not worth the waste.
uint8_t *allocPixels(uint32_t bytes)
{
    constexpr uint32_t kPageAlignFrom = 65536;
    return static_cast<uint8_t *>(bytes >= kPageAlignFrom ? os_AllocPageAligned(bytes) : os_Alloc(bytes, 0));
}

}  // namespace

void os_SetDisplayFormat(int32_t format)
{
    g_displayFormat = format;
}

int32_t os_GetDisplayFormat()
{
    return g_displayFormat;
}

PlatformPixmap *os_AllocPlatformPixmap(int32_t width, int32_t height, uint32_t flags, uint32_t *hasAlpha,
                                       uint32_t *isVideo, void *argument)
{
    auto *pm = static_cast<PlatformPixmap *>(os_Alloc(sizeof(PlatformPixmap), 1));
    if (!pm)
        return nullptr;
    pm->width = width;
    pm->height = height;
    if ((flags & 8) && gfx_PlatformAllocVideoBitmap(pm, width, height, flags, argument)) {
        pm->video = 1;
    } else {
        int32_t format = pixmapFormat();
        int32_t bpp = gfx_PixelFormatBytes(format);
        int64_t rowPixels = (int64_t(width < 0 ? 0 : width) + 3) & ~int64_t(3);
        // A row past the 32-bit range is refused below; its product with the height must not
        // overflow on the way.
        int64_t bytes = rowPixels * bpp > INT32_MAX ? 0 : rowPixels * bpp * (height < 0 ? 0 : height);
        pm->format = format;
        pm->bytesPerPixel = bpp;
        pm->bytesPerRow = static_cast<int32_t>(rowPixels * bpp);
        if (rowPixels * bpp > INT32_MAX || bytes > UINT32_MAX ||
            !(pm->pixels = static_cast<uint8_t *>(allocPixels(static_cast<uint32_t>(bytes))))) {
            os_Free(pm);
            return nullptr;
        }
        os_AdviseLargeBuffer(pm->pixels, static_cast<uint64_t>(bytes));
#ifndef NDEBUG
        // Fresh pixels are not cleared; make that visible to anything that relies on it.
        std::memset(pm->pixels, 0xA5, static_cast<size_t>(bytes));
#endif
    }
    if (hasAlpha)
        *hasAlpha = flags & 1;
    if (isVideo)
        *isVideo = pm->video;
    return pm;
}

PlatformPixmap *os_AdoptPlatformPixmap(int32_t width, int32_t height, uint8_t *pixels)
{
    if (!pixels || width < 1 || height < 1 || pixmapFormat() != PIXFMT_NATIVE ||
        ((int64_t(width) + 3) & ~int64_t(3)) * 4 > INT32_MAX)
        return nullptr;
    auto *pm = static_cast<PlatformPixmap *>(os_Alloc(sizeof(PlatformPixmap), 1));
    if (!pm)
        return nullptr;
    pm->width = width;
    pm->height = height;
    pm->format = PIXFMT_NATIVE;
    pm->bytesPerPixel = 4;
    pm->bytesPerRow = static_cast<int32_t>(((int64_t(width) + 3) & ~int64_t(3)) * 4);
    pm->pixels = pixels;
    return pm;
}

void os_FreePlatformPixmap(PlatformPixmap *pixmap)
{
    if (!pixmap)
        return;
    if (pixmap->video)
        gfx_PlatformFreeVideoBitmap(pixmap);
    else
        os_Free(pixmap->pixels);
    os_Free(pixmap);
}

int32_t os_LockPlatformPixmap(PlatformPixmap *pixmap, PixelAccess *access)
{
    access->token = 0;
    if (!pixmap || pixmap->video)
        return 0;
    access->pixels = pixmap->pixels;
    access->token = 1;
    access->format = pixmap->format;
    access->bytesPerPixel = pixmap->bytesPerPixel;
    access->pixelsPerRow = pixmap->bytesPerPixel ? pixmap->bytesPerRow / pixmap->bytesPerPixel : 0;
    access->width = pixmap->width;
    access->height = pixmap->height;
    return 1;
}

void os_UnlockPlatformPixmap(PlatformPixmap *, PixelAccess *) {}

uintptr_t os_GetPlatformPixmapAttr(const EngineBitmap *bitmap, uint32_t attr)
{
    if (!bitmap || bitmap->kind != BITMAP_PIXELS || bitmap->wrapped || !bitmap->inner)
        return 0;
    // The adapter's video bitmaps and bitmaps are its own records, not pixmaps.
    if (gfx_AdapterOwnsBitmaps() || (bitmap->video && gfx_AdapterHasVideoBitmaps()))
        return 0;
    const auto *pm = static_cast<const PlatformPixmap *>(bitmap->inner);
    switch (attr) {
    case BMATTR_FORMAT: return static_cast<uint32_t>(pm->format);
    case BMATTR_PIXELPTR: return reinterpret_cast<uintptr_t>(pm->pixels);
    case BMATTR_PIXELSPERROW: return pm->bytesPerPixel ? static_cast<uint32_t>(pm->bytesPerRow / pm->bytesPerPixel) : 0;
    default: return 0;
    }
}

int32_t os_GetScreenDepth()
{
    return g_displayFormat == -1 ? 32 : gfx_PixelFormatBits(g_displayFormat);
}

uint32_t os_QueryAdapterCaps(uint32_t requested)
{
    if (!gfx_AdapterHasVideoBitmaps())
        return 0;
    return gfx_QueryAdapterCaps(requested);
}

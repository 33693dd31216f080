// Engine bitmaps: allocation, freeing, locking, attributes and single pixels.
#include "gfx/gfx_bitmap.h"

#include <cstring>

#include "core/os/os.h"
#include "display/disp.h"
#include "display/x11.h"
#include "gfx/gfx_adapter.h"
#include "gfx/pixel/gfx_pixel.h"
#include "gfx/os_pixmap.h"
#include "vm/err/err_codes.h"

namespace {

// A list holding only its terminator, for calls that have no tags to give.
const AdapterTag kNoTags[1] = {{0, 0}};

// Decides what a plane's inner pointer is: the adapter's object when this is non-null, a RawBitmap
// when it is NULL. The handle does not record which, so a plane has to be locked and freed under
// the same ownership it was allocated under.
const DisplayAdapter *owner()
{
    return gfx_AdapterOwnsBitmaps() ? gfx_GetDisplayAdapter() : nullptr;
}

// The handle comes cleared, so inner, video, hasAlpha and wrapped are zero until the caller sets
// them.
EngineBitmap *newHandle(int32_t kind, int32_t width, int32_t height)
{
    auto *bm = static_cast<EngineBitmap *>(os_Alloc(sizeof(EngineBitmap), 1));
    if (bm) {
        bm->kind = kind;
        bm->width = width;
        bm->height = height;
    }
    return bm;
}

// Bytes of a plane, refused when they do not fit the allocator.
bool planeBytes(int64_t bytesPerRow, int32_t height, uint32_t *bytes)
{
    if (bytesPerRow <= 0 || bytesPerRow > INT32_MAX || height <= 0)
        return false;
    // Both factors are at most INT32_MAX here, so the 64-bit product cannot overflow before it is
    // compared.
    int64_t total = bytesPerRow * height;
    if (total > UINT32_MAX)
        return false;
    *bytes = static_cast<uint32_t>(total);
    return true;
}

// A RawBitmap wrapping buffer, or owning new rows of bytesPerRow.
RawBitmap *newRaw(int32_t kind, int32_t width, int32_t height, uint32_t clear, uint8_t *buffer, int32_t bufferRow,
                  int64_t bytesPerRow)
{
    auto *raw = static_cast<RawBitmap *>(os_Alloc(sizeof(RawBitmap), 1));
    if (!raw)
        return nullptr;
    raw->kind = kind;
    raw->width = width;
    raw->height = height;
    // A caller's buffer skips the size check and is not cleared, whatever clear says. The borrowed
    // mark keeps freePlane from freeing it.
    if (buffer) {
        raw->pixels = buffer;
        raw->bytesPerRow = bufferRow;
        raw->borrowed = 1;
        return raw;
    }
    uint32_t bytes;
    // Only the record exists if either half fails, so freeing raw undoes everything.
    if (!planeBytes(bytesPerRow, height, &bytes) || !(raw->pixels = static_cast<uint8_t *>(os_Alloc(bytes, clear)))) {
        os_Free(raw);
        return nullptr;
    }
#ifndef NDEBUG
    // Uncleared planes are not zero; make that visible to anything that relies on it.
    if (!clear)
        std::memset(raw->pixels, 0xA5, bytes);
#endif
    raw->bytesPerRow = static_cast<int32_t>(bytesPerRow);
    return raw;
}

// Common to alpha channels, masks and pen planes. kind goes into the handle and steers this code,
// while adapterKind is what an owning adapter is told; they can differ only for pen planes. A
// caller's buffer reaches the adapter through tags and newRaw through buffer and bufferRow, so the
// two descriptions have to agree.
EngineBitmap *allocPlane(int32_t kind, int32_t adapterKind, int32_t width, int32_t height, uint32_t clear,
                         const AdapterTag *tags, uint8_t *buffer, int32_t bufferRow, int64_t bytesPerRow)
{
    EngineBitmap *bm = newHandle(kind, width, height);
    if (!bm)
        return nullptr;
    if (const DisplayAdapter *a = owner()) {
        // An adapter without this entry point ends as an ordinary allocation failure below.
        bm->inner = a->AllocBitMap ? a->AllocBitMap(adapterKind, width, height, clear != 0, tags) : nullptr;
    } else {
        bm->inner = newRaw(kind, width, height, clear, buffer, bufferRow, bytesPerRow);
    }
    if (!bm->inner) {
        os_Free(bm);
        return nullptr;
    }
    return bm;
}

// The inner object is freed by whoever made it, but the handle comes from os_Alloc on both routes
// and is freed here.
void freePlane(EngineBitmap *bitmap)
{
    if (const DisplayAdapter *a = owner()) {
        if (a->FreeBitMap)
            a->FreeBitMap(bitmap->inner);
    } else if (auto *raw = static_cast<RawBitmap *>(bitmap->inner)) {
        if (!raw->borrowed)
            os_Free(raw->pixels);
        os_Free(raw);
    }
    os_Free(bitmap);
}

// The adapter answers for a bitmap that lives in it: one it owns, or one of its video bitmaps.
bool inAdapter(const EngineBitmap *bitmap)
{
    // The second test is needed because video alone is not enough: with no adapter making video
    // bitmaps, such a bitmap is an emulated one kept in a platform pixmap.
    return gfx_AdapterOwnsBitmaps() || (bitmap->video && gfx_AdapterHasVideoBitmaps());
}

// With rows of 4 bytes, pixel (10, 3) is in byte 3 * 4 + 1 = 13; the caller then picks the bit
// with 0x80 >> (10 & 7) = 0x20.
inline uint8_t *maskByte(uint8_t *pixels, int32_t bytesPerRow, int32_t x, int32_t y)
{
    return pixels + static_cast<intptr_t>(y) * bytesPerRow + (x >> 3);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Allocation

EngineBitmap *gfx_AllocPixelBitmap(int32_t width, int32_t height, uint32_t flags, void *argument)
{
    EngineBitmap *bm = newHandle(BITMAP_PIXELS, width, height);
    if (!bm)
        return nullptr;
    // argument changes meaning with the route: the pixels themselves here, a VideoBitmapDesc for
    // an adapter's video bitmap, and passed through untouched to the platform. Wrapping returns
    // ahead of the null test below, so the buffer may be NULL and be supplied later through
    // gfx_SetWrappedPixels.
    if (flags & PIXBM_WRAP) {
        bm->inner = argument;
        bm->wrapped = 1;
        return bm;
    }
    // Video is tested before ownership, so an adapter that does both makes the bitmap with its
    // video call. A video request that no adapter can meet goes on to the owner, where video stays
    // 0, or to the platform, which reports through isVideo.
    if ((flags & PIXBM_VIDEO) && gfx_AdapterHasVideoBitmaps()) {
        uint32_t hasAlpha = 0;
        bm->inner = gfx_AllocVideoBitmap(width, height, flags & (PIXBM_ALPHA | PIXBM_16), &hasAlpha,
                                         static_cast<const VideoBitmapDesc *>(argument));
        bm->video = 1;
        bm->hasAlpha = hasAlpha;
    } else if (const DisplayAdapter *a = owner()) {
        bm->inner = a->AllocBitMap ? a->AllocBitMap(BITMAP_PIXELS, width, height, 0, kNoTags) : nullptr;
    } else {
        uint32_t hasAlpha = 0, isVideo = 0;
        bm->inner = os_AllocPlatformPixmap(width, height, flags, &hasAlpha, &isVideo, argument);
        bm->hasAlpha = hasAlpha;
        bm->video = isVideo;
    }
    if (!bm->inner) {
        os_Free(bm);
        return nullptr;
    }
    return bm;
}

// Refused while an adapter owns the bitmaps, because inner would then have to be the adapter's
// object and not a platform pixmap. When adoption fails, this function frees the handle and
// returns NULL.
EngineBitmap *gfx_AdoptPixelBitmap(int32_t width, int32_t height, uint32_t *pixels)
{
    if (owner())
        return nullptr;
    EngineBitmap *bm = newHandle(BITMAP_PIXELS, width, height);
    if (!bm)
        return nullptr;
    if (!(bm->inner = os_AdoptPlatformPixmap(width, height, reinterpret_cast<uint8_t *>(pixels)))) {
        os_Free(bm);
        return nullptr;
    }
    return bm;
}

// One byte a pixel, with rows of its own rounded up to four bytes: width 5 gives 8. bytesPerRow
// matters only together with a buffer.
EngineBitmap *gfx_AllocAlpha(int32_t width, int32_t height, uint32_t clear, void *bufferArg, int32_t bytesPerRow)
{
    auto *buffer = static_cast<uint8_t *>(bufferArg);
    AdapterTag tags[3] = {{0, 0}, {0, 0}, {0, 0}};
    if (buffer) {
        tags[0] = {ALLOCBM_BUFFER, reinterpret_cast<uintptr_t>(buffer)};
        tags[1] = {ALLOCBM_BYTESPERROW, static_cast<uintptr_t>(bytesPerRow)};
    }
    return allocPlane(BITMAP_ALPHA, BITMAP_ALPHA, width, height, clear, tags, buffer, bytesPerRow,
                      (int64_t(width) + 3) & ~int64_t(3));
}

EngineBitmap *gfx_AllocMask(EngineBitmap *friendBitmap, int32_t width, int32_t height, uint32_t clear,
                            void *bufferArg, int32_t bytesPerRow)
{
    auto *buffer = static_cast<uint8_t *>(bufferArg);
    // Room for three tags and the terminator: n reaches 3 at most, which leaves the last pair
    // zero.
    AdapterTag tags[4] = {{0, 0}, {0, 0}, {0, 0}, {0, 0}};
    int32_t n = 0;
    if (friendBitmap)
        tags[n++] = {ALLOCBM_FRIEND, reinterpret_cast<uintptr_t>(friendBitmap->inner)};
    if (buffer) {
        tags[n++] = {ALLOCBM_BUFFER, reinterpret_cast<uintptr_t>(buffer)};
        tags[n++] = {ALLOCBM_BYTESPERROW, static_cast<uintptr_t>(bytesPerRow)};
    }
    // The row length follows the friend's pixels per row and not the mask's width, so the mask's
    // rows cover those of the bitmap it belongs to. They are rounded up to 16 pixels: 100 pixels
    // give 2 * (115 / 16) = 14 bytes.
    int64_t w = friendBitmap ? static_cast<int64_t>(gfx_GetBitmapAttr(friendBitmap, BMATTR_PIXELSPERROW)) : width;
    return allocPlane(BITMAP_MASK, BITMAP_MASK, width, height, clear, tags, buffer, bytesPerRow, 2 * ((w + 15) / 16));
}

EngineBitmap *gfx_AllocPenPlane(int32_t width, int32_t height, uint32_t clear)
{
    // The adapter takes pen planes as alpha channels (the same bytes) unless it knows them.
    int32_t adapterKind = (gfx_AdapterFlags() & DISPADAPTER_PENSASKIND3) ? BITMAP_PENS : BITMAP_ALPHA;
    return allocPlane(BITMAP_PENS, adapterKind, width, height, clear, kNoTags, nullptr, 0,
                      (int64_t(width) + 3) & ~int64_t(3));
}

// On success exactly one of the two outputs is set, and on failure both are NULL. The pen plane is
// requested uncleared, so its pens have to be written before they are read.
int32_t gfx_AllocPixelsOrPens(int32_t width, int32_t height, uint32_t pens, EngineBitmap **pixels,
                              EngineBitmap **pensOut)
{
    *pixels = nullptr;
    *pensOut = nullptr;
    if (pens) {
        *pensOut = gfx_AllocPenPlane(width, height, 0);
        return *pensOut ? 0 : ERR_ALLOCCHUNKY;
    }
    *pixels = gfx_AllocPixelBitmap(width, height, 0, nullptr);
    return *pixels ? 0 : ERR_BITMAP;
}

// The new plane is allocated uncleared and then filled row by row. The row length is limited to
// what both planes hold, but height is not checked, so alpha must have at least that many rows.
EngineBitmap *gfx_CloneAlpha(EngineBitmap *alpha, int32_t width, int32_t height)
{
    EngineBitmap *copy = gfx_AllocAlpha(width, height, 0, nullptr, 0);
    if (!copy)
        return nullptr;
    uint8_t *src, *dst;
    int32_t srcRow, dstRow;
    uintptr_t srcToken = gfx_LockBitmap(alpha, &src, &srcRow, 0);
    // The second lock is tried only once the first is held, so a zero dstToken covers both
    // failures and srcToken tells whether one has to be undone.
    uintptr_t dstToken = srcToken ? gfx_LockBitmap(copy, &dst, &dstRow, 1) : 0;
    if (!dstToken) {
        if (srcToken)
            gfx_UnlockBitmap(srcToken);
        gfx_FreeAlpha(copy);
        return nullptr;
    }
    // Whole rows: as much of each as both planes hold.
    int32_t row = srcRow < dstRow ? srcRow : dstRow;
    for (int32_t y = 0; y < height; y++)
        std::memcpy(dst + static_cast<intptr_t>(y) * dstRow, src + static_cast<intptr_t>(y) * srcRow, size_t(row));
    gfx_UnlockBitmap(dstToken);
    gfx_UnlockBitmap(srcToken);
    return copy;
}

// ---------------------------------------------------------------------------------------------
// Freeing

void gfx_FreePixelBitmap(EngineBitmap *bitmap)
{
    // Wrapped pixels belong to the caller, so only the handle goes.
    if (!bitmap->wrapped) {
        const DisplayAdapter *a = gfx_GetDisplayAdapter();
        // Repeats the order of gfx_AllocPixelBitmap: video, then owner, then platform. The
        // adapter's capabilities must be those of the time of allocation, or inner goes to the
        // wrong call. Both adapter tests imply an installed adapter, so a is not null inside them.
        if (bitmap->video && gfx_AdapterHasVideoBitmaps()) {
            if (a->FreeVideoBitMap)
                a->FreeVideoBitMap(bitmap->inner);
        } else if (gfx_AdapterOwnsBitmaps()) {
            if (a->FreeBitMap)
                a->FreeBitMap(bitmap->inner);
        } else {
            os_FreePlatformPixmap(static_cast<PlatformPixmap *>(bitmap->inner));
        }
    }
    os_Free(bitmap);
}

void gfx_FreeAlpha(EngineBitmap *bitmap)
{
    freePlane(bitmap);
}

void gfx_FreeMask(EngineBitmap *bitmap)
{
    freePlane(bitmap);
}

void gfx_FreePenPlane(EngineBitmap *bitmap)
{
    freePlane(bitmap);
}

// Any slot pointer, or what it points to, may be NULL. Freed slots are cleared, so a second call
// with the same slots does nothing.
void gfx_FreeBitmapSet(EngineBitmap **pixels, EngineBitmap **mask, EngineBitmap **alpha, EngineBitmap **pens,
                       uint32_t **palette)
{
    if (pixels && *pixels) {
        gfx_FreePixelBitmap(*pixels);
        *pixels = nullptr;
    }
    if (mask && *mask) {
        gfx_FreeMask(*mask);
        *mask = nullptr;
    }
    if (alpha && *alpha) {
        gfx_FreeAlpha(*alpha);
        *alpha = nullptr;
    }
    if (pens && *pens) {
        gfx_FreePenPlane(*pens);
        *pens = nullptr;
    }
    if (palette && *palette) {
        os_Free(*palette);
        *palette = nullptr;
    }
}

void gfx_FreeBitmapSetSlots(BitmapSet *set)
{
    gfx_FreeBitmapSet(&set->pixels, &set->mask, &set->alpha, &set->pens, &set->palette);
}

// ---------------------------------------------------------------------------------------------
// Locking planes

uintptr_t gfx_LockBitmap(EngineBitmap *bitmap, uint8_t **pixels, int32_t *bytesPerRow, uint32_t forWrite)
{
    if (!bitmap)
        return 0;
    if (const DisplayAdapter *a = owner()) {
        BitmapLockInfo info{};
        // The adapter is told whether the lock is read only, the opposite of forWrite, hence the
        // inversion.
        uintptr_t token = a->LockBitMap ? a->LockBitMap(bitmap->inner, forWrite ? 0 : 1, &info, 0) : 0;
        if (!token)
            return 0;
        if (pixels)
            *pixels = info.pixels;
        if (bytesPerRow)
            *bytesPerRow = info.pixelsPerRow;
        return token;
    }
    // Without an owning adapter only planes backed by a RawBitmap can be locked here. Pixel
    // bitmaps have a different inner record and go through gfx_BeginPixelAccess instead.
    if (bitmap->kind < BITMAP_ALPHA || bitmap->kind > BITMAP_PENS || bitmap->wrapped)
        return 0;
    auto *raw = static_cast<RawBitmap *>(bitmap->inner);
    if (pixels)
        *pixels = raw->pixels;
    if (bytesPerRow)
        *bytesPerRow = raw->bytesPerRow;
    // Raw rows need no real lock. The handle's address merely serves as a token that is not zero,
    // and gfx_UnlockBitmap does nothing with it.
    return reinterpret_cast<uintptr_t>(bitmap);
}

void gfx_UnlockBitmap(uintptr_t token)
{
    // The token alone does not say who issued it, so the adapter must not change between lock and
    // unlock.
    if (const DisplayAdapter *a = owner())
        if (a->UnLockBitMap)
            a->UnLockBitMap(token);
}

// The mask takes precedence: with both planes given only the mask is locked and *alphaPixels is
// NULL. With neither, the answer is true with a token of 0, so callers have to look at the token
// before they unlock.
bool gfx_LockMaskOrAlpha(EngineBitmap *mask, EngineBitmap *alpha, uint8_t **maskPixels, int32_t *maskBytesPerRow,
                         uint8_t **alphaPixels, int32_t *alphaBytesPerRow, uint32_t forWrite, uintptr_t *token)
{
    *token = 0;
    if (maskPixels)
        *maskPixels = nullptr;
    if (alphaPixels)
        *alphaPixels = nullptr;
    if (mask) {
        *token = gfx_LockBitmap(mask, maskPixels, maskBytesPerRow, forWrite);
        return *token != 0;
    }
    if (alpha) {
        *token = gfx_LockBitmap(alpha, alphaPixels, alphaBytesPerRow, forWrite);
        return *token != 0;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Pixel access

uintptr_t gfx_BeginPixelAccess(void *bitmap, uint32_t flags, PixelAccess *access)
{
    // Cleared first, so that after a null bitmap or a refused adapter lock gfx_EndPixelAccess has
    // nothing to do.
    access->token = 0;
    if (!bitmap)
        return 0;
    // With PIXACCESS_INNER the pointer is the inner object itself, so handle must not be
    // dereferenced; each use of it below is guarded by this flag.
    bool inner = flags & PIXACCESS_INNER;
    auto *handle = static_cast<EngineBitmap *>(bitmap);
    // Wrapped pixels are taken as native 32-bit words in rows without padding: a width of 320
    // means 1280 bytes a row. Token 1 only signals success, as there is nothing to release.
    if (!inner && handle->wrapped) {
        access->pixels = static_cast<uint8_t *>(handle->inner);
        access->token = 1;
        access->format = PIXFMT_NATIVE;
        access->bytesPerPixel = 4;
        access->pixelsPerRow = handle->width;
        access->width = handle->width;
        access->height = handle->height;
        access->wrapped = 1;
        return 1;
    }
    if (const DisplayAdapter *a = owner()) {
        BitmapLockInfo info{};
        void *target = inner ? bitmap : handle->inner;
        uintptr_t token = a->LockBitMap ? a->LockBitMap(target, flags & PIXACCESS_READONLY, &info, 0) : 0;
        if (!token)
            return 0;
        access->pixels = info.pixels;
        access->pixelsPerRow = info.pixelsPerRow;
        access->format = info.format;
        access->bytesPerPixel = info.bytesPerPixel;
        access->width = info.width;
        access->height = info.height;
        access->plane = 0;
        access->wrapped = 0;
        access->token = token;
        return token;
    }
    // Both a RawBitmap and a PlatformPixmap begin with their kind (a pixmap's first word is 0).
    int32_t kind = inner ? *static_cast<const int32_t *>(bitmap) : handle->kind;
    if (kind >= BITMAP_ALPHA && kind <= BITMAP_PENS) {
        const auto *raw = static_cast<const RawBitmap *>(inner ? bitmap : handle->inner);
        access->pixels = raw->pixels;
        access->token = 1;
        // Planes are stepped through in bytes, so this is the row length in bytes even for a mask,
        // where one byte holds eight pixels.
        access->pixelsPerRow = raw->bytesPerRow;
        access->plane = 1;
        // Through a handle, format, bytesPerPixel and the size are not written and keep what the
        // caller had there. Callers here pass a zeroed record.
        if (inner) {
            access->format = kind == BITMAP_MASK ? PIXFMT_PLANE1 : PIXFMT_PLANE8;
            access->bytesPerPixel = 1;
            access->width = raw->width;
            access->height = raw->height;
        }
        return 1;
    }
    // A video bitmap of an adapter that does not own the engine's bitmaps is the adapter's own
    // record, not a pixmap: its pixels are reached through the adapter's video calls only.
    if (kind != BITMAP_PIXELS || (!inner && handle->video && gfx_AdapterHasVideoBitmaps()))
        return 0;
    auto *pm = static_cast<PlatformPixmap *>(inner ? bitmap : handle->inner);
    if (!os_LockPlatformPixmap(pm, access))
        return 0;
    access->plane = 0;
    access->wrapped = 0;
    return access->token;
}

void gfx_EndPixelAccess(PixelAccess *access)
{
    // A wrapped access holds no lock and keeps its token. Otherwise the token is cleared at the
    // end, so ending the same access twice releases it once; a raw plane needs nothing more than
    // that.
    if (!access->token || access->wrapped)
        return;
    if (const DisplayAdapter *a = owner()) {
        if (a->UnLockBitMap)
            a->UnLockBitMap(access->token);
    } else if (!access->plane) {
        os_UnlockPlatformPixmap(nullptr, access);
    }
    access->token = 0;
}

// ---------------------------------------------------------------------------------------------
// Queries

uintptr_t gfx_GetBitmapAttr(const EngineBitmap *bitmap, uint32_t attr)
{
    // These attributes belong to the current display's window and not to the bitmap, so they are
    // answered before the null test and work with bitmap NULL.
    switch (attr) {
    case BMATTR_DEPTH:
    case BMATTR_POINTERX:
    case BMATTR_POINTERY:
    case BMATTR_4:
    case BMATTR_5:
    case BMATTR_8:
        return static_cast<uint32_t>(x11_GetWindowAttr(disp_GetCurrentDisplay(), attr));
    default:
        break;
    }
    if (!bitmap || attr > BMATTR_BYTESPERROW)
        return 0;
    bool isPlane = bitmap->kind != BITMAP_PIXELS;
    switch (attr) {
    case BMATTR_WIDTH: return static_cast<uint32_t>(bitmap->width);
    case BMATTR_HEIGHT: return static_cast<uint32_t>(bitmap->height);
    case BMATTR_VIDEO: return bitmap->video;
    case BMATTR_HASALPHA: return bitmap->hasAlpha;
    case BMATTR_INNER: return reinterpret_cast<uintptr_t>(bitmap->inner);
    case BMATTR_EMULATEDVIDEO: return bitmap->video && !gfx_AdapterHasVideoBitmaps() ? 1 : 0;
    case BMATTR_PIXELSPERROW:
        if (bitmap->wrapped)
            return static_cast<uint32_t>(bitmap->width);
        if (inAdapter(bitmap)) {
            const DisplayAdapter *a = gfx_GetDisplayAdapter();
            // Attribute 2 is the adapter's bytes per row, turned into pixels by its format: 1280
            // bytes at 4 a pixel give 320. Planes divide by 1 and so report bytes. A missing entry
            // point, or a format of 0 bytes, gives 0.
            intptr_t bytes = a->GetBitMapAttr ? a->GetBitMapAttr(bitmap->inner, 2, 0, 0) : 0;
            int32_t bpp = isPlane ? 1 : gfx_PixelFormatBytes(a->format);
            return bpp ? static_cast<uint32_t>(bytes / bpp) : 0;
        }
        // Already the answer for alpha channels and pen planes, at one byte a pixel; for a mask it
        // is a count of bytes, eight pixels each.
        if (isPlane)
            return static_cast<uint32_t>(static_cast<const RawBitmap *>(bitmap->inner)->bytesPerRow);
        return os_GetPlatformPixmapAttr(bitmap, BMATTR_PIXELSPERROW);
    case BMATTR_FORMAT:
        if (isPlane)
            return bitmap->kind == BITMAP_MASK ? PIXFMT_PLANE1 : PIXFMT_PLANE8;
        if (bitmap->wrapped)
            return PIXFMT_NATIVE;
        if (inAdapter(bitmap))
            return static_cast<uint32_t>(gfx_GetDisplayAdapter()->format);
        return os_GetPlatformPixmapAttr(bitmap, BMATTR_FORMAT);
    case BMATTR_PIXELPTR:
    case BMATTR_BYTESPERROW: {
        // Only a platform pixmap answers these two. The other kinds give 0, and their pixels are
        // reached by locking.
        if (isPlane || bitmap->wrapped || inAdapter(bitmap))
            return 0;
        const auto *pm = static_cast<const PlatformPixmap *>(bitmap->inner);
        return attr == BMATTR_PIXELPTR ? reinterpret_cast<uintptr_t>(pm->pixels)
                                       : static_cast<uint32_t>(pm->bytesPerRow);
    }
    default:
        return 0;
    }
}

void *gfx_GetBitmapInner(const EngineBitmap *bitmap)
{
    return bitmap ? bitmap->inner : nullptr;
}

void gfx_SetWrappedPixels(EngineBitmap *bitmap, void *buffer)
{
    // Restricted to wrapped handles, whose buffer is the caller's. Replacing any other inner would
    // lose the object that the handle has to free.
    if (bitmap && bitmap->wrapped)
        bitmap->inner = buffer;
}

bool gfx_IsPenPlane(const EngineBitmap *bitmap)
{
    return bitmap && bitmap->kind == BITMAP_PENS;
}

bool gfx_IsRealVideoBitmap(const EngineBitmap *bitmap)
{
    // True when the bitmap lives in an adapter's video memory calls and not in an emulating
    // pixmap. NULL gives false, since BMATTR_VIDEO answers 0 for it.
    return gfx_GetBitmapAttr(bitmap, BMATTR_VIDEO) && !gfx_GetBitmapAttr(bitmap, BMATTR_EMULATEDVIDEO);
}

uint32_t gfx_EnableBitmapAlpha(EngineBitmap *bitmap)
{
    if (!bitmap || !bitmap->video)
        return 0;
    // A bitmap that already has alpha is answered without asking the adapter again. An emulated
    // one without alpha cannot gain it and gets 0.
    if (bitmap->hasAlpha)
        return bitmap->hasAlpha;
    if (!gfx_AdapterHasVideoBitmaps())
        return 0;
    const DisplayAdapter *a = gfx_GetDisplayAdapter();
    int32_t answer = a->DoVideoBitMapMethod ? a->DoVideoBitMapMethod(bitmap->inner, 1, 1) : 0;
    // Only an adapter that said yes has given the bitmap an alpha channel.
    if (answer)
        bitmap->hasAlpha = 1;
    return static_cast<uint32_t>(answer);
}

uint32_t gfx_ReadPixel(EngineBitmap *bitmap, int32_t x, int32_t y, uint32_t maskFlag)
{
    // 0 is returned for a bad position or a failed lock as well as for a black pixel or a clear
    // mask bit; the caller cannot tell them apart.
    if (!bitmap || x < 0 || y < 0 || x >= bitmap->width || y >= bitmap->height)
        return 0;
    // With maskFlag the bitmap is addressed at eight pixels a byte, so it has to be a mask.
    if (maskFlag) {
        uint8_t *pixels;
        int32_t row;
        uintptr_t token = gfx_LockBitmap(bitmap, &pixels, &row, 0);
        if (!token)
            return 0;
        uint32_t bit = (*maskByte(pixels, row, x, y) & (0x80 >> (x & 7))) ? 1 : 0;
        gfx_UnlockBitmap(token);
        return bit;
    }
    PixelAccess access{};
    if (!gfx_BeginPixelAccess(bitmap, PIXACCESS_READONLY, &access))
        return 0;
    uint32_t color = gfx_ReadAccessPixel(&access, x, y);
    gfx_EndPixelAccess(&access);
    return color;
}

void gfx_WritePixel(EngineBitmap *bitmap, int32_t x, int32_t y, uint32_t value, uint32_t maskFlag)
{
    if (!bitmap || x < 0 || y < 0 || x >= bitmap->width || y >= bitmap->height)
        return;
    if (maskFlag) {
        uint8_t *pixels;
        int32_t row;
        uintptr_t token = gfx_LockBitmap(bitmap, &pixels, &row, 1);
        if (!token)
            return;
        uint8_t *b = maskByte(pixels, row, x, y);
        uint8_t bit = static_cast<uint8_t>(0x80 >> (x & 7));
        // For a mask, value is a drawing mode and not a colour. The written pixel counts as a set
        // source bit, so copy and OR both set the bit and XOR flips it.
        switch (static_cast<int32_t>(value)) {
        case MASKVISIBLE:
        case MASKVANILLACOPY:
        case MASKOR: *b |= bit; break;
        case MASKINVISIBLE: *b &= static_cast<uint8_t>(~bit); break;
        case MASKXOR: *b ^= bit; break;
        default: break;  // MASKAND with a set source bit leaves the bit
        }
        gfx_UnlockBitmap(token);
        return;
    }
    const DisplayAdapter *a = gfx_GetDisplayAdapter();
    uint32_t adapterFlags = 0;
    // A real video bitmap goes to the adapter whatever blitFlags say, because direct access to it
    // is refused unless the adapter owns the bitmaps. Others go there only when the adapter takes
    // over single pixels.
    if (gfx_IsRealVideoBitmap(bitmap))
        adapterFlags = 2;
    else if (a && (a->blitFlags & ADAPTERBLIT_PIXEL))
        adapterFlags = 1;
    if (adapterFlags) {
        // Into the video bitmap's mask or alpha channel while that is what the display selected.
        DisplayRecord *d = disp_GetCurrentDisplay();
        if (d && !d->innerSelection && d->selection.pixels == bitmap && bitmap->video &&
            (d->selection.targetType == MASK || d->selection.targetType == ALPHACHANNEL))
            adapterFlags |= 4;
        // From 4 upwards the value is meant for a mask or alpha channel, so it is passed on
        // unconverted; below that it is a colour and is put into the adapter's form.
        uint32_t color = adapterFlags < 4 ? gfx_ColorForAdapter(value, 0) : value;
        if (a->WritePixel)
            a->WritePixel(bitmap->inner, x, y, color, adapterFlags, 0);
        return;
    }
    PixelAccess access{};
    if (!gfx_BeginPixelAccess(bitmap, 0, &access))
        return;
    int32_t bpp = access.bytesPerPixel;
    if (bpp >= 2 && bpp <= 4) {
        // The row length is in pixels, so the scaling comes last: x 5, y 2 and 100 pixels a row at
        // 4 bytes give (200 + 5) * 4 = 820.
        uint8_t *p = access.pixels + (static_cast<intptr_t>(y) * access.pixelsPerRow + x) * bpp;
        uint32_t packed = gfx_PackColor(value, access.format, 0);
        // The address was worked out with bpp, so the pixel is stored only if its format takes the
        // same number of bytes; otherwise the bitmap stays unchanged.
        if (gfx_PixelFormatBytes(access.format) == bpp)
            gfx_StorePixel(p, access.format, packed);
    }
    gfx_EndPixelAccess(&access);
}

// ---------------------------------------------------------------------------------------------
// Video bitmaps

uint32_t *gfx_BitmapToARGB(EngineBitmap *pixels, EngineBitmap *mask, EngineBitmap *alpha, int32_t width,
                           int32_t height)
{
    if (!pixels || width <= 0 || height <= 0 || int64_t(width) * height > UINT32_MAX / 4)
        return nullptr;
    auto *out = static_cast<uint32_t *>(os_Alloc(static_cast<uint32_t>(int64_t(width) * height * 4), 0));
    if (!out)
        return nullptr;
    PixelAccess access{};
    if (!gfx_BeginPixelAccess(pixels, PIXACCESS_READONLY, &access)) {
        os_Free(out);
        return nullptr;
    }
    // The result is always width x height, whatever the source's size. A source 10 pixels wide
    // asked for 16 gives colour 0 in columns 10 to 15.
    int32_t w = width < access.width ? width : access.width, h = height < access.height ? height : access.height;
    for (int32_t y = 0; y < height; y++)
        for (int32_t x = 0; x < width; x++)
            out[intptr_t(y) * width + x] = x < w && y < h ? gfx_ReadAccessPixel(&access, x, y) : 0;
    gfx_EndPixelAccess(&access);
    // A mask takes precedence over an alpha channel. With neither, everything is made opaque, so
    // the part outside the source becomes 0xFF000000.
    EngineBitmap *plane = mask ? mask : alpha;
    if (!plane) {
        for (int64_t i = 0; i < int64_t(width) * height; i++)
            out[i] |= 0xFF000000u;
        return out;
    }
    uint8_t *bits;
    int32_t row;
    uintptr_t token = gfx_LockBitmap(plane, &bits, &row, 0);
    if (!token) {
        os_Free(out);
        return nullptr;
    }
    int32_t pw = plane->width < width ? plane->width : width, ph = plane->height < height ? plane->height : height;
    for (int32_t y = 0; y < height; y++)
        for (int32_t x = 0; x < width; x++) {
            // Stays 0 outside the plane, so pixels that the mask or alpha channel does not cover
            // get no alpha.
            uint32_t a = 0;
            if (x < pw && y < ph) {
                const uint8_t *r = bits + static_cast<intptr_t>(y) * row;
                a = mask ? ((r[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0) : r[x];
            }
            out[intptr_t(y) * width + x] |= a << 24;
        }
    gfx_UnlockBitmap(token);
    return out;
}

void *gfx_AllocVideoBitmap(int32_t width, int32_t height, uint32_t flags, uint32_t *hasAlpha,
                           const VideoBitmapDesc *desc)
{
    if (hasAlpha)
        *hasAlpha = 0;
    const DisplayAdapter *a = gfx_GetDisplayAdapter();
    if (!a || !a->AllocVideoBitMap)
        return nullptr;
    // Display and source take one pair each, a transformation four and the terminator one: seven
    // at most.
    AdapterTag tags[8];
    int32_t n = 0;
    uint32_t *temporary = nullptr;
    // Declared out here because a tag carries its address, which has to stay valid until the
    // adapter's call below.
    double matrix[4];
    if (desc) {
        if (desc->display) {
            if (uintptr_t handle = desc->display->input.platformHandle)
                tags[n++] = {6, handle};
        }
        if (desc->source) {
            if (desc->raw) {
                tags[n++] = {1, reinterpret_cast<uintptr_t>(desc->source)};
            } else {
                auto *src = static_cast<EngineBitmap *>(desc->source);
                // An ordinary bitmap is first turned into ARGB words, with flag 1 added when a
                // mask or alpha channel gives them real alpha. A video bitmap is handed over as
                // its inner object instead, and flag 2 tells the adapter that tag 1 is not a pixel
                // buffer.
                if (!src->video) {
                    // The buffer the adapter reads is of the video bitmap's size, whatever the source's.
                    temporary = gfx_BitmapToARGB(src, desc->mask, desc->alpha, width, height);
                    if (!temporary)
                        return nullptr;
                    if (desc->mask || desc->alpha)
                        flags |= 1;
                    tags[n++] = {1, reinterpret_cast<uintptr_t>(temporary)};
                } else {
                    tags[n++] = {1, reinterpret_cast<uintptr_t>(src->inner)};
                    flags |= 2;
                }
            }
        }
        // A transformation with a matrix takes precedence over plain scaling. Both send width,
        // height and smoothing, and only the transformation adds the matrix.
        if (desc->transform && desc->matrix) {
            std::memcpy(matrix, desc->matrix, sizeof matrix);
            tags[n++] = {2, static_cast<uintptr_t>(desc->width)};
            tags[n++] = {3, static_cast<uintptr_t>(desc->height)};
            tags[n++] = {5, reinterpret_cast<uintptr_t>(matrix)};
            tags[n++] = {4, static_cast<uintptr_t>(desc->smoothing)};
        } else if (desc->scale) {
            tags[n++] = {2, static_cast<uintptr_t>(desc->width)};
            tags[n++] = {3, static_cast<uintptr_t>(desc->height)};
            tags[n++] = {4, static_cast<uintptr_t>(desc->smoothing)};
        }
    }
    tags[n] = {0, 0};
    void *vb = a->AllocVideoBitMap(width, height, flags, tags);
    // Reports the alpha that was requested, or added above for a converted source, once the bitmap
    // exists; the adapter is not asked.
    if (vb && (flags & 1) && hasAlpha)
        *hasAlpha = 1;
    // The converted pixels have to last through the adapter's call, so they are freed only now,
    // whether or not it succeeded.
    os_Free(temporary);
    return vb;
}

// Makes nothing and answers 0, whatever it is given, so the matching free below has nothing to do.
int32_t gfx_PlatformAllocVideoBitmap(PlatformPixmap *, int32_t, int32_t, uint32_t, void *)
{
    return 0;
}

void gfx_PlatformFreeVideoBitmap(PlatformPixmap *) {}

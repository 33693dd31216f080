// The brush slots of the plug-in graphics table. Plug-ins never see a brush node: they get
// copies, locks that they hand back, and brushes made from their own records.
#include "image/brush/brush_plugin.h"

#include <cstring>

#include "core/objects/obj.h"
#include "core/os/os.h"
#include "core/player/plr_startup.h"
#include "gfx/pixel/gfx_argb.h"
#include "gfx/gfx_bitmap.h"
#include "gfx/transform/gfx_scale.h"
#include "image/brush/brush.h"
#include "image/img.h"
#include "vm/err/err_codes.h"

namespace {

// "Error allocating image!", a code without a constant name.
constexpr int32_t kErrAllocImage = 1675;

// The value of a tag, or fallback when the list does not hold it.
uintptr_t tagValue(const PluginTag *tags, uintptr_t tag, uintptr_t fallback, bool *given = nullptr)
{
    // Cleared before the search, so that a caller can tell a missing tag from one whose value
    // happens to equal fallback.
    if (given)
        *given = false;
    // A null list counts as an empty one, and the first entry with the tag wins over later
    // duplicates.
    for (const PluginTag *t = tags; t && t->tag != PLUGTAG_END; ++t)
        if (t->tag == tag) {
            if (given)
                *given = true;
            return t->value;
        }
    return fallback;
}

// The tag's value is itself the address of an int32_t in the plug-in. A tag that is absent or
// holds 0 is skipped, so every answer is optional.
void answer(const PluginTag *tags, uintptr_t tag, int32_t value)
{
    if (auto *out = reinterpret_cast<int32_t *>(tagValue(tags, tag, 0)))
        *out = value;
}

// A lock handed to a plug-in: the pixel access of a true-colour brush and the lock of its mask,
// alpha channel or pen plane.
struct BrushLockHandle {
    // Filled only for a brush with a pixel bitmap; unlocking tests its token to learn whether
    // there is an access to end.
    PixelAccess access;
    // 0 when no plane was locked, which is how unlocking knows to leave it alone.
    uintptr_t planeToken;
};

}  // namespace

// Hands out the brush's own bitmaps and palette, not copies, so the pointers are good only while
// the brush keeps them. The outputs are written on success alone: after a 0 the caller must not
// read them.
int32_t brush_GetBrushForPlugin(VMState *vm, const ObjectId *id, EngineBitmap **pixelBitmap, EngineBitmap **mask,
                                EngineBitmap **alpha, EngineBitmap **penPlane, uint32_t **palette, int32_t *width,
                                int32_t *height, int32_t *depth, int32_t *transparentColour)
{
    BrushNode *b;
    // The error code of the lookup is dropped, since the plug-in side learns only 1 or 0.
    if (brush_FindBrush(vm, id, &b, 0) || b->imageType == IMAGETYPE_VECTOR)
        return 0;
    if (pixelBitmap)
        *pixelBitmap = b->bitmaps.pixels;
    if (mask)
        *mask = b->bitmaps.mask;
    if (alpha)
        *alpha = b->bitmaps.alpha;
    if (penPlane)
        *penPlane = b->bitmaps.pens;
    if (palette)
        *palette = b->bitmaps.palette;
    if (width)
        *width = b->width;
    if (height)
        *height = b->height;
    if (depth)
        *depth = b->depth;
    if (transparentColour)
        *transparentColour = b->transparentColor;
    return 1;
}

// Flattens pixels or pens with their transparency into one ARGB buffer, scales that on request and
// reports the final size through the tags. The answers are written only on success, and the buffer
// then belongs to the caller.
uint32_t *brush_GetBrushPixelsCopy(VMState *vm, const ObjectId *id, const PluginTag *tags)
{
    // Bit 0 asks for the system scale; bit 1 is passed on to the scaler and has no effect without
    // bit 0.
    const uintptr_t scaleFlags = tagValue(tags, PLUGBRUSH_READ_SCALE, 0);
    EngineBitmap *pixels, *mask, *alpha, *pens;
    uint32_t *palette;
    int32_t width, height, depth, transparent;
    if (!brush_GetBrushForPlugin(vm, id, &pixels, &mask, &alpha, &pens, &palette, &width, &height, &depth,
                                 &transparent))
        return nullptr;
    // The transparent value is passed on only with a pen plane, where it is a pen. A true-colour
    // brush gets -1 here, which leaves its transparency to the mask and alpha bitmaps.
    uint32_t *argb = gfx_BitmapSetToARGB(pixels, 0, 0, width, height, mask, alpha, pens, palette,
                                         pens ? transparent : -1, -1, 0);
    if (!argb)
        return nullptr;
    if (scaleFlags & 1) {
        double factor = 1.0;
        os_GetSystemScale(&factor);
        // A factor of 1.5 turns 100 x 40 into 150 x 60. The sizes are compared as integers, so a
        // factor too close to 1 to change either side keeps the unscaled copy.
        const int32_t w = gfx_DoubleToInt32(width * factor), h = gfx_DoubleToInt32(height * factor);
        if (w != width || h != height) {
            // A side that shrinks to 0 never reaches the scaler; it gives null and fails the whole
            // request.
            void *scaled = w > 0 && h > 0 ? gfx_ScalePixelBuffer(argb, 0, 0, width, height, nullptr, 0, 0, w, h, width,
                                                                 w, PIXFMT_NATIVE, (scaleFlags & 2) != 0)
                                          : nullptr;
            // The scaled pixels are in a buffer of their own, so the unscaled one goes whether or
            // not scaling worked.
            os_Free(argb);
            if (!scaled)
                return nullptr;
            argb = static_cast<uint32_t *>(scaled);
            width = w;
            height = h;
        }
    }
    // By now width and height describe the returned buffer, which after scaling is no longer the
    // brush's own size.
    answer(tags, PLUGBRUSH_READ_WIDTH, width);
    answer(tags, PLUGBRUSH_READ_HEIGHT, height);
    answer(tags, PLUGBRUSH_READ_OPAQUE, !mask && !alpha);
    return argb;
}

// A brush with a pixel bitmap is locked through a pixel access plus its mask or alpha channel, any
// other through its pen plane. The locks are collected in a handle, and *lock is written only at
// the very end, so a failure leaves the caller's record untouched.
void *brush_LockBrushForPlugin(VMState *vm, const ObjectId *id, const PluginTag *tags, PluginBrushLock *lock)
{
    EngineBitmap *pixels, *mask, *alpha, *pens;
    uint32_t *palette;
    int32_t width, height, depth, transparent;
    if (!lock || !brush_GetBrushForPlugin(vm, id, &pixels, &mask, &alpha, &pens, &palette, &width, &height, &depth,
                                          &transparent))
        return nullptr;
    const bool readOnly = tagValue(tags, PLUGBRUSH_LOCK_READONLY, 0) != 0;
    const bool palettes = tagValue(tags, PLUGBRUSH_LOCK_PALETTE, 0) != 0;
    const bool reportDepth = tagValue(tags, PLUGBRUSH_LOCK_DEPTH, 0) != 0;
    // Without a pixel bitmap there are only pens to offer, and those go just to plug-ins that
    // asked for palette brushes by tag.
    if (!pixels && (!palettes || !pens))
        return nullptr;
    auto *h = static_cast<BrushLockHandle *>(os_Alloc(sizeof(BrushLockHandle), 1));
    if (!h)
        return nullptr;
    PluginBrushLock out{};
    if (pixels) {
        uint8_t *maskPixels, *alphaPixels;
        int32_t maskPerRow, alphaPerRow;
        if (!gfx_LockMaskOrAlpha(mask, alpha, &maskPixels, &maskPerRow, &alphaPixels, &alphaPerRow, !readOnly,
                                 &h->planeToken)) {
            os_Free(h);
            return nullptr;
        }
        if (!gfx_BeginPixelAccess(pixels, readOnly ? uint32_t(PIXACCESS_READONLY) : 0u, &h->access)) {
            // The plane was locked before the pixels, so it has to be undone here; a brush may
            // have neither mask nor alpha, hence the test.
            if (h->planeToken)
                gfx_UnlockBitmap(h->planeToken);
            os_Free(h);
            return nullptr;
        }
        out.pixels = h->access.pixels;
        out.pixelsPerRow = h->access.pixelsPerRow;
        out.format = h->access.format;
        out.bytesPerPixel = h->access.bytesPerPixel;
        // A mask takes precedence: if both planes exist, the alpha fields stay empty, so a plug-in
        // sees at most one of them.
        out.mask = mask ? maskPixels : nullptr;
        out.maskBytesPerRow = mask ? maskPerRow : 0;
        out.alpha = !mask && alpha ? alphaPixels : nullptr;
        out.alphaBytesPerRow = !mask && alpha ? alphaPerRow : 0;
    } else {
        // The handle's pixel access is not used on this path. Its token must stay 0, so that
        // unlocking releases the plane alone.
        uint8_t *penPixels;
        int32_t perRow;
        h->planeToken = gfx_LockBitmap(pens, &penPixels, &perRow, !readOnly);
        if (!h->planeToken) {
            os_Free(h);
            return nullptr;
        }
        // The pen plane is also the brush's pixels as far as a plug-in is concerned: one byte each.
        out.pixels = penPixels;
        out.pixelsPerRow = perRow;
        out.format = PIXFMT_PLANE8;
        out.bytesPerPixel = 1;
        out.pens = penPixels;
        out.pensBytesPerRow = perRow;
        out.palette = palette;
        out.transparentPen = transparent;
    }
    out.width = width;
    out.height = height;
    // Without the tag the field stays 0, which then says nothing about the brush's depth.
    if (reportDepth)
        out.depth = depth;
    *lock = out;
    return h;
}

// Releases in the reverse order of locking, pixels before plane, and then frees the handle, which
// may therefore be given back only once. Null is accepted.
void brush_UnlockBrushForPlugin(void *handle)
{
    auto *h = static_cast<BrushLockHandle *>(handle);
    if (!h)
        return;
    if (h->access.token)
        gfx_EndPixelAccess(&h->access);
    if (h->planeToken)
        gfx_UnlockBitmap(h->planeToken);
    os_Free(h);
}

// Builds the bitmaps in a local set, then the image of a vector brush, and finally hands both to a
// new node. Until brush_AllocNode succeeds all of it belongs to this function, so an error after
// an allocation has to go through fail.
int32_t brush_CreateBrushFromPlugin(VMState *vm, ObjectId *id, int32_t width, int32_t height,
                                    const PluginBrushDesc *desc, PluginBase *owner)
{
    if (!desc || width < 1 || height < 1)
        return ERR_BADDIMENSIONS;
    // Under a numeric id the present brush is freed before anything is built. An error there stops
    // the creation; a later one does not bring the old brush back.
    if (!id->handle)
        if (int32_t e = brush_FreeBrush(vm, id, 0))
            return e;
    const uintptr_t flags = desc->flags;
    const bool isPalette = flags & PLUGBRUSH_PALETTE;
    // Counted in pixels, not bytes; a value not above 0 means packed rows. For pens the two units
    // are the same.
    const int32_t perRow = desc->pixelsPerRow > 0 ? int32_t(desc->pixelsPerRow) : width;
    // An empty true-colour brush has nothing that could be transparent.
    const int32_t transparent = flags & PLUGBRUSH_TRANSPARENT && (isPalette || desc->pixels)
                                    ? int32_t(desc->transparent)
                                    : -1;
    // Holds for true colour without alpha; the palette branch replaces it with 1 to 8, the alpha
    // branch with 32.
    int32_t depth = 24;
    BitmapSet set{};
    ImageHandle *image = nullptr;
    // Captures by reference, so it releases whatever set and image hold at the moment of the call.
    auto fail = [&](int32_t e) {
        gfx_FreeBitmapSetSlots(&set);
        // The plug-in hears of the failure and keeps its image: only the wrapper goes.
        if (image)
            img_SetLoaderHandle(image, nullptr);
        img_Release(image);
        return e;
    };
    if (isPalette) {
        if (desc->depth < 1 || desc->depth > 8)
            return ERR_WRONGUSAGE;
        depth = int32_t(desc->depth);
        set.palette = static_cast<uint32_t *>(os_Alloc(256 * sizeof(uint32_t), 1));
        if (!set.palette)
            return ERR_MEM;
        // Copies 256 entries whatever the depth: the table for a 4-bit brush must have 256 words
        // too, not 16.
        if (desc->palette)
            std::memcpy(set.palette, desc->palette, 256 * sizeof(uint32_t));
        set.pens = gfx_AllocPenPlane(width, height, 1);
        if (!set.pens)
            return fail(ERR_ALLOCCHUNKY);
        if (desc->pixels) {
            uint8_t *pens;
            int32_t bytesPerRow;
            const uintptr_t token = gfx_LockBitmap(set.pens, &pens, &bytesPerRow, 1);
            if (!token)
                return fail(ERR_LOCKBMAP);
            const auto *src = static_cast<const uint8_t *>(desc->pixels);
            // Copied row by row because the two row lengths may differ; only width bytes are
            // touched in each. With perRow 128, source row 2 starts at byte 256. The intptr_t
            // casts do the product in pointer width.
            for (int32_t y = 0; y < height; ++y)
                std::memcpy(pens + intptr_t(y) * bytesPerRow, src + intptr_t(y) * perRow, size_t(width));
            gfx_UnlockBitmap(token);
        }
    } else if (!desc->pixels) {
        set.pixels = gfx_AllocPixelBitmap(width, height, 0, nullptr);
        if (!set.pixels)
            return ERR_BITMAP;
    } else {
        const uint32_t alphaFlag = flags & PLUGBRUSH_ALPHA ? 8 : 0;
        // The results go straight into the set, so fail also releases the parts that were made
        // before an error.
        if (int32_t e = gfx_CreateBitmapsFromARGB(static_cast<const uint32_t *>(desc->pixels), transparent, width,
                                                  height, perRow, 0, alphaFlag, nullptr, &set.pixels, &set.mask,
                                                  &set.alpha))
            return fail(e);
        if (alphaFlag)
            depth = 32;
    }
    // The flag adds to the bitmaps made above and does not replace them: a vector brush's node
    // receives both.
    if (flags & PLUGBRUSH_VECTOR) {
        image = img_CreateImage(IMGKIND_CALLBACKS, desc->image, desc->getImage, desc->freeImage, desc->transformImage,
                                nullptr, nullptr, width, height, nullptr, nullptr, owner);
        if (!image)
            return fail(kErrAllocImage);
    }
    BrushNode *node;
    // On success the node takes over bitmaps, palette and image, so nothing is released after this
    // point.
    if (int32_t e = brush_AllocNode(id, image ? IMAGETYPE_VECTOR : IMAGETYPE_RASTER, width, height, width, 0, image,
                                    set.pixels, transparent, set.mask, set.alpha, set.pens, depth, set.palette,
                                    nullptr, nullptr, 0, nullptr, &node))
        return fail(e);
    return 0;
}

// Pixel services for plug-ins: thin checks of what a plug-in hands in, then the same loops and
// engine calls the rest of the player uses.
#include "gfx/gfx_plugin.h"

#include <cstring>

#include "core/os/os.h"
#include "gfx/gfx_adapter.h"
#include "gfx/pixel/gfx_argb.h"
#include "gfx/pixel/gfx_blend.h"
#include "gfx/gfx_bitmap.h"
#include "gfx/pixel/gfx_convert.h"
#include "gfx/gfx_copy.h"
#include "gfx/pixel/gfx_mix.h"
#include "gfx/pixel/gfx_pixel.h"
#include "gfx/gfx_rect.h"
#include "image/img_quant.h"
#include "image/img_save.h"

namespace {

// Turns the loosely typed requests of plug-ins, tag lists and records of pointer-sized words, into
// checked 32-bit arguments and passes them to the engine's own pixel routines. Plug-ins reach the
// services through the slots filled at the end of the file. Bitmap services take inner bitmaps,
// which are wrapped in temporary handles where an engine call wants a handle, while the buffer
// services work on bare pointers with a row length. A token from the lock service has to come back
// through the unlock service. The only state kept between calls is this writer pointer, where null
// selects img_WriteImageFile.
GfxImageWriter g_imageWriter = nullptr;

// The value of a tag of a list ended by tag 0, or the default when the list lacks it.
uintptr_t tagOr(const PluginTag *tags, uintptr_t tag, uintptr_t fallback)
{
    // The first entry with the tag wins. An entry whose value is 0 still counts as present and
    // gives 0, not the fallback; a null list gives the fallback.
    for (; tags && tags->tag != PLUGTAG_END; tags++)
        if (tags->tag == tag)
            return tags->value;
    return fallback;
}

// The fallback makes a round trip through intptr_t so that its sign survives: -1 is widened to all
// ones and comes back as -1. A value handed in by the plug-in is cut to its low 32 bits without a
// range check, unlike the record words that go through word32.
int32_t tagInt(const PluginTag *tags, uintptr_t tag, int32_t fallback)
{
    return int32_t(intptr_t(tagOr(tags, tag, uintptr_t(intptr_t(fallback)))));
}

// Null when the tag is missing. The rectangle stays the plug-in's memory and is only read during
// the call.
const Rect *tagRect(const PluginTag *tags, uintptr_t tag)
{
    return reinterpret_cast<const Rect *>(tagOr(tags, tag, 0));
}

// A record's word as a 32-bit value, refused (false) when it does not fit.
bool word32(intptr_t w, int32_t *out)
{
    // The test has to come before the cast: on a 64-bit build 0x100000001 would otherwise be cut
    // to 1 and pass every later size check.
    if (w < INT32_MIN || w > INT32_MAX)
        return false;
    *out = int32_t(w);
    return true;
}

// A software plane or pixmap under a handle of the kind given, for the engine calls that take
// handles; both records begin with their kind, width and height.
EngineBitmap handleOf(void *inner, int32_t kind)
{
    // The handle only borrows inner, so it may live on the stack and must not be freed as a
    // bitmap. Fields not set here stay zero.
    EngineBitmap h{};
    h.kind = kind;
    h.inner = inner;
    // A null inner gives a size of 0 x 0, which lets callers build a handle before they know
    // whether the plane exists.
    h.width = int32_t(gfx_GetRawBitmapAttr(inner, 0, 0, 0));
    h.height = int32_t(gfx_GetRawBitmapAttr(inner, 1, 0, 0));
    return h;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Locking and attributes

uintptr_t gfx_PluginLockBitmap(void *bitmap, uintptr_t, BitmapLockInfo *info, const PluginTag *tags)
{
    if (!bitmap || !info)
        return 0;
    // Any non-zero tag value asks for read-only access; without the tag the lock is for writing
    // too.
    const uint32_t readOnly = tagOr(tags, PLUGTAG_LOCK_READONLY, 0) ? uint32_t(PIXACCESS_READONLY) : 0u;
    PixelAccess a{};
    if (!gfx_BeginPixelAccess(bitmap, PIXACCESS_INNER | readOnly, &a))
        return 0;
    // The record is filled only once the lock has succeeded, so after a result of 0 it still holds
    // what the caller had in it.
    info->pixels = a.pixels;
    info->pixelsPerRow = a.pixelsPerRow;
    info->format = a.format;
    info->bytesPerPixel = a.bytesPerPixel;
    info->width = a.width;
    info->height = a.height;
    return a.token;
}

void gfx_PluginUnlockBitmap(uintptr_t token)
{
    // Only the token is needed: an adapter's lock ends with it, a software one has nothing to end.
    PixelAccess a{};
    a.token = token;
    gfx_EndPixelAccess(&a);
}

intptr_t gfx_GetRawBitmapAttr(void *bitmap, int32_t attribute, uintptr_t, uintptr_t extra)
{
    if (!bitmap)
        return 0;
    // Who owns the bitmaps decides what the pointer is. An adapter's bitmap must not be read as a
    // RawBitmap, so an adapter without GetBitMapAttr yields 0, and the bounds test in
    // gfx_PluginReadARGB then refuses the bitmap.
    if (gfx_AdapterOwnsBitmaps()) {
        const DisplayAdapter *a = gfx_GetDisplayAdapter();
        return a->GetBitMapAttr ? a->GetBitMapAttr(bitmap, attribute, 0, extra) : 0;
    }
    // A RawBitmap and a PlatformPixmap both begin with kind, width and height.
    const auto *raw = static_cast<const RawBitmap *>(bitmap);
    return attribute == 0 ? raw->width : attribute == 1 ? raw->height : 0;
}

uint32_t *gfx_PluginReadARGB(void *bitmap, void *mask, void *alpha, const PluginTag *tags)
{
    if (!bitmap)
        return nullptr;
    const int32_t x = tagInt(tags, PLUGTAG_READ_X, 0), y = tagInt(tags, PLUGTAG_READ_Y, 0);
    const intptr_t bw = gfx_GetRawBitmapAttr(bitmap, 0, 0, 0), bh = gfx_GetRawBitmapAttr(bitmap, 1, 0, 0);
    int32_t width = tagInt(tags, PLUGTAG_READ_WIDTH, 0), height = tagInt(tags, PLUGTAG_READ_HEIGHT, 0);
    // A size of 0 means the full bitmap size, not the part remaining after x or y. With a bitmap
    // 100 wide, x 10 and no width tag, the range would end at 110 and the read is refused.
    if (width == 0)
        width = int32_t(bw);
    if (height == 0)
        height = int32_t(bh);
    const bool pens = tagOr(tags, PLUGTAG_READ_PENS, 0) != 0;
    const auto *palette = reinterpret_cast<const uint32_t *>(tagOr(tags, PLUGTAG_READ_PALETTE, 0));
    const int32_t transparentPen = tagInt(tags, PLUGTAG_READ_TRANSPEN, -1);
    // The rectangle has to lie inside the bitmap and each plane handed with it.
    auto holds = [&](void *plane) {
        // An absent plane passes. The sums are made in 64 bits, since a large x plus width could
        // overflow 32 bits and appear to fit.
        return !plane || (x >= 0 && y >= 0 && width > 0 && height > 0 &&
                          int64_t(x) + width <= gfx_GetRawBitmapAttr(plane, 0, 0, 0) &&
                          int64_t(y) + height <= gfx_GetRawBitmapAttr(plane, 1, 0, 0));
    };
    // A pen has no colour without a palette, so pen reads need one. The bitmap is tested first and
    // the optional planes must cover the same rectangle.
    if (!holds(bitmap) || !holds(mask) || !holds(alpha) || (pens && !palette))
        return nullptr;
    // All three handles are built regardless, but only those whose plane was given are passed on
    // below. They must outlive the call, hence the named locals.
    EngineBitmap maskHandle = handleOf(mask, BITMAP_MASK), alphaHandle = handleOf(alpha, BITMAP_ALPHA);
    EngineBitmap pensHandle = handleOf(bitmap, BITMAP_PENS);
    // The bitmap goes in either as the colour source or as the pen plane, never as both.
    // PIXACCESS_INNER tells the callee that the colour bitmap is an inner one and not an
    // EngineBitmap, despite the cast.
    return gfx_BitmapSetToARGB(pens ? nullptr : static_cast<EngineBitmap *>(bitmap), x, y, width, height,
                               mask ? &maskHandle : nullptr, alpha ? &alphaHandle : nullptr,
                               pens ? &pensHandle : nullptr, palette, transparentPen, -1, PIXACCESS_INNER);
}

// ---------------------------------------------------------------------------------------------
// Raw buffers

int32_t gfx_PluginBlitPixels(const void *source, void *destination, const PluginBlitRequest *request, uintptr_t,
                             const PluginTag *tags)
{
    if (!source || !destination || !request)
        return 0;
    int32_t sx, sy, dx, dy, width, height, format, sourcePerRow, destinationPerRow, maskRow, alphaRow;
    // The chain stops at the first word that does not fit and leaves the later variables unset, so
    // nothing may use them before this test has passed.
    if (!word32(request->sx, &sx) || !word32(request->sy, &sy) || !word32(request->dx, &dx) ||
        !word32(request->dy, &dy) || !word32(request->width, &width) || !word32(request->height, &height) ||
        !word32(request->format, &format) || !word32(request->sourcePerRow, &sourcePerRow) ||
        !word32(request->destinationPerRow, &destinationPerRow) || !word32(request->maskBytesPerRow, &maskRow) ||
        !word32(request->alphaBytesPerRow, &alphaRow))
        return 0;
    // The row lengths of mask and alpha matter only when that plane is given; the source and
    // destination rows count pixels, the mask row counts bytes.
    if (width < 1 || height < 1 || sourcePerRow < 1 || destinationPerRow < 1 || gfx_PixelFormatBytes(format) != 4 ||
        (request->mask && maskRow < 1) || (request->alpha && alphaRow < 1))
        return 0;
    if (const Rect *clip = tagRect(tags, PLUGTAG_BLIT_CLIP)) {
        // Cutting the destination's left or top edge moves the source origin by as much, so
        // that each remaining pixel still comes from the source pixel it faced.
        const int32_t x0 = dx, y0 = dy;
        // For example, dx 10 with width 20 against a wide clip starting at 15 becomes dx 15 with
        // width 15, and sx then grows by 5.
        gfx_ClipRectToBounds(clip->x, clip->y, clip->width, clip->height, &dx, &dy, &width, &height);
        // Nothing left to draw counts as carried out, so the plug-in does not mistake it for a
        // refusal.
        if (width < 1 || height < 1)
            return 1;
        sx += dx - x0;
        sy += dy - y0;
    }
    // This runs after the clip, so a negative destination is accepted when the clip cuts it away.
    // Mask rows are rounded up to whole bytes: sx 5 and width 10 need (15 + 7) / 8 = 2 bytes. Only
    // columns can be checked; the caller must provide buffers with enough rows.
    if (sx < 0 || sy < 0 || dx < 0 || dy < 0 || int64_t(sx) + width > sourcePerRow ||
        int64_t(dx) + width > destinationPerRow ||
        (request->mask && (int64_t(sx) + width + 7) / 8 > maskRow) ||
        (request->alpha && int64_t(sx) + width > alphaRow))
        return 0;
    const auto *s = static_cast<const uint32_t *>(source);
    auto *d = static_cast<uint32_t *>(destination);
    // The mask wins when both planes are given, and the alpha bytes are then ignored. The mask
    // pointer is already moved to row sy here, whereas the alpha plane is passed from its start.
    if (request->mask)
        gfx_CopyMaskedPixels(s, d, request->mask + intptr_t(sy) * maskRow, sx, sy, dx, dy, width, height, sourcePerRow,
                             maskRow, destinationPerRow, 0);
    else if (request->alpha)
        gfx_CompositeRawPixels(static_cast<const uint8_t *>(source), sx, sy, static_cast<uint8_t *>(destination), dx,
                               dy, width, height, sourcePerRow, destinationPerRow, request->alpha, alphaRow, nullptr,
                               0, format, 4, PLANEBLIT_BLEND, 0, 255);
    else
        gfx_CopyPixels32(s, d, sx, sy, dx, dy, width, height, sourcePerRow, destinationPerRow, 0, format, format);
    return 1;
}

int32_t gfx_PluginFillRect(void *pixels, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t color,
                           uint32_t flags, const PluginTag *tags)
{
    // Words of the native layout: plug-ins built against this player name it PIXFMT_ARGB32.
    const int32_t format = tagInt(tags, PLUGTAG_FILL_FORMAT, PIXFMT_NATIVE);
    // The default of 0 fails the test below, which is what makes the row length tag compulsory.
    const int32_t perRow = tagInt(tags, PLUGTAG_FILL_PERROW, 0);
    if (!pixels || width < 1 || height < 1 || perRow < 1)
        return 0;
    if (const Rect *clip = tagRect(tags, PLUGTAG_FILL_CLIP)) {
        gfx_ClipRectToBounds(clip->x, clip->y, clip->width, clip->height, &x, &y, &width, &height);
        if (width < 1 || height < 1)
            return 1;
    }
    // Tested after the clip, so a rectangle that starts left of or above the buffer is accepted if
    // the clip trims it. The height has no bound here: the buffer must reach down to row y +
    // height - 1.
    if (x < 0 || y < 0 || int64_t(x) + width > perRow)
        return 0;
    // With flag bit 0, colour 0x80FF0000 paints 0xFF0000 at opacity 128; without it the top byte
    // is ignored and the fill is opaque.
    const int32_t opacity = (flags & 1) ? int32_t(color >> 24) : 255;
    gfx_FillRectRaw(static_cast<uint8_t *>(pixels), x, y, width, height, color & 0xFFFFFF, opacity, perRow, format);
    return 1;
}

int32_t gfx_PluginWritePixel(void *pixels, int32_t x, int32_t y, uint32_t color, uint32_t flags,
                             const PluginTag *tags)
{
    // Plotting shares the tags of the fill, so the row length tag is needed here as well, and a
    // pixel outside the clip still gives 1.
    return gfx_PluginFillRect(pixels, x, y, 1, 1, color, flags, tags);
}

// ---------------------------------------------------------------------------------------------
// Pens and files

int32_t gfx_PluginRemapToPens(const uint32_t *argb, uint8_t *pens, PluginPenRequest *request, uint32_t flags,
                              const PluginTag *tags)
{
    if (!argb || !pens || !request)
        return 0;
    int32_t width, height, bits, reservePen, paletteTransPen, threshold;
    if (!word32(request->width, &width) || !word32(request->height, &height) ||
        !word32(request->colorBits, &bits) || !word32(request->reservePen, &reservePen) ||
        !word32(request->paletteTransparentPen, &paletteTransPen) || !word32(request->alphaThreshold, &threshold))
        return 0;
    // The limit of 8 bits keeps 1 << bits within 256, the number of values a pen byte can hold.
    // Flag bit 1 writes to the request's palette, so it needs one.
    if (width < 1 || height < 1 || bits < 0 || bits > 8 || ((flags & 2) && !request->palette))
        return 0;
    // Up to depth 8 the request's palette is the one to map to; above it colours are chosen.
    const uint32_t *fixed = request->depth <= 8 ? request->palette : nullptr;
    // The raised depth is written back into the plug-in's record, which tells it the depth of the
    // pens it receives.
    if (request->depth < 8)
        request->depth = 8;
    EngineBitmap *plane = nullptr;
    uint32_t *palette = nullptr;
    // The const_cast only satisfies the parameter type. The plane and palette received through the
    // last pointers belong to this function and are freed at its end.
    int32_t rc = img_QuantizeImage(nullptr, nullptr, nullptr, -1, const_cast<uint32_t *>(argb), 32, width, height,
                                   1 << bits, (flags & 1) ? 1 : 0, tagInt(tags, PLUGTAG_REMAP_TRANSCOLOR, -1), fixed,
                                   paletteTransPen, nullptr, nullptr, 0, reservePen, &plane, &palette, nullptr,
                                   threshold);
    bool done = false;
    uint8_t *p;
    int32_t row;
    if (rc == 0) {
        // Success depends on this lock too: without it no pens reach the caller and the result is
        // 0.
        if (uintptr_t token = gfx_LockBitmap(plane, &p, &row, 0)) {
            // Packed rows of width bytes, as the caller's buffer has them.
            for (int32_t r = 0; r < height; r++)
                std::memcpy(pens + intptr_t(r) * width, p + intptr_t(r) * row, size_t(width));
            gfx_UnlockBitmap(token);
            // All 256 entries are copied whatever colorBits says, so the request's palette must
            // have room for 256 words even when only 16 colours were asked for.
            if ((flags & 2) && palette)
                std::memcpy(request->palette, palette, 256 * sizeof(uint32_t));
            done = true;
        }
    }
    // Both are released outside the success branch, so that a failed quantisation or lock does not
    // leak what was already handed out.
    if (plane)
        gfx_FreePenPlane(plane);
    if (palette)
        os_Free(palette);
    return done ? 1 : 0;
}

int32_t gfx_PluginSaveImage(const char *destination, const void *pixels, int32_t width, int32_t height,
                            int32_t format, uintptr_t, const PluginTag *tags)
{
    if (!destination || !pixels || width < 1 || height < 1)
        return 0;
    const int32_t quality = tagInt(tags, PLUGTAG_SAVE_QUALITY, 90), depth = tagInt(tags, PLUGTAG_SAVE_DEPTH, 32);
    const auto *palette = reinterpret_cast<const uint32_t *>(tagOr(tags, PLUGTAG_SAVE_PALETTE, 0));
    const int32_t transparent = tagInt(tags, PLUGTAG_SAVE_TRANSCOLOR, -1);
    const auto *adapter = reinterpret_cast<const char *>(tagOr(tags, PLUGTAG_SAVE_ADAPTER, 0));
    const auto *userTags = reinterpret_cast<const UserTag *>(tagOr(tags, PLUGTAG_SAVE_USERTAGS, 0));
    // The palette tag alone decides whether the pixels are read as pen bytes or ARGB words, and
    // the format must support that kind. Checking first avoids building a plane for nothing.
    if (palette ? !img_FormatSupportsPalette(format) : !img_FormatSupportsTrueColor(format))
        return 0;
    EngineBitmap *plane = nullptr;
    if (palette) {
        // The writer takes pens as an EngineBitmap, so the packed bytes are copied into a
        // temporary plane, row by row because the plane's rows may be longer than width.
        if (!(plane = gfx_AllocPenPlane(width, height, 0)))
            return 0;
        uint8_t *p;
        int32_t row;
        uintptr_t token = gfx_LockBitmap(plane, &p, &row, 1);
        if (!token) {
            gfx_FreePenPlane(plane);
            return 0;
        }
        const auto *src = static_cast<const uint8_t *>(pixels);
        for (int32_t r = 0; r < height; r++)
            std::memcpy(p + intptr_t(r) * row, src + intptr_t(r) * width, size_t(width));
        gfx_UnlockBitmap(token);
    }
    GfxImageWriter write = g_imageWriter ? g_imageWriter : img_WriteImageFile;
    // Exactly one source is passed: the ARGB words with a null plane, or the plane with null
    // words. A depth of 24 saves the same words but clears the alpha argument.
    int32_t rc = write(format, palette ? nullptr : static_cast<const uint32_t *>(pixels), width, height, destination,
                       adapter, userTags, transparent, plane, palette, depth, depth == 32 ? 1u : 0u, quality);
    if (plane)
        gfx_FreePenPlane(plane);
    // The writer reports success as 0, the plug-in interface as 1.
    return rc == 0 ? 1 : 0;
}

// ---------------------------------------------------------------------------------------------
// The table

void gfx_FillPluginGfxSlots(PluginGfxTable *table)
{
    if (!table)
        return;
    // The slots share one generic function pointer type, so the compiler cannot check a signature
    // here. Changing a service's parameters breaks plug-ins that call through the slot with the
    // old ones.
    table->slots[PLUGGFX_LOCKBITMAP] = reinterpret_cast<PluginSlot>(&gfx_PluginLockBitmap);
    table->slots[PLUGGFX_UNLOCKBITMAP] = reinterpret_cast<PluginSlot>(&gfx_PluginUnlockBitmap);
    table->slots[PLUGGFX_BLITPIXELS] = reinterpret_cast<PluginSlot>(&gfx_PluginBlitPixels);
    table->slots[PLUGGFX_FILLRECT] = reinterpret_cast<PluginSlot>(&gfx_PluginFillRect);
    table->slots[PLUGGFX_WRITEPIXEL] = reinterpret_cast<PluginSlot>(&gfx_PluginWritePixel);
    table->slots[PLUGGFX_READARGB] = reinterpret_cast<PluginSlot>(&gfx_PluginReadARGB);
    table->slots[PLUGGFX_GETRAWBITMAPATTR] = reinterpret_cast<PluginSlot>(&gfx_GetRawBitmapAttr);
    table->slots[PLUGGFX_SAVEIMAGE] = reinterpret_cast<PluginSlot>(&gfx_PluginSaveImage);
    table->slots[PLUGGFX_REMAPTOPENS] = reinterpret_cast<PluginSlot>(&gfx_PluginRemapToPens);
}

void gfx_SetPluginImageWriter(GfxImageWriter writer)
{
    // Takes effect with the next save, as gfx_PluginSaveImage reads the pointer on every call.
    g_imageWriter = writer;
}

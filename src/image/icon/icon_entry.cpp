// Icon entries made from brushes and picture files, checked against the entries an icon already
// has, and the image lists that plug-ins take from an icon.
#include <cstring>
#include <memory>

#include "core/os/os.h"
#include "core/player/plr_startup.h"
#include "gfx/gfx_bitmap.h"
#include "gfx/pixel/gfx_argb.h"
#include "image/brush/brush.h"
#include "image/icon.h"
#include "image/icon/icon_internal.h"
#include "image/img.h"
#include "vm/aux/aux.h"
#include "vm/aux/aux_args_conv.h"
#include "vm/err/err.h"
#include "vm/err/err_codes.h"
#include "vm/vm.h"

namespace {

// The two values of the "type" field that icon_AddEntryFromTable accepts; another value ends in
// ERR_WRONGUSAGE.
constexpr int32_t kTypeBrush = OBJ_BRUSH;
constexpr int32_t kTypeFile = OBJ_FILE;

// Lets every early return in icon_AddEntryFromTable free the entry along with whatever slots were
// already filled.
struct EntryFree {
    void operator()(IconEntry *e) const { icon_FreeEntry(e); }
};
using EntryPtr = std::unique_ptr<IconEntry, EntryFree>;

// The strings come from the os_ allocator, so the default delete would be the wrong way to free
// them.
struct TextFree {
    void operator()(char *p) const { os_Free(p); }
};
using Text = std::unique_ptr<char, TextFree>;

// Room for one 32-bit word a pixel. The size is worked out in 64 bits, and null comes back for an
// empty image or one beyond 32 bits: 32768 x 32768 needs 4294967296 bytes, one more than allowed.
// Callers report that as lack of memory.
uint32_t *allocWords(int32_t width, int32_t height)
{
    const uint64_t bytes = uint64_t(uint32_t(width)) * uint32_t(height) * 4;
    return bytes && bytes <= 0xFFFFFFFFu ? static_cast<uint32_t *>(os_Alloc(uint32_t(bytes), 0)) : nullptr;
}

// As allocWords but with one byte a pixel, so it admits four times as many pixels.
uint8_t *allocPens(int32_t width, int32_t height)
{
    const uint64_t bytes = uint64_t(uint32_t(width)) * uint32_t(height);
    return bytes && bytes <= 0xFFFFFFFFu ? static_cast<uint8_t *>(os_Alloc(uint32_t(bytes), 0)) : nullptr;
}

// The result has 256 entries even when there is no source palette, so callers can treat null
// purely as lack of memory.
uint32_t *copyPalette(const uint32_t *palette)
{
    auto *copy = static_cast<uint32_t *>(os_Alloc(256 * sizeof(uint32_t), 1));
    if (copy && palette)
        std::memcpy(copy, palette, 256 * sizeof(uint32_t));
    return copy;
}

// ---- slots from brushes ----

bool isPenBrush(const BrushNode *b)
{
    // Pens are taken when the brush has a pen bitmap, or when it has neither bitmap yet and its
    // depth is 1 to 8. A brush without bitmaps at depth 8 counts as pens, one at depth 32 as ARGB.
    return b->imageType != IMAGETYPE_VECTOR && (b->bitmaps.pens || (!b->bitmaps.pixels && b->depth >= 1 && b->depth <= 8));
}

uint32_t brushSlotDepth(const BrushNode *b)
{
    // Must agree with the depth slotFromBrush stores, because checkNewEntry compares this value
    // with existing slots before anything is copied.
    return isPenBrush(b) ? uint32_t(b->depth) : 32;
}

// Pixels not made into bitmaps yet (preloading): the brush's part of its pending picture.
const uint8_t *pendingRow(const BrushNode *b, int32_t y, uint32_t bytesPerPixel)
{
    // The pixels come from the image handle if there is one, else from the raw pending buffer;
    // null means there are none.
    const auto *base = static_cast<const uint8_t *>(b->image ? img_GetPixels(b->image) : b->pendingPixels);
    if (!base)
        return nullptr;
    const int32_t perRow = b->pixelsPerRow > 0 ? b->pixelsPerRow : b->width;
    // The crop offset places the brush inside a larger picture. With cropX 16, cropY 8, 64 pixels
    // per row, y 2 and 4 bytes a pixel, the row starts at (10 * 64 + 16) * 4 = 2624.
    return base + (intptr_t(b->cropY + y) * perRow + b->cropX) * bytesPerPixel;
}

// Gives the slot its own hold on the brush's image: a reference for a vector, a pen copy with
// palette, or ARGB words. The slot is reset first, so after an error it holds no data.
int32_t slotFromBrush(BrushNode *b, uint32_t preloading, IconSlot *slot)
{
    *slot = IconSlot{nullptr, 32, nullptr, -1};
    if (b->imageType == IMAGETYPE_VECTOR) {
        // The handle is shared with the brush, so the slot needs a reference of its own.
        img_AddRef(b->image);
        slot->data = b->image;
        return 0;
    }
    // While declared objects are preloaded a brush may still wait for its bitmaps.
    const bool pending = preloading && !b->bitmaps.pixels && !b->bitmaps.pens;
    const int32_t w = b->width, h = b->height;
    if (isPenBrush(b)) {
        uint8_t *pens = allocPens(w, h);
        uint32_t *palette = copyPalette(b->bitmaps.palette);
        // Both allocations are tried before the test, and whichever succeeded is freed.
        if (!pens || !palette) {
            os_Free(pens);
            os_Free(palette);
            return ERR_MEM;
        }
        if (pending) {
            for (int32_t y = 0; y < h; ++y) {
                const uint8_t *row = pendingRow(b, y, 1);
                if (row)
                    std::memcpy(pens + intptr_t(y) * w, row, size_t(w));
            }
        } else {
            uint8_t *plane;
            int32_t perRow;
            // A brush judged to be pens by its depth alone has no bitmap to lock; it gets token 0
            // and the same error as a failed lock.
            const uintptr_t token = b->bitmaps.pens ? gfx_LockBitmap(b->bitmaps.pens, &plane, &perRow, 0) : 0;
            if (!token) {
                os_Free(pens);
                os_Free(palette);
                return ERR_LOCKBMAP;
            }
            // The locked plane may have wider rows than the brush, so rows are copied one at a
            // time into the packed buffer.
            for (int32_t y = 0; y < h; ++y)
                std::memcpy(pens + intptr_t(y) * w, plane + intptr_t(y) * perRow, size_t(w));
            gfx_UnlockBitmap(token);
        }
        *slot = IconSlot{pens, uint32_t(b->depth), palette, b->transparentColor};
        return 0;
    }
    uint32_t *argb;
    if (pending) {
        argb = allocWords(w, h);
        if (!argb)
            return ERR_MEM;
        // A picture loaded without alpha carries no alpha bytes worth keeping.
        const uint32_t forced = b->bitmaps.alpha ? 0 : 0xFF000000u;
        // Where no pending row exists the pixel is just the forced value: opaque black without
        // alpha, 0 with it.
        for (int32_t y = 0; y < h; ++y) {
            const auto *row = reinterpret_cast<const uint32_t *>(pendingRow(b, y, 4));
            for (int32_t x = 0; x < w; ++x)
                argb[intptr_t(y) * w + x] = row ? row[x] | forced : forced;
        }
    } else {
        // Mask and alpha are merged into the words here, so the slot keeps its initial depth of
        // 32, null palette and transparent colour -1.
        argb = gfx_BitmapSetToARGB(b->bitmaps.pixels, 0, 0, w, h, b->bitmaps.mask, b->bitmaps.alpha, nullptr, nullptr,
                                   -1, -1, 0);
        if (!argb)
            return ERR_MEM;
    }
    slot->data = argb;
    return 0;
}

// ---- slots from picture files ----

struct FilePicture {
    ImageHandle *image = nullptr;
    int32_t width = 0, height = 0, perRow = 0, isVector = 0;
    uint32_t depth = 32, hasAlpha = 0;
    int32_t transparent = -1;
    uint32_t *palette = nullptr;
    // Frees what no slot has taken over, so the early returns in entryFromFiles need no cleanup of
    // their own.
    ~FilePicture()
    {
        img_Release(image);
        os_Free(palette);
    }
};

// Loads a picture into p, which then owns the image and, if one was asked for, the palette.
int32_t loadPicture(const char *name, const char *loaders, const char *adapter, bool loadPalette, FilePicture *p)
{
    ImageLoadOptions o{};
    o.loaders = loaders;
    o.adapter = adapter;
    if (loadPalette)
        o.flags = IMGLOAD_TRANSPARENCY | IMGLOAD_PALETTE | IMGLOAD_DECODERPENS | IMGLOAD_TRANSPARENCYOPTIONAL;
    if (int32_t e = img_LoadImage(name, &o, &p->image, &p->width, &p->height, &p->perRow, &p->isVector))
        return e;
    p->hasAlpha = o.hasAlpha;
    // A palette is kept only for a raster picture loaded with loadPalette. Otherwise it is freed,
    // and depth and transparent colour keep their defaults of 32 and -1.
    if (loadPalette && !p->isVector) {
        p->palette = o.palette;
        p->depth = o.depth;
        p->transparent = o.transparentColour;
    } else {
        os_Free(o.palette);
    }
    return 0;
}

// The slot takes the picture: a vector one's handle, else a packed copy of its pixels.
int32_t slotFromPicture(FilePicture *p, bool pens, IconSlot *slot)
{
    *slot = IconSlot{nullptr, 32, nullptr, -1};
    if (p->isVector) {
        slot->data = p->image;
        // Ownership of the handle moves to the slot; without this line the destructor would
        // release an image the entry still uses.
        p->image = nullptr;
        return 0;
    }
    const int32_t w = p->width, h = p->height;
    // Counted in pixels, which makes it a byte step for pens and a word step for ARGB below.
    const int32_t perRow = p->perRow > 0 ? p->perRow : w;
    const auto *src = static_cast<const uint8_t *>(img_GetPixels(p->image));
    if (pens) {
        uint8_t *out = allocPens(w, h);
        // The palette is copied, not moved, so the picture's own one is still freed by its
        // destructor.
        uint32_t *palette = copyPalette(p->palette);
        if (!out || !palette) {
            os_Free(out);
            os_Free(palette);
            return ERR_MEM;
        }
        for (int32_t y = 0; src && y < h; ++y)
            std::memcpy(out + intptr_t(y) * w, src + intptr_t(y) * perRow, size_t(w));
        *slot = IconSlot{out, p->depth, palette, p->transparent};
        return 0;
    }
    uint32_t *out = allocWords(w, h);
    if (!out)
        return ERR_MEM;
    // Or-ed into each word: a picture without alpha becomes opaque, one with alpha is left as it
    // is.
    const uint32_t forced = p->hasAlpha ? 0 : 0xFF000000u;
    const auto *words = reinterpret_cast<const uint32_t *>(src);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            out[intptr_t(y) * w + x] = (words ? words[intptr_t(y) * perRow + x] : 0) | forced;
    slot->data = out;
    return 0;
}

// ---- the checks against the list ----

bool hasVectorEntry(const IconEntry *list)
{
    for (; list; list = list->next)
        if (list->kind == ICONENTRY_VECTOR)
            return true;
    return false;
}

bool hasStandard(const IconEntry *list)
{
    for (; list; list = list->next)
        if (list->standard)
            return true;
    return false;
}

// A vector image must be alone; a raster one may not repeat a size and depth nor join a vector.
int32_t checkNewEntry(const IconEntry *list, bool vector, int32_t width, int32_t height, uint32_t depth)
{
    // Any existing entry rules out a vector image, whatever its kind.
    if (vector)
        return list ? ERR_ICONVECTOR : 0;
    // Size and depth must both match to clash: a 32 x 32 image of 8 bits may stand beside one of
    // 32 bits, but a second 32 x 32 of 32 bits gives ERR_ICONSIZE. This test runs first, so it
    // also answers for a vector entry of the same size and depth.
    for (const IconEntry *e = list; e; e = e->next)
        if (e->width == width && e->height == height && e->normal.depth == depth)
            return ERR_ICONSIZE;
    return hasVectorEntry(list) ? ERR_ICONVECTOR : 0;
}

// Sets the field's name as the message argument, for the brush and file variants alike.
int32_t missingImage()
{
    err_SetStringArg("Image");
    return ERR_MISSINGFIELD;
}

// Makes the entry's slots from brush ids. The checks all come before the first copy, and after an
// error the caller frees e with anything already in it.
int32_t entryFromBrushes(VMState *L, int32_t t, const IconEntry *list, uint32_t preloading, IconEntry *e)
{
    ObjectId imageId{};
    uint32_t found = 0;
    aux_GetObjectIdField(L, t, "image", &imageId, &found);
    if (!found)
        return missingImage();
    ObjectId selectedId{};
    uint32_t haveSelected = 0;
    aux_GetObjectIdField(L, t, "selimage", &selectedId, &haveSelected);
    BrushNode *b;
    if (int32_t err = brush_FindBrush(L, &imageId, &b, 0))
        return err;
    const bool vector = b->imageType == IMAGETYPE_VECTOR;
    if (int32_t err = checkNewEntry(list, vector, b->width, b->height, brushSlotDepth(b)))
        return err;
    BrushNode *sel = nullptr;
    if (haveSelected) {
        if (int32_t err = brush_FindBrush(L, &selectedId, &sel, 0))
            return err;
        // The selected image must have the same size and be a vector exactly when the normal one
        // is. Its depth may differ, since its slot records its own.
        if (sel->width != b->width || sel->height != b->height ||
            (sel->imageType == IMAGETYPE_VECTOR) != vector)
            return ERR_ICONPARMS;
    }
    e->kind = vector ? ICONENTRY_VECTOR : ICONENTRY_RASTER;
    e->width = b->width;
    e->height = b->height;
    // checkNewEntry lets a vector in only when the list is empty, so it can be made the standard
    // entry without displacing another.
    if (vector)
        e->standard = 1;
    if (int32_t err = slotFromBrush(b, preloading, &e->normal))
        return err;
    if (sel)
        return slotFromBrush(sel, preloading, &e->selected);
    return 0;
}

// Makes the entry's slots from picture files, with the same order of checks as entryFromBrushes; a
// file has to be loaded before its size and kind can be tested.
int32_t entryFromFiles(VMState *L, int32_t t, const IconEntry *list, IconEntry *e)
{
    char *raw = nullptr;
    uint32_t found = 0;
    aux_GetStringFieldAlloc(L, t, "image", &raw, nullptr, AUX_RESOLVE_FILE, &found);
    // The string is owned from here on, so the returns below cannot leak it.
    Text image(raw);
    if (!found)
        return missingImage();
    // A field that was found but gave no string means the allocation failed.
    if (!image)
        return ERR_MEM;
    // The first string now belongs to image. If raw kept pointing at it and "selimage" were
    // absent, both owners would free the same memory.
    raw = nullptr;
    found = 0;
    aux_GetStringFieldAlloc(L, t, "selimage", &raw, nullptr, AUX_RESOLVE_FILE, &found);
    Text selected(raw);
    if (found && !selected)
        return ERR_MEM;
    char loaders[256], adapter[256];
    // The defaults go in first; a "loader" or "adapter" field in the table then overwrites them.
    plr_GetDefaultLoader(loaders, ICON_LOADERKIND);
    plr_GetDefaultAdapter(adapter, PLR_ADAPTER_FILE);
    aux_GetStringField(L, t, "loader", loaders, sizeof loaders, nullptr);
    aux_GetStringField(L, t, "adapter", adapter, sizeof adapter, nullptr);
    int32_t loadPalette = 0;
    aux_GetIntegerField(L, t, "loadpalette", &loadPalette, nullptr);

    FilePicture normal;
    if (int32_t err = loadPicture(image.get(), loaders, adapter, loadPalette != 0, &normal))
        return err;
    const bool vector = normal.isVector != 0;
    // A vector picture has no pens, so loadpalette has no effect on it.
    const bool pens = loadPalette && !vector;
    if (int32_t err = checkNewEntry(list, vector, normal.width, normal.height, pens ? normal.depth : 32))
        return err;
    // Declared outside the branch because its pixels are needed again once the checks are done.
    FilePicture sel;
    if (selected) {
        if (int32_t err = loadPicture(selected.get(), loaders, adapter, loadPalette != 0, &sel))
            return err;
        if (sel.width != normal.width || sel.height != normal.height || (sel.isVector != 0) != vector)
            return ERR_ICONPARMS;
    }
    e->kind = vector ? ICONENTRY_VECTOR : ICONENTRY_RASTER;
    e->width = normal.width;
    e->height = normal.height;
    if (vector)
        e->standard = 1;
    if (int32_t err = slotFromPicture(&normal, pens, &e->normal))
        return err;
    if (selected)
        return slotFromPicture(&sel, pens, &e->selected);
    return 0;
}

}  // namespace

// Makes one entry from the table at t and inserts it. On any error the list stays unchanged, since
// insertion is the last step; preloading matters for brushes alone.
int32_t icon_AddEntryFromTable(VMState *L, int32_t t, IconEntry **list, uint32_t preloading, int32_t *position)
{
    // Turned into an absolute index so it keeps naming the table when the stack grows: with 5
    // values on it, -1 becomes 5.
    if (t < 0)
        t = vm_GetTop(L) + t + 1;
    int32_t type = kTypeBrush, standard = 0;
    aux_GetIntegerField(L, t, "type", &type, nullptr);
    aux_GetIntegerField(L, t, "standard", &standard, nullptr);
    // An icon has at most one standard entry, so a second one is refused before any image is
    // loaded.
    if (standard && hasStandard(*list))
        return ERR_ICONSTANDARD;
    EntryPtr e(static_cast<IconEntry *>(os_Alloc(sizeof(IconEntry), 1)));
    if (!e)
        return ERR_MEM;
    // Pen 0 is a real pen, so "no transparent colour" has to be -1 rather than the zero of a fresh
    // entry.
    e->normal.transparentColour = e->selected.transparentColour = -1;
    e->standard = standard ? 1 : 0;
    int32_t err;
    if (type == kTypeBrush)
        err = entryFromBrushes(L, t, *list, preloading, e.get());
    else if (type == kTypeFile)
        err = entryFromFiles(L, t, *list, e.get());
    else
        err = ERR_WRONGUSAGE;
    if (err)
        return err;
    // The list takes ownership through release; the returned value is the place icon_InsertEntry
    // gave the entry.
    const int32_t at = icon_InsertEntry(list, e.release());
    if (position)
        *position = at;
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Image lists for plug-ins

namespace {

// Stops at the first pixel whose alpha byte is below 255.
bool allOpaque(const uint32_t *argb, uint64_t count)
{
    for (uint64_t i = 0; i < count; ++i)
        if ((argb[i] >> 24) != 0xFF)
            return false;
    return true;
}

// A node with a copy of the slot's image; NULL when memory or a rendering fails.
IconImageNode *imageNode(VMState *vm, const IconEntry *e, const IconSlot *s, uint32_t selected)
{
    auto *node = static_cast<IconImageNode *>(os_Alloc(sizeof(IconImageNode), 1));
    if (!node)
        return nullptr;
    IconImage &im = node->image;
    im.width = e->width;
    im.height = e->height;
    im.depth = s->depth;
    im.transparentColour = s->transparentColour;
    // The palette in extra is this node's own copy, which the flag records. The flags are set
    // before any step that can fail, so cleanup sees them.
    im.flags = ICONIMG_OWNSEXTRA | (e->standard ? ICONIMG_STANDARD : 0u) | (selected ? ICONIMG_SELECTED : 0u);
    const uint64_t count = uint64_t(uint32_t(e->width)) * uint32_t(e->height);
    if (e->kind == ICONENTRY_VECTOR) {
        // A vector is drawn at the entry's size, so the result is always 32-bit words without a
        // transparent colour.
        im.pixels = icon_RenderVector(vm, static_cast<ImageHandle *>(s->data), e->width, e->height);
        im.depth = 32;
        im.transparentColour = -1;
    } else if (s->depth <= 8) {
        uint8_t *pens = allocPens(e->width, e->height);
        im.extra = copyPalette(s->palette);
        if (pens)
            std::memcpy(pens, s->data, size_t(count));
        im.pixels = pens;
        // For pens the absence of a transparent pen is enough to call the image opaque; ARGB
        // images need the pixel scan below.
        if (s->transparentColour == -1)
            im.flags |= ICONIMG_OPAQUE;
        // Without its palette a pen image is useless, so the pixels are dropped and the common
        // test below handles the failure.
        if (!im.extra) {
            os_Free(pens);
            im.pixels = nullptr;
        }
    } else {
        uint32_t *words = allocWords(e->width, e->height);
        if (words)
            std::memcpy(words, s->data, size_t(count) * 4);
        im.pixels = words;
    }
    if (!im.pixels) {
        // The node is not linked to another, so it is freed as a list of one.
        icon_FreeImageList(node);
        return nullptr;
    }
    if (im.depth > 8 && allOpaque(static_cast<const uint32_t *>(im.pixels), count))
        im.flags |= ICONIMG_OPAQUE;
    return node;
}

}  // namespace

// Lists a copy of each entry's normal image followed directly by its selected one, the order
// icon_EntriesFromPluginImages expects when reading. Null means either failure or nothing to list,
// so a caller must look at the icon's entries to tell them apart.
IconImageNode *icon_EntriesToImageList(IconNode *icon, uint32_t includePens)
{
    IconImageNode *list = nullptr, **tail = &list;
    for (const IconEntry *e = icon->entries; e; e = e->next) {
        for (uint32_t which = 0; which < 2; ++which) {
            const IconSlot *s = which ? &e->selected : &e->normal;
            // Leaving the inner loop here means an entry without a normal image contributes no
            // selected image either.
            if (!s->data)
                break;
            // When pens are not wanted, a pen normal image also drops the selected one, which
            // would otherwise follow the wrong image.
            if (e->kind == ICONENTRY_RASTER && s->depth <= 8 && !includePens)
                break;
            IconImageNode *node = imageNode(nullptr, e, s, which);
            if (!node) {
                icon_FreeImageList(list);
                return nullptr;
            }
            *tail = node;
            tail = &node->next;
        }
    }
    return list;
}

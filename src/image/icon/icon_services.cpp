// Icon images handed to plug-ins and to the tray: an icon's images at a scale, its whole image
// list, the application icon with the platform's defaults, and SetTrayIcon through the display
// adapter.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/os/os.h"
#include "core/player/plr_startup.h"
#include "display/disp.h"
#include "display/disp_adapter.h"
#include "gfx/gfx_adapter.h"
#include "gfx/gfx_bitmap.h"
#include "gfx/pixel/gfx_argb.h"
#include "gfx/transform/gfx_scale.h"
#include "image/brush/brush.h"
#include "image/icon.h"
#include "image/icon/icon_internal.h"
#include "image/os_icon.h"
#include "plugins/plug_api.h"
#include "vm/aux/aux.h"
#include "vm/aux/aux_args_conv.h"
#include "vm/err/err_codes.h"
#include "vm/vm.h"

namespace {

constexpr int32_t kTypeBrush = 3, kTypeIcon = 59;
// Special numbers accepted in place of an object id as SetTrayIcon's first argument.
constexpr int32_t kDefaultIcon = -2, kRemoveTrayIcon = -1;
// Counted in bytes, not characters, so a UTF-8 letter of two bytes uses two of the 127.
constexpr size_t kMaxTooltip = 127;
// A width this far from the wanted one is never a choice.
constexpr int64_t kTooFar = 100000;

// Whether the last successful SetTrayIcon left an icon in the tray. Removal is refused while it is
// false, and icon_ResetTrayIcon clears it.
bool g_trayShown = false;

bool allOpaque(const uint32_t *argb, uint64_t count)
{
    for (uint64_t i = 0; i < count; ++i)
        if ((argb[i] >> 24) != 0xFF)
            return false;
    return true;
}

// Takes over pixels in every case: when the record cannot be allocated they are freed here, so
// callers must not touch them after a NULL result. Opacity is found by scanning all pixels.
IconImage *newImage(uint32_t *pixels, int32_t width, int32_t height, uint32_t flags)
{
    auto *image = static_cast<IconImage *>(os_Alloc(sizeof(IconImage), 1));
    if (!image) {
        os_Free(pixels);
        return nullptr;
    }
    // Counted in 64 bits: 65536 x 65536, the largest size icon_GetScaledIconImage lets through,
    // would wrap to 0 in 32 bits.
    const uint64_t count = uint64_t(uint32_t(width)) * uint32_t(height);
    *image = IconImage{pixels, width, height, flags | ICONIMG_OWNSEXTRA, nullptr, -1, 32};
    if (allOpaque(pixels, count))
        image->flags |= ICONIMG_OPAQUE;
    return image;
}

uint32_t *copyWords(const void *source, int32_t width, int32_t height)
{
    const size_t bytes = size_t(uint32_t(width)) * uint32_t(height) * 4;
    auto *copy = static_cast<uint32_t *>(os_Alloc(uint32_t(bytes), 0));
    if (copy)
        std::memcpy(copy, source, bytes);
    return copy;
}

// The image of the list whose width is nearest the wanted one (the first on ties), or NULL.
const IconImage *nearestImage(const IconImageNode *list, int32_t wanted)
{
    const IconImage *best = nullptr;
    int64_t bestDistance = kTooFar;
    for (const IconImageNode *n = list; n; n = n->next) {
        const int64_t d = std::llabs(int64_t(n->image.width) - wanted);
        // Strictly smaller, so the first of two equally near images stays: for a wanted 24, widths
        // 16 and 32 are both 8 away and the earlier one in the list wins.
        if (d < bestDistance) {
            best = &n->image;
            bestDistance = d;
        }
    }
    return best;
}

// What the adapter is given, together with whatever has to be freed afterwards. pixels only points
// into one of the three owned members, so it is valid only as long as this record lives.
struct TrayImage {
    const uint32_t *pixels = nullptr;
    int32_t width = 0, height = 0;
    uint32_t *ownedWords = nullptr;
    IconImage *ownedImage = nullptr;
    IconImageNode *ownedList = nullptr;
    ~TrayImage()
    {
        os_Free(ownedWords);
        icon_FreeIconImage(ownedImage);
        icon_FreeImageList(ownedList);
    }
};

// Fills t from the script's first argument and returns 0 or an error code. On success pixels is
// NULL only for a removal, which the caller passes on to the adapter as it is.
int32_t trayImage(VMState *L, int32_t type, TrayImage *t)
{
    double scale = 1;
    os_GetSystemScale(&scale);
    if (vm_Type(L, 1) == VT_NUMBER && vm_ToNumber(L, 1) == kDefaultIcon) {
        if (!(t->ownedList = icon_CollectApplicationIcons()))
            return ERR_MEM;
        // The wanted width is 16 pixels times the system scale: 24 at 1.5. The nearest image is
        // taken in its own size, not rescaled.
        const IconImage *image = nearestImage(t->ownedList, int32_t(16 * scale));
        if (!image)
            return ERR_WRONGUSAGE;
        t->pixels = static_cast<const uint32_t *>(image->pixels);
        t->width = image->width;
        t->height = image->height;
        return 0;
    }
    // Nothing is filled in, so pixels stays NULL. Removing an icon that is not shown is an error.
    if (vm_Type(L, 1) == VT_NUMBER && vm_ToNumber(L, 1) == kRemoveTrayIcon)
        return g_trayShown ? 0 : ERR_WRONGUSAGE;
    ObjectId id;
    aux_CheckObjectId(&id, L, 1);
    if (type == kTypeBrush) {
        BrushNode *b;
        if (int32_t e = brush_FindBrush(L, &id, &b, 0))
            return e;
        const BitmapSet &s = b->bitmaps;
        // The transparent pen is passed only for a brush that has pens; otherwise -1 stands for
        // none.
        t->ownedWords = gfx_BitmapSetToARGB(s.pixels, 0, 0, b->width, b->height, s.mask, s.alpha, s.pens, s.palette,
                                            s.pens ? b->transparentColor : -1, -1, 0);
        if (!t->ownedWords)
            return ERR_MEM;
        t->pixels = t->ownedWords;
        t->width = b->width;
        t->height = b->height;
        return 0;
    }
    if (type == kTypeIcon) {
        IconNode *icon;
        // Looked up first for its exact error code, since icon_GetScaledIconImage answers every
        // failure with a plain NULL.
        if (int32_t e = icon_FindIcon(&id, &icon))
            return e;
        if (!(t->ownedImage = icon_GetScaledIconImage(&id, &scale, ICONSCALE_NEAREST)))
            return ERR_MEM;
        t->pixels = static_cast<const uint32_t *>(t->ownedImage->pixels);
        t->width = t->ownedImage->width;
        t->height = t->ownedImage->height;
        return 0;
    }
    return ERR_WRONGUSAGE;
}

}  // namespace

// For a single image with its own record. Images inside an IconImageNode are part of the node and
// go through icon_FreeImageList instead.
void icon_FreeIconImage(IconImage *image)
{
    if (!image)
        return;
    icon_FreeIconImagePixels(image);
    os_Free(image);
}

// The tag list ends at tag 0. Tag 1 decides whether pens are included, and the last one given
// counts. A missing id or unknown icon gives NULL.
IconImageNode *icon_GetIconImagesForPlugin(const ObjectId *id, const PluginTag *tags)
{
    uint32_t includePens = 0;
    for (const PluginTag *t = tags; t && t->tag; ++t)
        if (t->tag == 1)
            includePens = t->value != 0;
    IconNode *icon;
    if (!id || icon_FindIcon(id, &icon))
        return nullptr;
    return icon_EntriesToImageList(icon, includePens);
}

// Returns a new image the caller frees with icon_FreeIconImage, or NULL on any failure. The target
// size comes from a reference entry, the first standard one or else the first of all, times the
// scale. A NULL scale means the system's.
IconImage *icon_GetScaledIconImage(const ObjectId *id, const double *scale, uint32_t flags)
{
    IconNode *icon;
    if (!id || icon_FindIcon(id, &icon) || !icon->entries)
        return nullptr;
    double factor = 1;
    if (scale)
        factor = *scale;
    else
        os_GetSystemScale(&factor);
    const bool selected = flags & ICONSCALE_SELECTED;
    const IconEntry *reference = icon->entries;
    for (const IconEntry *e = icon->entries; e; e = e->next) {
        if (e->standard) {
            reference = e;
            break;
        }
    }
    if (reference->width <= 0 || reference->height <= 0)
        return nullptr;
    // Fractions are cut off: 33 pixels at 1.5 are 49.5 and become 49.
    const double w = std::trunc(reference->width * factor), h = std::trunc(reference->height * factor);
    // Written as a negated "in range" test so that NaN, which fails every comparison, is refused
    // too, before the conversion to int32_t.
    if (!(w >= 1 && h >= 1 && w <= 65536 && h <= 65536))
        return nullptr;
    const int32_t width = int32_t(w), height = int32_t(h);
    const uint32_t selectedFlag = selected ? ICONIMG_SELECTED : 0u;
    // A vector reference is rendered at the target size directly; the other entries and the EXACT,
    // NEAREST and SMOOTH flags play no part.
    if (reference->kind == ICONENTRY_VECTOR) {
        const IconSlot &slot = selected ? reference->selected : reference->normal;
        if (!slot.data)
            return nullptr;
        uint32_t *argb = icon_RenderVectorScaled(nullptr, static_cast<ImageHandle *>(slot.data), factor, width, height);
        if (!argb)
            return nullptr;
        return newImage(argb, width, height, selectedFlag | (reference->standard ? ICONIMG_STANDARD : 0u));
    }
    const IconEntry *chosen = nullptr;
    int64_t best = kTooFar;
    for (const IconEntry *e = icon->entries; e; e = e->next) {
        // Among all entries the one nearest in width is the source, the first on ties. Height is
        // not weighed.
        const int64_t d = std::llabs(int64_t(e->width) - width);
        if (d < best) {
            chosen = e;
            best = d;
        }
    }
    if (!chosen)
        return nullptr;
    // Only the chosen entry is tried: if it lacks the wanted state or is not a 32-bit raster, the
    // result is NULL even when another entry would do.
    const IconSlot &slot = selected ? chosen->selected : chosen->normal;
    if (chosen->kind != ICONENTRY_RASTER || !slot.data || slot.depth != 32)
        return nullptr;
    const uint32_t entryFlags = selectedFlag | (chosen->standard ? ICONIMG_STANDARD : 0u);
    if (chosen->width == width && chosen->height == height) {
        uint32_t *copy = copyWords(slot.data, width, height);
        return copy ? newImage(copy, width, height, entryFlags) : nullptr;
    }
    // EXACT is tested before NEAREST, so with both set a size that does not match gives NULL.
    if (flags & ICONSCALE_EXACT)
        return nullptr;
    // The stored picture is copied unscaled, so callers must read the size from the returned image
    // rather than assume the one they asked for.
    if (flags & ICONSCALE_NEAREST) {
        uint32_t *copy = copyWords(slot.data, chosen->width, chosen->height);
        return copy ? newImage(copy, chosen->width, chosen->height, entryFlags) : nullptr;
    }
    void *scaled = gfx_ScalePixelBuffer(slot.data, 0, 0, chosen->width, chosen->height, nullptr, 0, 0, width, height,
                                        chosen->width, width, PIXFMT_NATIVE, (flags & ICONSCALE_SMOOTH) ? 1u : 0u);
    if (!scaled)
        return nullptr;
    // The scaler's buffer is the C allocator's, as os_Alloc's is.
    return newImage(static_cast<uint32_t *>(scaled), width, height, entryFlags);
}

// Returns a list the caller frees with icon_FreeImageList: the platform's default images followed
// by the application's own. NULL when there are no defaults or memory runs out.
IconImageNode *icon_CollectApplicationIcons()
{
    IconImageNode *list = os_GetDefaultIconImages();
    if (!list)
        return nullptr;
    IconImageNode **tail = &list;
    while (*tail)
        tail = &(*tail)->next;
    for (const IconImageNode *a = icon_ApplicationImages(); a; a = a->next) {
        // Two images are the same when width, height and selected state agree. The search covers
        // images appended earlier in this loop too, so defaults win over the application's and
        // earlier ones over later ones.
        const IconImage &im = a->image;
        bool have = false;
        for (const IconImageNode *n = list; n && !have; n = n->next)
            have = n->image.width == im.width && n->image.height == im.height &&
                   (n->image.flags & ICONIMG_SELECTED) == (im.flags & ICONIMG_SELECTED);
        if (have || im.depth != 32)
            continue;
        auto *node = static_cast<IconImageNode *>(os_Alloc(sizeof(IconImageNode), 1));
        uint32_t *copy = node ? copyWords(im.pixels, im.width, im.height) : nullptr;
        // No partial result: the node, the defaults and everything appended so far are released.
        if (!copy) {
            os_Free(node);
            icon_FreeImageList(list);
            return nullptr;
        }
        node->image = IconImage{copy, im.width, im.height, im.flags & ~uint32_t(ICONIMG_OWNSEXTRA), nullptr, -1, 32};
        *tail = node;
        tail = &node->next;
    }
    return list;
}

void icon_FillPluginGfxSlots(PluginGfxTable *table)
{
    if (!table)
        return;
    // Plug-ins call these through the table, so a changed signature must be matched on the plug-in
    // side. Lists and single images each have their own free routine among the slots.
    table->slots[PLUGGFX_COLLECTAPPICONS] = reinterpret_cast<PluginSlot>(&icon_CollectApplicationIcons);
    table->slots[PLUGGFX_FREEICONIMAGELIST] = reinterpret_cast<PluginSlot>(&icon_FreeImageList);
    table->slots[PLUGGFX_GETICONIMAGES] = reinterpret_cast<PluginSlot>(&icon_GetIconImagesForPlugin);
    table->slots[PLUGGFX_GETSCALEDICONIMAGE] = reinterpret_cast<PluginSlot>(&icon_GetScaledIconImage);
    table->slots[PLUGGFX_FREEICONIMAGE] = reinterpret_cast<PluginSlot>(&icon_FreeIconImage);
}

// Only forgets the state; the display adapter is not called.
void icon_ResetTrayIcon()
{
    g_trayShown = false;
}

// SetTrayIcon(id[, tooltip[, type]])
int icon_CmdSetTrayIcon(VMState *L)
{
    L = aux_CheckArgs(L, 1, 3, 0, 0);
    std::string tooltip;
    const bool withTooltip = vm_GetTop(L) >= 2 && vm_Type(L, 2) != VT_NIL;
    if (withTooltip)
        tooltip = aux_CheckString(L, 2, nullptr);
    const int32_t type = aux_OptInteger(L, 3, kTypeBrush);
    if (tooltip.size() > kMaxTooltip)
        return ERR_WRONGUSAGE;
    TrayImage image;
    if (int32_t e = trayImage(L, type, &image))
        return e;
    const DisplayAdapter *a = gfx_GetDisplayAdapter();
    if (!a)
        return ERR_UNSUPPORTEDFEAT;
    if (!(a->flags & DISPADAPTER_TRAYICON) || !a->SetTrayIcon)
        return ERR_DISPLAYADAPTERSUPPORT;
    // The list ends at the first zero tag: the second entry after a tooltip, the first one
    // without. The tooltip's text lives in the local string until the adapter has returned.
    AdapterTag tags[2] = {{0, 0}, {0, 0}};
    if (withTooltip)
        tags[0] = {1, reinterpret_cast<uintptr_t>(tooltip.c_str())};
    if (!a->SetTrayIcon(disp_AdapterHandle(disp_GetCurrentDisplay()), image.pixels, image.width, image.height, tags))
        return ERR_TRAYICON;
    // Updated only after the adapter succeeded, so a failed call keeps the former state. NULL
    // pixels, a removal, make it false.
    g_trayShown = image.pixels != nullptr;
    return 0;
}

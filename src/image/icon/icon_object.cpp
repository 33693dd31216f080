// Icon objects: the list, the lookup, freeing, the sorted entry list, the attributes scripts read
// and the pictures other libraries take from an icon.
#include <cstring>

#include "core/applet/apl_hooks.h"
#include "core/os/os.h"
#include "core/util/util.h"
#include "gfx/palette/pal_standard.h"
#include "gfx/gfx_bitmap.h"
#include "gfx/pixel/gfx_argb.h"
#include "image/icon.h"
#include "image/icon/icon_internal.h"
#include "image/img.h"
#include "image/os_icon.h"
#include "plugins/plug.h"
#include "vm/aux/aux.h"
#include "vm/err/err.h"
#include "vm/err/err_codes.h"
#include "vm/vm.h"

namespace {

// Head of the one list of icons. Nodes are cast between ObjectNode and IconNode, which works only
// as long as header is the first member of IconNode.
ObjectNode *iconList = nullptr;

// Frees the cached drawings of both images and clears the pointers, since a non-null one counts as
// a finished drawing in icon_GetIconImage.
void freeRendered(IconEntry *e)
{
    for (uint32_t *&r : e->rendered) {
        os_Free(r);
        r = nullptr;
    }
}

// The image slot that a per-image attribute or a lent picture names: the normal one for 0.
const IconSlot *slotOf(const IconEntry *e, uint32_t selected)
{
    return selected ? &e->selected : &e->normal;
}

// A second image exists exactly when its slot has data; the frame count and the check for a
// selected image both rest on this.
bool hasSelected(const IconEntry *e)
{
    return e->selected.data != nullptr;
}

}  // namespace

uint32_t *icon_RenderVector(VMState *vm, ImageHandle *image, int32_t width, int32_t height)
{
    return icon_RenderVectorScaled(vm, image, 1, width, height);
}

uint32_t *icon_RenderVectorScaled(VMState *vm, ImageHandle *image, double scale, int32_t width, int32_t height)
{
    const double matrix[4] = {scale, 0, 0, scale};
    EngineBitmap *pixels = nullptr, *mask = nullptr, *alpha = nullptr, *pens = nullptr;
    // The renderer may deliver its result in several parts: pixels or pens, with mask and alpha. A
    // non-zero result is an error and ends as null.
    if (img_RenderVectorImage(vm, image, matrix, 0, 0, width, height, nullptr, nullptr, &pixels, &mask, &alpha,
                              &pens, nullptr))
        return nullptr;
    // Either pixels or pens are enough to build the ARGB picture. With neither, the result is
    // null, but the set is still freed below.
    uint32_t *argb = pixels || pens ? gfx_BitmapSetToARGB(pixels, 0, 0, width, height, mask, alpha, pens, nullptr, -1,
                                                          -1, 0)
                                    : nullptr;
    gfx_FreeBitmapSet(&pixels, &mask, &alpha, &pens, nullptr);
    return argb;
}

ObjectNode **icon_ListHead()
{
    return &iconList;
}

int32_t icon_FindIcon(const ObjectId *id, IconNode **out)
{
    *out = nullptr;
    // The first match wins, so a second icon with the same id would stay hidden; CreateIcon and
    // LoadIcon therefore free the old one before they add theirs.
    for (ObjectNode *n = iconList; n; n = n->next) {
        if (obj_NodeMatches(n, id)) {
            *out = reinterpret_cast<IconNode *>(n);
            return 0;
        }
    }
    // An icon addressed by handle has no number to show, so it gets a different error from one
    // addressed by id, whose number is kept for the message.
    if (id->handle)
        return ERR_FINDARRAY;
    err_SetNumberArg(id->id);
    return ERR_FINDICON;
}

int32_t icon_AllocNode(ObjectId *id, IconEntry *entries, const char *formatName, IconNode **out)
{
    // This is the only step that can fail, and it comes before entries is stored, so on an error
    // the caller still owns them.
    auto *icon = static_cast<IconNode *>(os_Alloc(sizeof(IconNode), 1));
    if (!icon)
        return ERR_MEM;
    icon->header.type = OBJ_ICON;
    // Any non-null handle asks for an icon without a number. The node's own address becomes its
    // handle and is written back to id, so {0, 1} comes back as {0, address}. With {5, null} the
    // node takes number 5 and id is unchanged.
    if (id->handle) {
        icon->header.handle = icon;
        id->id = 0;
        id->handle = icon;
    } else {
        icon->header.id = id->id;
    }
    icon->entries = entries;
    util_StrCopy(icon->formatName, sizeof icon->formatName, formatName ? formatName : "");
    // New icons go to the end of the list. Following the links also covers the empty list, where
    // tail is still the address of iconList.
    ObjectNode **tail = &iconList;
    while (*tail)
        tail = &(*tail)->next;
    *tail = &icon->header;
    if (out)
        *out = icon;
    return 0;
}

void icon_FreeToolTypes(char **toolTypes)
{
    if (!toolTypes)
        return;
    // The array has no count; a null pointer marks its end. The strings are freed before the array
    // that holds them.
    for (char **t = toolTypes; *t; ++t)
        os_Free(*t);
    os_Free(toolTypes);
}

void icon_DeleteIcon(VMState *vm, IconNode *icon)
{
    // The node is unlinked before its memory goes, so the list never points at a freed icon.
    for (ObjectNode **link = &iconList; *link; link = &(*link)->next) {
        if (*link == &icon->header) {
            *link = icon->header.next;
            break;
        }
    }
    os_Free(icon->defaultTool);
    icon_FreeToolTypes(icon->toolTypes);
    icon_FreeEntries(icon->entries);
    obj_FreeDataList(vm, icon->header.data);
    os_Free(icon);
}

int32_t icon_FreeIcon(VMState *vm, const ObjectId *id, uint32_t strict)
{
    IconNode *icon;
    // Without strict a failed lookup counts as success, which lets callers clear an id without
    // knowing whether it is in use.
    if (int32_t e = icon_FindIcon(id, &icon))
        return strict ? e : 0;
    icon_DeleteIcon(vm, icon);
    return 0;
}

void icon_FreeAll(VMState *vm)
{
    // Ends because icon_DeleteIcon takes the node out of the list, moving iconList on to the next
    // one each time.
    while (iconList)
        icon_DeleteIcon(vm, reinterpret_cast<IconNode *>(iconList));
    icon_FreeApplicationIcon();
    icon_ResetTrayIcon();
    apl_SetIconService(nullptr);
    icon_UnregisterDeclaredIcons();
    // The platform part goes last, the reverse of icon_InitLibrary, which starts it first.
    icon_PlatformFree();
}

// ---------------------------------------------------------------------------------------------
// Entries

void icon_FreeSlot(uint32_t kind, IconSlot *slot)
{
    // The kind decides what data is: a vector slot holds an image handle to release, other slots
    // hold plain memory with a palette. Passing the wrong kind would free it the wrong way.
    if (kind == ICONENTRY_VECTOR) {
        img_Release(static_cast<ImageHandle *>(slot->data));
    } else {
        os_Free(slot->data);
        os_Free(slot->palette);
    }
    // Cleared so that the slot reads as empty afterwards, as hasSelected goes by data alone.
    slot->data = nullptr;
    slot->palette = nullptr;
}

void icon_FreeEntry(IconEntry *entry)
{
    if (!entry)
        return;
    icon_FreeSlot(entry->kind, &entry->normal);
    icon_FreeSlot(entry->kind, &entry->selected);
    freeRendered(entry);
    os_Free(entry);
}

void icon_FreeEntries(IconEntry *list)
{
    while (list) {
        // The link has to be read before the entry that holds it is freed.
        IconEntry *next = list->next;
        icon_FreeEntry(list);
        list = next;
    }
}

int32_t icon_InsertEntry(IconEntry **list, IconEntry *entry)
{
    // Keeps the list sorted by width, then by the depth of the normal image; height plays no part,
    // and equals go behind those already there. The result counts from 1: adding width 32, depth 8
    // to 16/8, 32/8 and 32/24 passes two entries, stops at 32/24 and returns 3.
    int32_t position = 1;
    IconEntry **link = list;
    while (*link) {
        const IconEntry *e = *link;
        if (e->width > entry->width || (e->width == entry->width && e->normal.depth > entry->normal.depth))
            break;
        link = &(*link)->next;
        ++position;
    }
    entry->next = *link;
    *link = entry;
    return position;
}

int32_t icon_CountEntries(const IconEntry *list)
{
    int32_t n = 0;
    for (; list; list = list->next)
        ++n;
    return n;
}

IconEntry *icon_NthEntry(IconEntry *list, int32_t n)
{
    // Numbers start at 1, as in icon_InsertEntry. Zero and negative numbers give null here, and a
    // number past the end gives null because the loop below stops when the list runs out.
    if (n < 1)
        return nullptr;
    for (; list && n > 1; --n)
        list = list->next;
    return list;
}

// ---------------------------------------------------------------------------------------------
// Attributes

int32_t icon_GetAttribute(VMState *vm, int32_t attribute, ObjectId *id)
{
    IconNode *icon;
    if (int32_t e = icon_FindIcon(id, &icon))
        return e;
    // Attributes of the whole icon are answered in this switch, before the entry argument is read,
    // so scripts can leave it out for them. The per-entry ones just pass through, and unknown ones
    // are refused.
    switch (attribute) {
    case ICONATTR_LOADER:
        vm_PushCString(vm, plug_GetLoaderName(reinterpret_cast<uintptr_t>(icon->loader)));
        return 1;
    case ICONATTR_FORMAT: vm_PushCString(vm, icon->formatName); return 1;
    case ICONATTR_NUMENTRIES: vm_PushNumber(vm, icon_CountEntries(icon->entries)); return 1;
    case ICONATTR_STANDARD: {
        // Position 0 means that no entry is marked, matching the 0 that SetStandardIconImage takes
        // to clear the mark.
        int32_t position = 0, n = 1;
        for (const IconEntry *e = icon->entries; e; e = e->next, ++n) {
            if (e->standard) {
                position = n;
                break;
            }
        }
        vm_PushNumber(vm, position);
        return 1;
    }
    case ICONATTR_WIDTH:
    case ICONATTR_HEIGHT:
    case ICONATTR_NUMFRAMES:
    case ICONATTR_DEPTH:
    case ICONATTR_PALETTE:
    case ICONATTR_TRANSPARENTPEN: break;
    default: return ERR_UNKNOWNATTR;
    }
    // Per entry: GetAttribute's fourth argument names the entry, its fifth the image.
    const IconEntry *e = icon_NthEntry(icon->entries, aux_CheckInteger(vm, 4));
    if (!e)
        return ERR_ICONENTRY;
    switch (attribute) {
    case ICONATTR_WIDTH: vm_PushNumber(vm, e->width); return 1;
    case ICONATTR_HEIGHT: vm_PushNumber(vm, e->height); return 1;
    case ICONATTR_NUMFRAMES: vm_PushNumber(vm, hasSelected(e) ? 2 : 1); return 1;
    default: break;
    }
    // Any number other than 0 means the selected image. Asking for one that the entry lacks is an
    // error, not a fall back to the normal image.
    const uint32_t selected = aux_OptInteger(vm, 5, 0) != 0;
    if (selected && !hasSelected(e))
        return ERR_WRONGUSAGE;
    const IconSlot *s = slotOf(e, selected);
    // Palette and transparent pen have meaning only for raster images with a palette; vector and
    // true-colour slots go the other way in both cases below.
    const bool pens = e->kind == ICONENTRY_RASTER && s->palette;
    switch (attribute) {
    case ICONATTR_DEPTH: vm_PushNumber(vm, s->depth); return 1;
    case ICONATTR_PALETTE: return pal_PushPaletteTable(vm, pens ? s->palette : nullptr, int32_t(s->depth));
    default:
        // 4294967295 is the answer for no transparent pen. The cast makes a stored -1 come out as
        // that same number instead of as a negative one.
        vm_PushNumber(vm, pens ? double(uint32_t(s->transparentColour)) : 4294967295.0);
        return 1;
    }
}

// ---------------------------------------------------------------------------------------------
// Pictures for other libraries

int32_t icon_GetIconImage(VMState *vm, const ObjectId *id, int32_t entry, uint32_t selected, const IconImage **out)
{
    *out = nullptr;
    IconNode *icon;
    if (int32_t e = icon_FindIcon(id, &icon))
        return e;
    IconEntry *e = icon_NthEntry(icon->entries, entry);
    if (!e)
        return ERR_ICONENTRY;
    // Reduced to 0 or 1 because it indexes the two-way arrays lent and rendered.
    const uint32_t which = selected ? 1 : 0;
    const IconSlot *s = slotOf(e, which);
    // The description lives inside the entry, so callers get a pointer they must not free. It ends
    // with the entry, and the next request for the same image fills it in anew.
    IconImage &image = e->lent[which];
    image = IconImage{nullptr, e->width, e->height, 0, nullptr, s->transparentColour, s->depth};
    if (e->standard)
        image.flags |= ICONIMG_STANDARD;
    if (which)
        image.flags |= ICONIMG_SELECTED;
    if (e->kind == ICONENTRY_VECTOR && s->data) {
        // A vector image is drawn on the first request, at the size of the entry, and kept for
        // later ones until the entry is freed. A failed drawing leaves null in the cache, so the
        // next request tries again.
        if (!e->rendered[which] &&
            !(e->rendered[which] = icon_RenderVector(vm, static_cast<ImageHandle *>(s->data), e->width, e->height)))
            return ERR_MEM;
        image.pixels = e->rendered[which];
        // The drawing consists of packed ARGB words, so the depth stored in the slot no longer
        // describes it.
        image.depth = 32;
    } else {
        // Raster data is lent straight from the slot without a copy. A slot without data ends up
        // here too and gives null pixels with result 0, so callers have to look at pixels as well.
        image.pixels = s->data;
        image.extra = s->palette;
    }
    *out = &image;
    return 0;
}

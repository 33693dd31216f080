// Clip regions: the list, creation, activation on the current output, freeing (with the rule that
// keeps a region alive for the layers that still show it), mask cropping and the clip mask the
// blitter draws a shaped region through.
#include <cstring>

#include "core/os/os.h"
#include "display/disp.h"
#include "gfx/gfx_adapter.h"
#include "gfx/gfx_bitmap.h"
#include "gfx/pixel/gfx_blend.h"
#include "gfx/clip/gfx_clipregion.h"
#include "gfx/gfx_mask.h"
#include "gfx/gfx_position.h"
#include "gfx/gfx_scoped.h"
#include "gfx/gfx_target.h"
#include "image/bgpic/bgpic.h"
#include "layers/layer.h"
#include "layers/layer_display.h"
#include "vm/err/err.h"
#include "vm/err/err_codes.h"

using gfx_scoped::PlaneLock;

// Keeps the clip regions in one linked list, makes one active by storing its bare pointer in the
// output, and merges a region's shape with the source of a blit. Creation cuts off negative
// origins and copies the shape, so each node owns its mask. Freeing a region by id first takes its
// pointer off the outputs and sprites; if a layer still shows it, the node stays in the list as a
// kept region until the purge finds it unused. Blits through a shaped region share a single work
// buffer while no adapter owns the bitmaps, so one such result lasts only until the next.
ObjectNode *gfx_ClipRegionList = nullptr;

namespace {

// The blitter's clip masks are built here; it starts at this size with the first shaped region
// and only grows.
constexpr uint32_t kFirstWorkSize = 240000;
// Allocated and replaced only in growWorkBuffer. A pointer to it must not be held across a call
// that may grow it.
uint8_t *workBuffer = nullptr;
uint32_t workSize = 0;

// Describes the work buffer to the blitter as a plane while no adapter owns the bitmaps.
RawBitmap workRaw;
// Points at workRaw, and both are refilled by each mask built in the work buffer, so the caller
// must finish its blit before asking for another.
EngineBitmap workBitmap;

// Makes the buffer at least the needed bytes long. The old contents are lost on growth, which is
// fine because each mask is built from scratch. After a failure there is no buffer at all and the
// size is 0, so a later call starts again from nothing.
bool growWorkBuffer(uint64_t needed)
{
    if (needed <= workSize && workBuffer)
        return true;
    os_Free(workBuffer);
    workBuffer = nullptr;
    workSize = 0;
    // The size is computed in 64 bits by the caller; anything that would be cut short by the
    // 32-bit allocation size is refused here.
    if (needed > UINT32_MAX)
        return false;
    workBuffer = static_cast<uint8_t *>(os_Alloc(uint32_t(needed), 0));
    if (!workBuffer)
        return false;
    workSize = uint32_t(needed);
    return true;
}

void unlink(ClipRegion *region)
{
    // Walks the links rather than the nodes, so removing the head updates gfx_ClipRegionList by
    // the same assignment as removing any other node. A region that is not in the list is left
    // alone.
    for (ObjectNode **p = &gfx_ClipRegionList; *p; p = &(*p)->next)
        if (*p == &region->header) {
            *p = region->header.next;
            region->header.next = nullptr;
            return;
        }
}

void deleteRegion(VMState *vm, ClipRegion *region)
{
    // The node leaves the list before its contents go, so no list walk can meet a half-freed
    // region. Pointers held by outputs, sprites or layers are the caller's to clear beforehand.
    unlink(region);
    gfx_FreeClipRegionData(vm, region);
    os_Free(region);
}

void clearFrom(RenderTarget *target, const ClipRegion *region)
{
    // Compares by address, so an output on which another region is active keeps it. A null target
    // is accepted, which lets clearActive pass optional targets straight in.
    if (target && target->clipRegion == region)
        target->clipRegion = nullptr;
}

// Every output the region can be active on lets go of it, so that no target keeps a freed one.
void clearActive(const ClipRegion *region)
{
    clearFrom(disp_GetCurrentOutput(), region);
    for (ObjectNode *n = *disp_DisplayListHead(); n; n = n->next) {
        auto *d = reinterpret_cast<DisplayRecord *>(n);
        clearFrom(reinterpret_cast<RenderTarget *>(d->bgpic), region);
        clearFrom(d->selectionTarget, region);
        clearFrom(d->doubleBufferTarget, region);
        clearFrom(d->innerSelectionTarget, region);
    }
    // The current display's picture is handled on its own as well, so the result does not depend
    // on that display being in the list. Clearing a target twice does no harm.
    if (DisplayRecord *d = disp_GetCurrentDisplay())
        clearFrom(reinterpret_cast<RenderTarget *>(d->bgpic), region);
    for (BGPicNode *b = bgpic_First(); b; b = bgpic_Next(b))
        clearFrom(reinterpret_cast<RenderTarget *>(b), region);
}

// The margins are inclusive columns: a region at x 10 with width 100 gives 10 and 109. Without a
// display, as when the output is something else, there is nothing to set.
void setCursor(DisplayRecord *display, int32_t x, int32_t y, int32_t left, int32_t right)
{
    if (!display)
        return;
    display->cursorX = x;
    display->cursorY = y;
    display->textMarginLeft = left;
    display->textMarginRight = right;
}

// A new region at the end of the list, owning mask; NULL (mask freed) without memory.
ClipRegion *appendRegion(int32_t x, int32_t y, int32_t width, int32_t height, EngineBitmap *mask)
{
    // From here on the mask belongs to this function, whatever happens: it ends up in the node or
    // is freed. Callers must therefore not free it after a null result.
    auto *r = static_cast<ClipRegion *>(os_Alloc(sizeof(ClipRegion), 1));
    if (!r) {
        if (mask)
            gfx_FreeMask(mask);
        return nullptr;
    }
    r->header.type = OBJ_CLIPREGION;
    r->x = x, r->y = y, r->width = width, r->height = height;
    r->shape = mask;
    // Walks to the last link so that the list stays in creation order; on an empty list the tail
    // is the head variable itself.
    ObjectNode **tail = &gfx_ClipRegionList;
    while (*tail)
        tail = &(*tail)->next;
    *tail = &r->header;
    return r;
}

// The copy the layers that show a region keep showing while the script's region changes: the
// rectangle and a copy of the shape, kept alive under its own automatic id.
int32_t copyForLayers(VMState *, void *node, void **copy)
{
    *copy = nullptr;
    const auto *from = static_cast<const ClipRegion *>(node);
    // Works on local copies because the crop writes through its pointers, and the original region
    // must stay as it is. Listed regions have no negative origin, so the crop call only serves to
    // duplicate the mask.
    int32_t x = from->x, y = from->y, width = from->width, height = from->height;
    EngineBitmap *mask = from->shape;
    if (int32_t e = gfx_CropClipMask(&x, &y, &width, &height, mask ? &mask : nullptr, 1, 0))
        return e;
    ClipRegion *r = appendRegion(x, y, width, height, mask);
    if (!r)
        return ERR_MEM;
    // The node's own address is its id, so the copy cannot be mixed up with the script's region.
    // Being marked as kept, it is skipped by ordinary lookups and is freed by the purge once no
    // layer uses it.
    r->header.handle = r;
    r->keptForLayers = 1;
    *copy = r;
    return 0;
}

// Mask rows of the clip masks: whole 16-bit words.
int32_t maskRowBytes(int32_t width)
{
    // Rounds up to an even byte count: width 16 gives 31 / 8 = 3, then 2 bytes; width 17 gives 32
    // / 8 = 4 bytes.
    return ((width + 15) / 8) & ~1;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The list

int32_t gfx_FindClipRegion(const ObjectId *id, ClipRegion **out, uint32_t flags)
{
    *out = nullptr;
    for (ObjectNode *n = gfx_ClipRegionList; n; n = n->next) {
        if (!obj_NodeMatches(n, id))
            continue;
        auto *r = reinterpret_cast<ClipRegion *>(n);
        // A kept region is invisible to scripts even if they still hold its handle, unless the
        // caller asks for kept ones. The search goes on, since another node may match.
        if (r->keptForLayers && !(flags & LOOKUP_KEPTALIVE))
            continue;
        // The lock is tested before the layers are detached, so a refused change has no side
        // effect.
        if (flags & LOOKUP_MODIFY) {
            if (r->locked)
                return ERR_LOCKEDOBJ;
            // Layers that show the region keep showing it as it was.
            if (!(flags & LOOKUP_NOLAYERCOPY)) {
                void *copy = nullptr;
                // The callback appends a node to the list being walked. That is harmless, as the
                // walk ends right after this call on either path.
                if (int32_t e = layer_DetachObject(nullptr, OBJ_CLIPREGION, id, copyForLayers, r, &copy))
                    return e;
            }
        }
        *out = r;
        return 0;
    }
    if (id->handle)
        return ERR_FINDARRAY;
    err_SetNumberArg(id->id);
    return ERR_FINDCLIPREGION;
}

void gfx_FreeClipRegionData(VMState *vm, ClipRegion *region)
{
    // The pointers are reset after freeing, so a second call on the same node does not free the
    // mask twice.
    if (region->shape) {
        gfx_FreeMask(region->shape);
        region->shape = nullptr;
    }
    obj_FreeDataList(vm, region->header.data);
    region->header.data = nullptr;
}

int32_t gfx_RemoveClipRegion(VMState *vm, const ObjectId *id)
{
    ClipRegion *r;
    // Kept regions can be removed too, unlike in gfx_FreeClipRegion, whose lookup passes no flags.
    if (int32_t e = gfx_FindClipRegion(id, &r, LOOKUP_KEPTALIVE))
        return e;
    // Nothing may keep pointing at the freed node: outputs, sprites and layer styles let go.
    clearActive(r);
    bgpic_ClearSpriteClipRegion(vm, r);
    bgpic_ClearLayerClipRegion(r);
    deleteRegion(vm, r);
    return 0;
}

int32_t gfx_FreeClipRegion(VMState *vm, const ObjectId *id, uint32_t report)
{
    ClipRegion *r;
    if (int32_t e = gfx_FindClipRegion(id, &r, 0))
        return report ? e : 0;
    clearActive(r);
    bgpic_ClearSpriteClipRegion(vm, r);
    // The identity the region takes if layers still show it: id 0 and its own address. The layers
    // are moved over to it first, and the header then gets the same pair, so the script's number
    // is free for a new region.
    const ObjectId own{0, r};
    if (layer_RetargetLayers(OBJ_CLIPREGION, &own, r)) {
        r->header.id = 0;
        r->header.handle = r;
        r->keptForLayers = 1;
        return 0;
    }
    deleteRegion(vm, r);
    return 0;
}

void gfx_PurgeKeptClipRegions(VMState *vm)
{
    ObjectNode *n = gfx_ClipRegionList;
    while (n) {
        auto *r = reinterpret_cast<ClipRegion *>(n);
        // The next link is read before the node may be deleted, because deletion clears it and
        // frees the memory.
        n = n->next;
        const ObjectId own{r->header.id, r->header.handle};
        if (r->keptForLayers && !layer_IsObjectUsed(OBJ_CLIPREGION, &own, 0, nullptr, 0))
            deleteRegion(vm, r);
    }
}

void gfx_FreeAllClipRegions(VMState *vm)
{
    // Always takes the head; deleteRegion unlinks it, which is what moves the loop forward and
    // ends it.
    while (gfx_ClipRegionList) {
        auto *r = reinterpret_cast<ClipRegion *>(gfx_ClipRegionList);
        bgpic_ClearLayerClipRegion(r);
        deleteRegion(vm, r);
    }
    os_Free(workBuffer);
    workBuffer = nullptr;
    workSize = 0;
}

uint32_t gfx_ClipWorkBufferSize()
{
    return workBuffer ? workSize : 0;
}

// ---------------------------------------------------------------------------------------------
// Creation and activation

int32_t gfx_CropClipMask(int32_t *x, int32_t *y, int32_t *width, int32_t *height, EngineBitmap **mask,
                         uint32_t copy, uint32_t freeOld)
{
    // The shifts remember how much was cut, as the origin itself is overwritten with 0. For x -20
    // and width 100 the result is x 0 and width 80, with the mask read from column 20 on. The
    // rectangle is changed even if the mask step then fails.
    int32_t shiftX = 0, shiftY = 0;
    if (*x < 0) {
        shiftX = -*x;
        *width += *x;
        *x = 0;
    }
    if (*y < 0) {
        shiftY = -*y;
        *height += *y;
        *y = 0;
    }
    if (!mask || !*mask)
        return 0;
    EngineBitmap *old = *mask;
    EngineBitmap *fresh = nullptr;
    if (!shiftX && !shiftY) {
        if (!copy)
            return 0;
        fresh = gfx_AllocMask(nullptr, *width, *height, 1, nullptr, 0);
        if (!fresh)
            return ERR_ALLOCMASK;
        PlaneLock from(old, 0), to(fresh, 1);
        if (!from.ok || !to.ok) {
            gfx_FreeMask(fresh);
            return ERR_ALLOCMASK;
        }
        // The two masks may lay out their rows differently (a friend's width): row by row.
        const int32_t bytes = from.bytesPerRow < to.bytesPerRow ? from.bytesPerRow : to.bytesPerRow;
        for (int32_t row = 0; row < *height; row++)
            std::memcpy(to.pixels + intptr_t(row) * to.bytesPerRow, from.pixels + intptr_t(row) * from.bytesPerRow,
                        size_t(bytes));
    } else {
        fresh = gfx_AllocMask(nullptr, *width, *height, 1, nullptr, 0);
        if (!fresh)
            return ERR_ALLOCMASK;
        uint8_t *p;
        int32_t row;
        // Both planes are locked only to find out whether that works, and are released again
        // before the blit. The second lock is not tried if the first one fails.
        uintptr_t t1 = gfx_LockBitmap(old, &p, &row, 0), t2 = t1 ? gfx_LockBitmap(fresh, &p, &row, 1) : 0;
        if (t2)
            gfx_UnlockBitmap(t2);
        if (t1)
            gfx_UnlockBitmap(t1);
        if (!t1 || !t2) {
            gfx_FreeMask(fresh);
            return ERR_ALLOCMASK;
        }
        if (int32_t rc = gfx_BlitMask(old, shiftX, shiftY, fresh, 0, 0, *width, *height, MASKVANILLACOPY, nullptr, 0)) {
            gfx_FreeMask(fresh);
            return rc;
        }
    }
    // The old mask goes only after the new one is complete, so every error path leaves the
    // caller's mask usable.
    if (freeOld)
        gfx_FreeMask(old);
    *mask = fresh;
    return 0;
}

int32_t gfx_CreateClipRegion(const IntegerOrNil *id, int32_t x, int32_t y, int32_t width, int32_t height,
                             EngineBitmap *shape, void **handleOut)
{
    if (handleOut)
        *handleOut = nullptr;
    const RenderTarget *target = disp_GetCurrentOutput();
    x = gfx_ResolveXPosition(x, width, target ? target->scaledWidth : 0, 0.0);
    y = gfx_ResolveYPosition(y, height, target ? target->scaledHeight : 0, 0.0);
    // Summed in 64 bits so that large values cannot wrap. With x -50, width 50 is refused, while
    // width 51 still leaves one column.
    if (int64_t(x) + width <= 0 || int64_t(y) + height <= 0)
        return ERR_WRONGUSAGE;
    // Copied even without a cut and never freed here, so the region's shape is independent of the
    // caller's. From here on mask is ours to free.
    EngineBitmap *mask = shape;
    if (int32_t e = gfx_CropClipMask(&x, &y, &width, &height, shape ? &mask : nullptr, 1, 0))
        return e;
    // Getting the first buffer now lets a lack of memory show as an error of the creation, since
    // gfx_MakeBlitClipMask can only return 0.
    if (mask && !workBuffer && !growWorkBuffer(kFirstWorkSize)) {
        gfx_FreeMask(mask);
        return ERR_MEM;
    }
    ClipRegion *r = appendRegion(x, y, width, height, mask);
    // The mask needs no freeing here; appendRegion has already done it.
    if (!r)
        return ERR_MEM;
    if (id->isNil) {
        r->header.handle = r;
        if (handleOut)
            *handleOut = r;
    } else {
        r->header.id = id->value;
    }
    return 0;
}

int32_t gfx_SetClipRegion(VMState *, const ObjectId *id)
{
    RenderTarget *target = disp_GetCurrentOutput();
    if (!target)
        return ERR_OUTPUTDEVICE;
    DisplayRecord *display = disp_GetCurrentDisplay();
    if (display && (display->selection.targetType == MASK ||
                    (display->selection.targetType == ALPHACHANNEL && !display->selection.pens)))
        return ERR_WRONGUSAGE;
    // The handle is tested as well, because an automatic id can carry the number 0 and must not be
    // taken for a request to clear.
    if (!id->handle && (id->id == 0 || id->id == -1)) {
        target->clipRegion = nullptr;
        setCursor(display, 0, 0, 0, target->scaledWidth - 1);
        return 0;
    }
    ClipRegion *r;
    if (int32_t e = gfx_FindClipRegion(id, &r, 0))
        return e;
    // Blits clip to the region's edges instead of the output's: it must lie inside.
    if (int64_t(r->x) + r->width > target->scaledWidth || int64_t(r->y) + r->height > target->scaledHeight)
        return ERR_WRONGCLIPREG;
    // A bare pointer with no count behind it, which is why the freeing functions go through
    // clearActive.
    target->clipRegion = r;
    setCursor(display, r->x, 0, r->x, r->x + r->width - 1);
    return 0;
}

// ---------------------------------------------------------------------------------------------
// The blitter's clip mask

int32_t gfx_MakeBlitClipMask(const ClipRegion *region, EngineBitmap *friendBitmap, int32_t sx, int32_t sy,
                             int32_t dx, int32_t dy, int32_t width, int32_t height, int32_t sourceWidth, int32_t key,
                             EngineBitmap **mask, EngineBitmap **alpha, EngineBitmap **pens,
                             EngineBitmap **extraMask, EngineBitmap **newMask, EngineBitmap **newAlpha,
                             uintptr_t *lockToken)
{
    // The outputs are reset before the first early return, so the caller can test them for
    // something to free whatever the result.
    if (newMask)
        *newMask = nullptr;
    if (newAlpha)
        *newAlpha = nullptr;
    if (lockToken)
        *lockToken = 0;
    if (!region || !region->shape || width < 1 || height < 1 || sx < 0 || sy < 0 || sourceWidth < int64_t(sx) + width)
        return 0;
    EngineBitmap *sourceAlpha = alpha ? *alpha : nullptr;
    EngineBitmap *sourcePens = pens ? *pens : nullptr;
    EngineBitmap *sourceMask = mask ? *mask : nullptr;
    // The source of the 8-bit form and the slot the substitute takes.
    EngineBitmap *plane = sourceAlpha ? sourceAlpha : (sourcePens && key != -1) ? sourcePens : nullptr;
    // Follows the source: its alpha wins, then pens with a key, then pens without a key, which use
    // the extra mask, and otherwise the plain mask. A null slot means the caller offers no place
    // for the result.
    EngineBitmap **slot = sourceAlpha ? alpha : plane ? pens : sourcePens ? extraMask : mask;
    if (!slot)
        return 0;
    // The shape and the source are read at the rectangle's positions: a rectangle that the
    // caller did not clip to both would read past them.
    const int64_t rx = int64_t(dx) - region->x, ry = int64_t(dy) - region->y;
    if (rx < 0 || ry < 0 || rx + width > region->shape->width || ry + height > region->shape->height)
        return 0;
    EngineBitmap *read = plane ? plane : sourceMask;
    if (read && (int64_t(sx) + width > read->width || int64_t(sy) + height > read->height))
        return 0;
    const bool eight = plane != nullptr;
    const int32_t fill = sourceAlpha ? 0 : (key & 0xFF);
    // The blitter reads the substitute at the source position, so it needs the rows above it too:
    // sy 5 and height 20 make 25 rows. Those extra rows are not filled here.
    const int32_t rows = sy + height;

    EngineBitmap *substitute;
    uint8_t *out;
    int32_t outRow;
    uintptr_t token = 0;
    if (!gfx_AdapterOwnsBitmaps()) {
        outRow = eight ? sourceWidth : maskRowBytes(sourceWidth);
        // A plane of 1000 by 200 takes 200000 bytes and fits the first size; one of 1000 by 300
        // makes the buffer grow.
        if (!growWorkBuffer(uint64_t(outRow) * uint64_t(rows)))
            return 0;
        workRaw = RawBitmap{eight ? BITMAP_ALPHA : BITMAP_MASK, sourceWidth, rows, workBuffer, outRow, 1};
        workBitmap = EngineBitmap{eight ? BITMAP_ALPHA : BITMAP_MASK, &workRaw, sourceWidth, rows, 0, 0, 0};
        substitute = &workBitmap;
        out = workBuffer;
    } else {
        substitute = eight ? gfx_AllocAlpha(sourceWidth, rows, 0, nullptr, 0)
                           : gfx_AllocMask(friendBitmap, sourceWidth, rows, 0, nullptr, 0);
        if (!substitute)
            return 0;
        // This lock stays held on success and passes to the caller through the token.
        token = gfx_LockBitmap(substitute, &out, &outRow, 1);
        if (!token) {
            eight ? gfx_FreeAlpha(substitute) : gfx_FreeMask(substitute);
            return 0;
        }
    }
    // A zero token means the work buffer is in use, which is kept for the next call; otherwise the
    // new plane is unlocked and then freed. No slot has been written yet, so the caller's source
    // stays in place.
    auto fail = [&]() {
        if (token) {
            gfx_UnlockBitmap(token);
            eight ? gfx_FreeAlpha(substitute) : gfx_FreeMask(substitute);
        }
        return 0;
    };

    PlaneLock shape(const_cast<EngineBitmap *>(region->shape), 0);
    PlaneLock source(eight ? plane : sourceMask, 0);
    if (!shape.ok || !source.ok)
        return fail();
    if (eight) {
        gfx_CombineClipMask(shape.pixels, shape.bytesPerRow, region->x, region->y, dx, dy, out, sx, sy, outRow, width,
                            height, nullptr, source.pixels, source.bytesPerRow, fill);
    } else if (!sourceMask || source.bytesPerRow == outRow) {
        // The call takes a single stride for source mask and output, so the whole block can go in
        // one call only if both rows are equally long.
        gfx_CombineClipMask(shape.pixels, shape.bytesPerRow, region->x, region->y, dx, dy, out, sx, sy, outRow, width,
                            height, source.pixels, nullptr, 0, 0);
    } else {
        // A source mask laid out for a wider friend: one row at a time, each at its own stride.
        for (int32_t j = 0; j < height; j++)
            gfx_CombineClipMask(shape.pixels, shape.bytesPerRow, region->x, region->y, dx, dy + j,
                                out + intptr_t(sy + j) * outRow, sx, 0, outRow, width, 1,
                                source.pixels + intptr_t(sy + j) * source.bytesPerRow, nullptr, 0, 0);
    }

    *slot = substitute;
    // Only an adapter's plane is handed over for freeing. With the work buffer these outputs stay
    // null, so the caller frees nothing.
    if (token) {
        if (eight && newAlpha)
            *newAlpha = substitute;
        if (!eight && newMask)
            *newMask = substitute;
        if (lockToken)
            *lockToken = token;
    }
    return 1;
}

// The list of background pictures: lookup, nodes, the three bitmap sets, freeing with the rule
// that keeps a picture alive while layers or a display still show it, and the attributes.
#include <cstddef>
#include <cstring>

#include "core/os/os.h"
#include "core/util/util.h"
#include "display/disp.h"
#include "gfx/gfx_bitmap.h"
#include "gfx/clip/gfx_clipregion.h"
#include "gfx/palette/pal_standard.h"
#include "image/bgpic/bgpic.h"
#include "image/bgpic/bgpic_buttons.h"
#include "image/brush/brush.h"
#include "image/img.h"
#include "layers/layer.h"
#include "layers/layer_display.h"
#include "layers/layer_model.h"
#include "plugins/plug.h"
#include "vm/aux/aux_args_conv.h"
#include "vm/err/err.h"
#include "vm/err/err_codes.h"
#include "vm/vm.h"

namespace {

// Background pictures live in one singly linked list, chained through the header inside each node.
// Lookups walk it by id and, before a modification, let layers that show parts of the picture move
// to a copy. Freeing an id either deletes the node or turns it into a kept-alive one without a
// number, which a later sweep deletes once no display or layer uses it. A node's source, scaled
// and shown bitmap sets may share bitmaps, so pointers are compared between sets before anything
// is freed.
ObjectNode *bgpicList = nullptr;

// The initialisers are positional, so the functions must stand in the member order of
// BGPicLayerHooks.
const BGPicLayerHooks kLayersLibrary = {layer_DetachObject, layer_RetargetLayers, layer_IsObjectUsed,
                                        layer_CountLayers};
// Stays non-null, because bgpic_SetLayerHooks falls back to the library table; callers therefore
// use it unchecked.
const BGPicLayerHooks *layerHooks = &kLayersLibrary;

// Steps back from the embedded header to the node around it. Null must be tested first:
// subtracting the offset from it would give a bogus pointer, and the list walks end on null.
BGPicNode *nodeOf(ObjectNode *n)
{
    return n ? reinterpret_cast<BGPicNode *>(reinterpret_cast<char *>(n) - offsetof(BGPicNode, header)) : nullptr;
}

ObjectId ownId(const BGPicNode *b)
{
    return ObjectId{b->header.id, b->header.handle};
}

// The layer copy of a modifying lookup: made kept alive, so that it lives exactly as long as the
// layers that now show it.
int32_t copyForLayers(VMState *vm, void *node, void **copy)
{
    *copy = nullptr;
    // A non-null handle asks for an automatic id, the convention bgpic_AllocNode follows; the 1 is
    // only a marker and is not dereferenced here.
    ObjectId id{0, reinterpret_cast<void *>(1)};
    BGPicNode *made;
    if (int32_t e = bgpic_CopyBGPic(vm, static_cast<BGPicNode *>(node), &id, &made))
        return e;
    // Hides the copy from lookups without LOOKUP_KEPTALIVE and lets bgpic_FreeUnusedKeptAlive
    // delete it after its last use.
    made->keptAlive = 1;
    *copy = made;
    return 0;
}

using FreeFn = void (*)(EngineBitmap *);

// The slot is cleared even when its bitmap is kept, since the keeping set then remains the holder.
void freeSlot(EngineBitmap *&slot, FreeFn fn, EngineBitmap *keep1, EngineBitmap *keep2)
{
    if (slot && slot != keep1 && slot != keep2)
        fn(slot);
    slot = nullptr;
}

// Frees one set's slots except those that a kept set holds as well.
void freeSet(TargetBitmaps &set, const TargetBitmaps *keep1, const TargetBitmaps *keep2)
{
    // Stands in for a missing keep set. Its null slots protect nothing, as freeSlot skips empty
    // slots before comparing.
    const TargetBitmaps none{};
    const TargetBitmaps &a = keep1 ? *keep1 : none;
    const TargetBitmaps &b = keep2 ? *keep2 : none;
    freeSlot(set.pixels, gfx_FreePixelBitmap, a.pixels, b.pixels);
    freeSlot(set.mask, gfx_FreeMask, a.mask, b.mask);
    freeSlot(set.alpha, gfx_FreeAlpha, a.alpha, b.alpha);
    freeSlot(set.pens, gfx_FreePenPlane, a.pens, b.pens);
}

// Slots of a kept set that still point at bitmaps of a set being freed would dangle.
void dropShared(TargetBitmaps &kept, const TargetBitmaps &freed)
{
    if (kept.pixels && kept.pixels == freed.pixels)
        kept.pixels = nullptr;
    if (kept.mask && kept.mask == freed.mask)
        kept.mask = nullptr;
    if (kept.alpha && kept.alpha == freed.alpha)
        kept.alpha = nullptr;
    if (kept.pens && kept.pens == freed.pens)
        kept.pens = nullptr;
}

}  // namespace


namespace {

// The id is free for a new picture at once; whatever still shows this one keeps it.
void release(VMState *vm, BGPicNode *b, bool countDisplays)
{
    // The same form that bgpic_AllocNode gives an automatic id: number 0 and the node's own
    // address as handle.
    const ObjectId autoId{0, b};
    // Runs before the decision, so layers already refer to the automatic id when the old one is
    // given up.
    const uint32_t layers = layerHooks->retarget(BGPICPART, &autoId, b);
    if (layers || (countDisplays && bgpic_IsShownOnDisplay(b))) {
        // The node stays in the list but no longer answers to its number. Header and target.owner
        // have to change together, because bgpic_GetInfo reports the owner.
        b->header.id = 0;
        b->header.handle = b;
        b->target.owner = autoId;
        b->keptAlive = 1;
        return;
    }
    bgpic_DeleteBGPic(vm, b);
}

}  // namespace

void bgpic_SetLayerHooks(const BGPicLayerHooks *hooks)
{
    layerHooks = hooks ? hooks : &kLayersLibrary;
}

ObjectNode **bgpic_ListHead()
{
    return &bgpicList;
}

// Skipped or unmatched nodes do not end the search. On an error the result stays null, and the
// lock matters only to lookups with LOOKUP_MODIFY.
int32_t bgpic_FindBGPic(VMState *vm, const ObjectId *id, BGPicNode **node, uint32_t flags)
{
    *node = nullptr;
    for (ObjectNode *n = bgpicList; n; n = n->next) {
        if (!obj_NodeMatches(n, id))
            continue;
        BGPicNode *b = nodeOf(n);
        if (!(flags & LOOKUP_KEPTALIVE) && b->keptAlive)
            continue;
        if (flags & LOOKUP_MODIFY) {
            if (b->locked)
                return ERR_LOCKEDOBJ;
            // Layers that show parts of the picture keep showing it as it was.
            if (!(flags & LOOKUP_NOLAYERCOPY)) {
                // The copy is meant for the layers alone; the caller still gets the original node
                // to modify.
                void *copy = nullptr;
                if (int32_t e = layerHooks->detach(vm, BGPICPART, id, copyForLayers, b, &copy))
                    return e;
            }
        }
        *node = b;
        return 0;
    }
    // Only a numeric id can be named in the error message, so a handle gets a different code.
    if (id->handle)
        return ERR_FINDARRAY;
    err_SetNumberArg(id->id);
    return ERR_FINDBGPIC;
}

void bgpic_AppendNode(BGPicNode *node)
{
    node->header.type = OBJ_BGPIC;
    node->header.next = nullptr;
    // Walking the links rather than the nodes means an empty list needs no special case: the tail
    // is then bgpicList itself.
    ObjectNode **tail = &bgpicList;
    while (*tail)
        tail = &(*tail)->next;
    *tail = &node->header;
}

// Does nothing when the node is not in the list. The node itself is not freed.
void bgpic_RemoveNode(BGPicNode *node)
{
    for (ObjectNode **p = &bgpicList; *p; p = &(*p)->next)
        if (*p == &node->header) {
            *p = node->header.next;
            node->header.next = nullptr;
            return;
        }
}

BGPicNode *bgpic_First()
{
    return nodeOf(bgpicList);
}

BGPicNode *bgpic_Next(BGPicNode *bgpic)
{
    return bgpic ? nodeOf(bgpic->header.next) : nullptr;
}

// On success the node keeps the passed pointers and frees them later in bgpic_DeleteBGPic. On
// ERR_MEM nothing has been taken over, so the caller still has to free them.
int32_t bgpic_AllocNode(ObjectId *id, uint32_t imageType, int32_t width, int32_t height, int32_t pixelsPerRow,
                        ImageHandle *image, EngineBitmap *pixelBitmap, uint32_t *decoderPalette,
                        int32_t transparentColour, EngineBitmap *mask, EngineBitmap *alpha, EngineBitmap *penPlane,
                        int32_t depth, uint32_t *palette, const BackgroundFill *fill, CycleRange *colourRanges,
                        uint32_t colourRangeCount, const char *formatName, BGPicNode **node)
{
    if (node)
        *node = nullptr;
    auto *b = static_cast<BGPicNode *>(os_Alloc(sizeof(BGPicNode), 1));
    if (!b)
        return ERR_MEM;
    // The node's address serves as a unique handle. It is written back through id, and must be
    // settled before the header and the render target are filled from it.
    if (id->handle) {
        id->id = 0;
        id->handle = b;
    }
    b->header.id = id->id;
    b->header.handle = id->handle;
    gfx_InitRenderTarget(&b->target, OBJ_BGPIC, b, 0, id, pixelBitmap, mask, alpha, penPlane, width, height, depth,
                         1);
    b->target.palette = palette;
    b->image = image;
    b->pixelsPerRow = pixelsPerRow;
    b->imageType = imageType;
    b->transparentColor = transparentColour;
    b->decoderPalette = decoderPalette;
    b->colourRanges = colourRanges;
    b->colourRangeCount = colourRangeCount;
    if (fill)
        b->fill = *fill;
    util_StrCopy(b->formatName, sizeof b->formatName, formatName ? formatName : "");
    bgpic_AppendNode(b);
    if (node)
        *node = b;
    return 0;
}

// Compares a set with the next larger one: shown with scaled, otherwise scaled with source. Only
// pixels and pens decide, so a set that differs just in mask or alpha does not count as separate.
bool bgpic_IsSeparateSet(const BGPicNode *b, uint32_t set)
{
    const RenderTarget &t = b->target;
    const TargetBitmaps &s = set == BGPICSET_SHOWN ? t.shown : t.scaled;
    const TargetBitmaps &larger = set == BGPICSET_SHOWN ? t.scaled : t.source;
    return s.pixels != larger.pixels || s.pens != larger.pens;
}

void bgpic_FreeBitmapSets(BGPicNode *b, uint32_t sets)
{
    RenderTarget &t = b->target;
    // The smaller sets may hold base bitmaps, so they go along with the base.
    if (sets & BGPICSET_BASE)
        sets = BGPICSET_ALL;
    // Example: for BGPICSET_CURRENT with shown and scaled on the same pixels, shown is added.
    // freeSet then only clears its shared slots, and the bitmap is freed once, with the scaled
    // set.
    if ((sets & BGPICSET_CURRENT) && !bgpic_IsSeparateSet(b, BGPICSET_SHOWN))
        sets |= BGPICSET_SHOWN;
    if (sets & BGPICSET_SHOWN)
        freeSet(t.shown, &t.scaled, &t.source);
    if (sets & BGPICSET_CURRENT) {
        // A separate shown set can still share a mask or alpha with scaled. Such slots must be
        // emptied before the scaled set is freed.
        dropShared(t.shown, t.scaled);
        freeSet(t.scaled, &t.source, nullptr);
    }
    if (sets & BGPICSET_BASE) {
        freeSet(t.source, nullptr, nullptr);
        os_Free(t.palette);
        t.palette = nullptr;
    }
}

// True while drawing goes to the picture's own target or to another target that the picture owns.
// bgpic_FreeBGPic refuses to free it in that state.
bool bgpic_IsActiveOutput(const BGPicNode *b)
{
    DisplayRecord *d = disp_GetCurrentDisplay();
    if (!d || d->selection.targetType == SELTARGET_DISPLAY)
        return false;
    const RenderTarget *t = disp_GetCurrentOutput();
    return t && (t == &b->target || (t->ownerKind == OBJ_BGPIC && t->ownerNode == b));
}

uint32_t bgpic_IsTransparent(const BGPicNode *b)
{
    const RenderTarget &t = b->target;
    if (t.source.mask || t.source.alpha)
        return 1;
    // A pen picture needs a transparent pen, where -1 means none. Without pens only a mask or
    // alpha counts.
    return t.source.pens && b->transparentColor != -1 ? 1 : 0;
}

// Deletes unconditionally; release and bgpic_FreeUnusedKeptAlive check for remaining users before
// they call it.
void bgpic_DeleteBGPic(VMState *vm, BGPicNode *b)
{
    // No callback may run on a button of a picture that is gone.
    evt_FreeAllButtons(vm, b);
    // From here on lookups no longer find the node while its parts are being freed.
    bgpic_RemoveNode(b);
    // The buttons went first: freeing one reaches into its layer.
    layer_FreeAllLayers(vm, b, 0, 0);
    img_Release(b->image);
    b->image = nullptr;
    bgpic_FreeBitmapSets(b, BGPICSET_ALL);
    bgpic_FreeFillTexture(&b->fill);
    os_Free(b->decoderPalette);
    os_Free(b->colourRanges);
    sprite_FreeOnScreenList(b);
    obj_FreeDataList(vm, b->header.data);
    os_Free(b);
}

int32_t bgpic_FreeBGPic(VMState *vm, const ObjectId *id, uint32_t strict)
{
    BGPicNode *b;
    // Looked up without LOOKUP_MODIFY, so an active output is reported before a lock is. If
    // nothing is found, the next lookup deals with the error.
    if (bgpic_FindBGPic(vm, id, &b, LOOKUP_NOLAYERCOPY) == 0 && bgpic_IsActiveOutput(b))
        return ERR_MODIFYABGPIC;
    // Without strict a missing picture counts as success, but a locked one is still an error. No
    // layer copy is needed, as release points the layers at this very node.
    if (int32_t e = bgpic_FindBGPic(vm, id, &b, LOOKUP_MODIFY | LOOKUP_NOLAYERCOPY))
        return strict || e == ERR_LOCKEDOBJ ? e : 0;
    release(vm, b, true);
    return 0;
}

void bgpic_FreeBGPic(VMState *vm, BGPicNode *b)
{
    // The display that owned it is letting it go; only layers can still show it.
    release(vm, b, false);
}

void bgpic_FreeUnusedKeptAlive(VMState *vm)
{
    for (BGPicNode *b = bgpic_First(); b;) {
        // Fetched first, because deletion frees the node that holds the link.
        BGPicNode *next = bgpic_Next(b);
        const ObjectId own = ownId(b);
        if (b->keptAlive && !bgpic_IsShownOnDisplay(b) && !layerHooks->isUsed(BGPICPART, &own, 0, nullptr, 0))
            bgpic_DeleteBGPic(vm, b);
        b = next;
    }
}

void bgpic_FreeAll(VMState *vm)
{
    // Displays and layers are not asked here: each picture goes, kept alive or not. The loop
    // rereads the head, since each deletion unlinks it.
    bgpic_RemoveButtonHost();
    while (BGPicNode *b = bgpic_First())
        bgpic_DeleteBGPic(vm, b);
    bgpicList = nullptr;
}

void bgpic_GetInfo(const BGPicNode *bgpic, BGPicInfo *out)
{
    std::memset(out, 0, sizeof *out);
    // Set before the null test, so that a missing picture also reads as having no transparent pen;
    // 0 would be a valid pen.
    out->transparentPen = -1;
    if (!bgpic)
        return;
    const RenderTarget &t = bgpic->target;
    out->id = t.owner;
    out->width = t.scaledWidth;
    out->height = t.scaledHeight;
    out->depth = t.depth;
    // Depths 1 to 8 are palette pictures; for others palette and transparentPen keep their empty
    // values. The pointers handed out still belong to the picture.
    const bool pens = t.depth > 0 && t.depth <= 8;
    out->palette = pens ? t.palette : nullptr;
    out->pens = t.source.pens;
    if (pens)
        out->transparentPen = bgpic->transparentColor;
    out->cycles = reinterpret_cast<const uint8_t *>(bgpic->colourRanges);
    out->cycleCount = bgpic->colourRangeCount;
}

// Returns the number of values pushed, or an error code. Kept-alive pictures can be queried too.
int32_t bgpic_GetAttribute(VMState *vm, int32_t attribute, ObjectId *id)
{
    BGPicNode *b;
    if (int32_t e = bgpic_FindBGPic(vm, id, &b, LOOKUP_KEPTALIVE))
        return e;
    const RenderTarget &t = b->target;
    const bool pens = t.depth >= 1 && t.depth <= 8;
    // This is -1 seen as an unsigned 32-bit number, so a transparentColor of -1 also comes out as
    // this value through the uint32_t cast.
    constexpr double kNone = 4294967295.0;
    switch (attribute) {
    case BGPICATTR_WIDTH: vm_PushNumber(vm, t.scaledWidth); return 1;
    case BGPICATTR_HEIGHT: vm_PushNumber(vm, t.scaledHeight); return 1;
    case BGPICATTR_TRANSPARENTCOLOR:
        // One field holds either a colour or a pen. The attribute that does not suit the depth
        // reports none; BGPICATTR_TRANSPARENTPEN does the reverse.
        vm_PushNumber(vm, pens ? kNone : double(uint32_t(b->transparentColor)));
        return 1;
    case BGPICATTR_LAYERS: vm_PushNumber(vm, layerHooks->count(b)); return 1;
    case BGPICATTR_TYPE: vm_PushNumber(vm, b->imageType); return 1;
    case BGPICATTR_HASMASK: vm_PushNumber(vm, t.scaled.mask ? 1 : 0); return 1;
    case BGPICATTR_HASALPHA: vm_PushNumber(vm, t.scaled.alpha ? 1 : 0); return 1;
    case BGPICATTR_FORMAT: vm_PushCString(vm, b->formatName); return 1;
    case BGPICATTR_CLIPREGION:
        if (!t.clipRegion) {
            vm_PushNumber(vm, -1);
            return 1;
        } else {
            const ObjectId r{t.clipRegion->header.id, t.clipRegion->header.handle};
            return aux_PushObjectId(vm, &r);
        }
    case BGPICATTR_LOADER: vm_PushCString(vm, plug_GetLoaderName(reinterpret_cast<uintptr_t>(b->loader))); return 1;
    case BGPICATTR_SPRITES: vm_PushNumber(vm, sprite_CountOnScreen(b)); return 1;
    case BGPICATTR_DEPTH: vm_PushNumber(vm, t.depth); return 1;
    case BGPICATTR_PALETTE: return pal_PushPaletteTable(vm, pens ? t.palette : nullptr, pens ? t.depth : 0);
    case BGPICATTR_TRANSPARENTPEN:
        vm_PushNumber(vm, pens ? double(uint32_t(b->transparentColor)) : kNone);
        return 1;
    case BGPICATTR_CYCLE: return pal_PushCycleTable(vm, b->colourRanges, int32_t(b->colourRangeCount));
    default: return ERR_UNKNOWNATTR;
    }
}

void bgpic_ClearLayerClipRegion(ClipRegion *region)
{
    // Walks the raw list, so kept-alive pictures are covered as well.
    for (ObjectNode *n = bgpicList; n; n = n->next)
        layer_ClearClipRegion(&nodeOf(n)->target, region);
}

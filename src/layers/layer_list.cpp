// The layer list of a background picture: lookups by position and name, counting, the walk over
// a layer or a group, the covering test, and moving a layer to a stacking position.
#include <cstring>

#include "gfx/clip/gfx_clipregion.h"

#include "display/disp.h"
#include "image/bgpic/bgpic.h"
#include "layers/layer.h"
#include "layers/layer_button.h"
#include "layers/layer_display.h"
#include "layers/layer_model.h"
#include "text/font.h"
#include "text/txt.h"
#include "vm/chr.h"
#include "vm/err/err.h"
#include "vm/err/err_codes.h"
#include "vm/vm.h"

namespace {

mvLayer *first(const RenderTarget *bgpic)
{
    // A NULL picture yields no first layer, so the loops below that start here simply run zero
    // times for it.
    return bgpic ? reinterpret_cast<mvLayer *>(util_FirstNode(&bgpic->layers)) : nullptr;
}

mvLayer *next(const mvLayer *layer)
{
    return reinterpret_cast<mvLayer *>(util_NextNode(&layer->node));
}

// The header's second word is the list's NULL tail, so a predecessor whose own predecessor word
// is NULL is the header.
mvLayer *previous(const mvLayer *layer)
{
    // Stepping one pointer past the start of p reads p's own predecessor word. For a real layer
    // that word is set; for the header it is the NULL tail, so the backmost layer gets NULL
    // instead of the header cast to a layer.
    ListNode *p = layer->node.prev;
    return p && util_NodeNext(reinterpret_cast<const char *>(p) + sizeof(ListNode *)) ? reinterpret_cast<mvLayer *>(p)
                                                                                       : nullptr;
}

mvLayer *last(const RenderTarget *bgpic)
{
    // The emptiness test has to come first, because tailPred of an empty list does not name a
    // layer.
    if (!bgpic || util_IsListEmpty(&bgpic->layers))
        return nullptr;
    return reinterpret_cast<mvLayer *>(bgpic->layers.tailPred);
}

// Script numbers become positions toward zero, saturating; NaN names no layer.
int32_t toPosition(double d)
{
    // Only NaN differs from itself. Zero works as "no layer" because positions start at 1.
    if (d != d)
        return 0;
    // Both limits are tested before the cast, since converting an out-of-range double to int32_t
    // is undefined in C++. Within range the cast drops the fraction: 2.9 becomes 2 and -0.5
    // becomes 0.
    if (d <= -2147483648.0)
        return INT32_MIN;
    if (d >= 2147483647.0)
        return INT32_MAX;
    return static_cast<int32_t>(d);
}

bool namesEqual(const char *a, const char *b)
{
    // A layer without a name matches nothing, not even a NULL name.
    return a && b && chr_StrCaseCmp(a, b) == 0;
}

bool hasGroup(const mvLayer *layer, const char *group)
{
    // Steps over each name and its NUL until the empty name that ends the block: in "a", "bc", ""
    // the steps are 2 and 3 bytes. A NULL block means no groups.
    for (const char *g = layer->groups; g && *g; g += std::strlen(g) + 1)
        if (chr_StrCaseCmp(g, group) == 0)
            return true;
    return false;
}

RenderTarget *currentTarget()
{
    // Unlike layer_CurrentLayerTarget, this gives the picture even while the display has its
    // layers switched off.
    BGPicNode *b = layer_CurrentBGPic();
    return b ? &b->target : nullptr;
}

bool overlaps(const LayerImage *a, const LayerImage *b)
{
    // The far edges are inclusive: x 10 with width 5 covers 10 to 14, so a neighbour starting at
    // 15 does not overlap.
    const int32_t ax2 = a->screenX + a->screenWidth - 1, ay2 = a->screenY + a->screenHeight - 1;
    const int32_t bx2 = b->screenX + b->screenWidth - 1, by2 = b->screenY + b->screenHeight - 1;
    return a->screenX <= bx2 && b->screenX <= ax2 && a->screenY <= by2 && b->screenY <= ay2;
}

// The full extent of what a front layer paints: its image grown by its border and its shadow,
// which lie outside the image's rectangle.
void paintedBounds(const mvLayer *layer, LayerImage *img)
{
    // One margin is used on all four sides, whatever way the shadow falls. With border 2, shadow
    // size 3 and radius 1.5 it is 2 + 3 + 2 = 7, so a width of 100 becomes 114. Negative sizes
    // count as 0, and adding 0.999 rounds a fractional radius up.
    int32_t grow = 0;
    if (layer->border.enabled)
        grow += layer->border.size > 0 ? layer->border.size : 0;
    if (layer->shadow.enabled)
        grow += (layer->shadow.size > 0 ? layer->shadow.size : 0) + static_cast<int32_t>(layer->shadow.radius + 0.999);
    img->screenX -= grow;
    img->screenY -= grow;
    img->screenWidth += 2 * grow;
    img->screenHeight += 2 * grow;
}

}  // namespace

// ---- the current picture ----

BGPicNode *layer_CurrentBGPic()
{
    DisplayRecord *d = disp_GetCurrentDisplay();
    return d ? d->bgpic : nullptr;
}

// NULL when there is no display, no picture, or the layers are off; layer_GetNthLayer accepts that
// NULL and finds nothing.
RenderTarget *layer_CurrentLayerTarget(VMState *)
{
    DisplayRecord *d = disp_GetCurrentDisplay();
    return d && d->layersOn && d->bgpic ? &d->bgpic->target : nullptr;
}

// ---- lookups ----

mvLayer *layer_GetNthLayer(RenderTarget *bgpic, int32_t n)
{
    // Rejects 0 and negative positions, including the 0 that toPosition makes of NaN, before the
    // countdown starts.
    if (n < 1)
        return nullptr;
    for (mvLayer *l = first(bgpic); l; l = next(l))
        if (--n == 0)
            return l;
    return nullptr;
}

int32_t layer_CountLayers(BGPicNode *bgpic)
{
    int32_t n = 0;
    for (mvLayer *l = first(bgpic ? &bgpic->target : nullptr); l; l = next(l))
        ++n;
    return n;
}

int32_t layer_CountAllLayers()
{
    int32_t n = 0;
    for (BGPicNode *b = bgpic_First(); b; b = bgpic_Next(b))
        n += layer_CountLayers(b);
    return n;
}

// Compares node addresses only. A layer that is not in this list gives -1, whereas
// layer_FindLayerByName reports a miss as 0.
int32_t layer_GetLayerIndex(RenderTarget *bgpic, const mvLayer *layer)
{
    int32_t n = 1;
    for (mvLayer *l = first(bgpic); l; l = next(l), ++n)
        if (l == layer)
            return n;
    return -1;
}

int32_t layer_FindLayerByName(RenderTarget *bgpic, const char *name)
{
    if (!bgpic)
        bgpic = currentTarget();
    // Counting runs from the back, so when several layers share a name the backmost one wins.
    int32_t n = 1;
    for (mvLayer *l = first(bgpic); l; l = next(l), ++n)
        if (namesEqual(l->name, name))
            return n;
    return 0;
}

// Turns a script argument into a position. A number is not checked against the list, so the caller
// must still handle layer_GetNthLayer finding nothing; a name that matches no layer raises an
// error here. A string such as "3" is looked up as a name, not read as a number.
int32_t layer_GetLayerArg(VMState *vm, int32_t index, RenderTarget *bgpic)
{
    const int32_t type = vm_Type(vm, index);
    if (type == VT_NUMBER)
        return toPosition(vm_ToNumber(vm, index));
    if (type == VT_STRING) {
        const char *name = vm_ToString(vm, index);
        if (int32_t n = layer_FindLayerByName(bgpic, name))
            return n;
        // The error's argument is set before raising, since control does not come back from
        // vm_RaiseError: no return value follows either call.
        err_SetStringArg(name);
        vm_RaiseError(vm, ERR_FINDLAYER);
    }
    err_SetNumberArg(index);
    vm_RaiseError(vm, ERR_STRORNUM);
}

int32_t layer_GetLayerField(VMState *vm, int32_t tableIndex, const char *key, int32_t *layer, uint32_t *found)
{
    // A relative index is made absolute before the key is pushed, because the push shifts it: with
    // 5 values on the stack, -1 becomes 5, while after the push -1 would mean the key.
    const int32_t t = tableIndex < 0 ? vm_GetTop(vm) + tableIndex + 1 : tableIndex;
    vm_PushCString(vm, key);
    vm_GetTable(vm, t);
    const int32_t type = vm_Type(vm, -1);
    // An absent key is not an error: the result is 0, and *layer and *found keep whatever the
    // caller put there.
    if (type == VT_NIL) {
        vm_Pop(vm, 1);
        return 0;
    }
    // Checking the type here keeps layer_GetLayerArg from reporting the temporary stack slot as
    // the number of a bad argument.
    if (type != VT_NUMBER && type != VT_STRING) {
        vm_Pop(vm, 1);
        vm_RaiseError(vm, ERR_WRONGUSAGE);
    }
    // The value stays on the stack while the lookup may raise, so the name stays alive.
    *layer = layer_GetLayerArg(vm, vm_GetTop(vm), currentTarget());
    vm_Pop(vm, 1);
    if (found)
        *found = 1;
    return 1;
}

int32_t layer_GetLayerOrGroup(VMState *vm, int32_t index, RenderTarget *bgpic, mvLayer **layer, int32_t *member,
                              uint32_t *moreFollow)
{
    *layer = nullptr;
    *moreFollow = 0;
    const int32_t type = vm_Type(vm, index);
    int32_t position = 0;
    if (type == VT_NUMBER) {
        // A number names a single layer, so it skips the group search and is range-checked by the
        // lookup at the end.
        position = toPosition(vm_ToNumber(vm, index));
    } else if (type == VT_STRING) {
        const char *name = vm_ToString(vm, index);
        position = layer_FindLayerByName(bgpic, name);
        // A layer's own name takes precedence; the string is tried as a group only when no layer
        // bears it.
        if (!position) {
            // A group: the members in list order; the one asked for, and where the next one is.
            int32_t seen = 0;
            mvLayer *found = nullptr;
            // Each call recounts from the back. For members A, B, C, index 0 gives A and hands
            // back 1, 1 gives B and hands back 2, and 2 gives C and hands back -1. A member
            // removed or restacked between calls shifts the indexes of others.
            for (mvLayer *l = first(bgpic); l; l = next(l)) {
                if (!hasGroup(l, name))
                    continue;
                // The walk goes one member beyond the wanted one, which is how it learns that
                // another call is needed.
                if (found) {
                    *member = seen;
                    *moreFollow = 1;
                    *layer = found;
                    return 0;
                }
                if (seen == *member)
                    found = l;
                ++seen;
            }
            // Also reached when the group exists but has no member with that index, so a caller
            // must stop at -1 rather than pass it back in.
            if (!found) {
                err_SetStringArg(name);
                return ERR_FINDLAYER;
            }
            // The last member: more-follow tells the caller that the group had several.
            *member = -1;
            *moreFollow = seen > 1 ? 1 : 0;
            *layer = found;
            return 0;
        }
    } else {
        err_SetNumberArg(index);
        return ERR_STRORNUM;
    }
    *member = -1;
    *layer = layer_GetNthLayer(bgpic, position);
    return *layer ? 0 : ERR_LAYERRANGE;
}

uint32_t layer_IsUncovered(RenderTarget *bgpic, const mvLayer *layer)
{
    // Only the layer's bare image rectangle is tested. Without an on-screen record there is
    // nothing to cover.
    const LayerImage *own = layer->data[LAYERDATA_SCREEN];
    if (!own)
        return 1;
    // The list runs from back to front, so only the layers after this one can cover it. Their
    // transparency is not considered: a translucent layer in front still counts.
    for (mvLayer *l = next(layer); l; l = next(l)) {
        if (l->hidden || l->selectionPending || !l->data[LAYERDATA_SCREEN])
            continue;
        // A front layer's shadow and border paint outside its image: the direct path must not
        // paint over them, so the whole painted extent counts.
        LayerImage front = *l->data[LAYERDATA_SCREEN];
        paintedBounds(l, &front);
        if (overlaps(own, &front))
            return 0;
    }
    (void)bgpic;
    return 1;
}

uint32_t layer_IsMergeMember(const mvLayer *layer)
{
    if (!layer || layer->type == OBJ_MERGED)
        return 0;
    for (mvLayer *l = first(currentTarget()); l; l = next(l)) {
        if (l->type != OBJ_MERGED || !l->data[LAYERDATA_CURRENT])
            continue;
        // The cast relies on the image being the first field of MergedLayerData, so both share one
        // address.
        const auto *m = reinterpret_cast<const MergedLayerData *>(l->data[LAYERDATA_CURRENT]);
        // Stops at the closing NULL, or at the capacity if the array is full.
        for (int32_t i = 0; i < LAYER_MAXMERGED && m->members[i]; ++i)
            if (m->members[i] == layer)
                return 1;
    }
    return 0;
}

uint32_t layer_IsShapeType(int32_t kind)
{
    switch (kind) {
    case OBJ_BOX:
    case OBJ_CIRCLE:
    case OBJ_ELLIPSE:
    case OBJ_POLYGON:
    case OBJ_ARC:
    case OBJ_VECTORPATH:
        return 1;
    default:
        return 0;
    }
}

// Lines count here, although layer_IsShapeType leaves them out.
uint32_t layer_CanDrawWithPens(VMState *, const mvLayer *layer, uint32_t)
{
    switch (layer->type) {
    case OBJ_BOX:
    case OBJ_CIRCLE:
    case OBJ_ELLIPSE:
    case OBJ_LINE:
    case OBJ_POLYGON:
    case OBJ_ARC:
    case OBJ_VECTORPATH:
        return 1;
    case OBJ_TEXTOUT:
    case OBJ_PRINT: {
        const auto *t = reinterpret_cast<const TextDrawData *>(layer->data[LAYERDATA_CURRENT]);
        auto *font = t ? static_cast<FontHandle *>(t->style.font) : nullptr;
        // Text qualifies only with glyphs of at most 8 bits; a missing record or font gives 0.
        return font && font_GetGlyphDepth(font) < 9 ? 1 : 0;
    }
    default:
        // A text object's font is not reachable from its record yet.
        return 0;
    }
}

// ---- stacking ----

uint32_t layer_MoveToPosition(mvLayer *layer, int32_t z)
{
    // The layer must already be linked into the current picture's list, because it is unlinked and
    // put back there.
    BGPicNode *b = layer_CurrentBGPic();
    if (!b)
        return 0;
    ListHeader *list = &b->target.layers;
    // Position 1 is the backmost place and 0 stands for the front. In both cases a layer already
    // there is left alone and the result is 0.
    if (z == 1) {
        if (!previous(layer))
            return 0;
        util_Remove(&layer->node);
        util_AddHead(list, &layer->node);
        return 1;
    }
    if (z == 0) {
        if (!next(layer))
            return 0;
        util_Remove(&layer->node);
        util_AddTail(list, &layer->node);
        return 1;
    }
    // Both lookups come before the removal, which would shift the positions behind the layer.
    const int32_t c = layer_GetLayerIndex(&b->target, layer);
    mvLayer *at = layer_GetNthLayer(&b->target, z);
    // A position beyond the end, or a negative one, brings the layer to the front.
    if (!at) {
        util_Remove(&layer->node);
        util_AddTail(list, &layer->node);
        return 1;
    }
    // Unlinking the layer here would leave no linked neighbour to insert it beside.
    if (at == layer)
        return 1;
    util_Remove(&layer->node);
    // Moving forward, the removal pulls the target one place back, so the layer goes after it;
    // moving backward, it goes before it. In A B C D, moving B to 3 inserts it after C, and moving
    // C to 2 inserts it after A; both give A C B D.
    if (z > c) {
        util_Insert(list, &layer->node, &at->node);
    } else {
        mvLayer *before = previous(at);
        util_Insert(list, &layer->node, before ? &before->node : nullptr);
    }
    return 1;
}

// ---- what the buttons read ----

mvLayer *layer_TopLayer(RenderTarget *bgpic)
{
    return last(bgpic);
}

// Starting from layer_TopLayer and repeating this visits the layers from front to back, ending
// with NULL.
mvLayer *layer_LayerBelow(mvLayer *layer)
{
    return layer ? previous(layer) : nullptr;
}

mvBGPicButton **layer_ButtonSlot(mvLayer *layer)
{
    // Hands out the address of the field, so the caller can replace the button as well as read it;
    // it is valid only as long as the layer.
    return layer ? &layer->button : nullptr;
}

uint32_t layer_IsHidden(const mvLayer *layer)
{
    return layer->hidden ? 1 : 0;
}

void layer_GetScreenRect(const mvLayer *layer, LayerScreenRect *out)
{
    const LayerImage *img = layer->data[LAYERDATA_SCREEN];
    // A layer without an on-screen record reports an empty rectangle instead of leaving *out
    // unset.
    if (!img) {
        *out = LayerScreenRect{0, 0, 0, 0, 0, 0};
        return;
    }
    *out = LayerScreenRect{img->screenX,      img->screenY,      img->screenWidth,
                           img->screenHeight, img->imageOffsetX, img->imageOffsetY};
}

uint32_t layer_GetClipShape(const mvLayer *layer, int32_t *x, int32_t *y, int32_t *width, int32_t *height,
                            EngineBitmap **mask)
{
    *mask = nullptr;
    const LayerImage *img = layer->data[LAYERDATA_SCREEN];
    const ClipRegion *r = img ? img->clipRegion : nullptr;
    // Without a region only *mask is written, as NULL; the four numbers hold a value only when the
    // result is 1. The mask handed out is the region's own bitmap, not a copy.
    if (!r)
        return 0;
    *x = r->x;
    *y = r->y;
    *width = r->width;
    *height = r->height;
    *mask = r->shape;
    return 1;
}

const char *layer_GetName(const mvLayer *layer)
{
    // Unnamed layers give an empty string, so callers need no NULL test. The text stays the
    // layer's.
    return layer->name ? layer->name : "";
}

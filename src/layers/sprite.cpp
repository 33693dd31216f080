// The list of all sprites: lookup, frames (a link sprite's are its sources'), adding, deleting
// with the link sprites made from a sprite, the late building of preloaded frames, and the
// attributes scripts read.
#include <cmath>
#include <cstring>

#include "core/os/os.h"
#include "formats/anim/fmt_anim.h"
#include "gfx/gfx_bitmap.h"
#include "gfx/palette/pal_standard.h"
#include "gfx/pixel/gfx_argb.h"
#include "image/img.h"
#include "layers/sprite.h"
#include "vm/aux/aux.h"
#include "vm/err/err.h"
#include "vm/err/err_codes.h"
#include "vm/vm.h"
#include "vm/vm_ops.h"

namespace {

// Head of a single list chained through header.next, in order of creation because sprite_AddSprite
// appends. The header is the first member of Sprite, which is what lets a node pointer be cast to
// a sprite and back.
ObjectNode *spriteList = nullptr;

Sprite *nextOf(Sprite *s)
{
    return reinterpret_cast<Sprite *>(s->header.next);
}

// Walks the links rather than the nodes, so removing the first sprite needs no case of its own. A
// sprite that is not in the list changes nothing.
void unlink(Sprite *s)
{
    for (ObjectNode **p = &spriteList; *p; p = &(*p)->next)
        if (*p == &s->header) {
            *p = s->header.next;
            s->header.next = nullptr;
            return;
        }
}

void freeData(VMState *vm, Sprite *s)
{
    // A link sprite owns only its array of source pointers; the frames belong to the sources and
    // must survive it.
    if (s->links) {
        os_Free(s->links);
    } else {
        // The frames go before the stream, since pixels still pending were handed out by the
        // stream and are given back through it.
        anim_FreeFrames(s->pending, s->frames, s->frameCount);
        if (s->pending)
            fmt_ReleaseAnimStream(s->pending);
    }
    s->frames = nullptr;
    s->links = nullptr;
    s->pending = nullptr;
    obj_FreeDataList(vm, s->header.data);
    s->header.data = nullptr;
}

// Compares direct sources only, up to the NULL that ends the array. An ordinary sprite has no
// array and links to nothing.
bool linksTo(const Sprite *link, const Sprite *source)
{
    if (!link->links)
        return false;
    for (Sprite *const *p = link->links; *p; ++p)
        if (*p == source)
            return true;
    return false;
}

}  // namespace

// Hands out the address of the head, not its value, so a holder keeps seeing the list as sprites
// come and go.
ObjectNode **sprite_ListHead()
{
    return &spriteList;
}

int32_t sprite_FindSprite(const ObjectId *id, Sprite **out, uint32_t flags)
{
    *out = nullptr;
    for (ObjectNode *n = spriteList; n; n = n->next) {
        if (!obj_NodeMatches(n, id))
            continue;
        auto *s = reinterpret_cast<Sprite *>(n);
        // A kept copy is passed over and the search goes on, so a later sprite with the same id is
        // still found behind it.
        if (s->keptAlive && !(flags & LOOKUP_KEPTALIVE))
            continue;
        // A locked match ends the search at once, with *out still NULL.
        if ((flags & LOOKUP_MODIFY) && s->locked)
            return ERR_LOCKEDOBJ;
        *out = s;
        return 0;
    }
    if (id->handle)
        return ERR_FINDARRAY;
    err_SetNumberArg(id->id);
    return ERR_FINDSPRITE;
}

AnimFrame *sprite_GetFrame(Sprite *s, int32_t index)
{
    if (!s || index < 0)
        return nullptr;
    if (!s->links)
        return index < s->frameCount && s->frames ? &s->frames[index] : nullptr;
    // Takes each source's frame count off the index until it falls inside one. With sources of 3
    // and 4 frames, index 5 is not below 3, becomes 2, and names the third frame of the second
    // source; index 7 runs off the end and gives NULL.
    for (Sprite **p = s->links; *p; ++p) {
        if (index < (*p)->frameCount)
            return sprite_GetFrame(*p, index);
        index -= (*p)->frameCount;
    }
    return nullptr;
}

int32_t sprite_AddSprite(ObjectId *id, int32_t width, int32_t height, AnimStream *pending, AnimFrame *frames,
                         int32_t frameCount, Sprite **links, Sprite **out)
{
    // next, locked, keptAlive and the data list are not set below, so they rely on the memory
    // arriving zeroed.
    auto *s = static_cast<Sprite *>(os_Alloc(sizeof(Sprite), 1));
    if (!s)
        return ERR_MEM;
    s->header.type = OBJ_SPRITE;
    // An automatic id has number 0 and the sprite's own address as its handle, which is unique for
    // as long as the sprite lives.
    s->header.id = id->handle ? 0 : id->id;
    s->header.handle = id->handle ? s : nullptr;
    if (id->handle)
        id->handle = s;
    s->frames = frames;
    s->width = width;
    s->height = height;
    s->frameCount = frameCount;
    s->links = links;
    s->pending = pending;
    ObjectNode **tail = &spriteList;
    while (*tail)
        tail = &(*tail)->next;
    *tail = &s->header;
    if (out)
        *out = s;
    return 0;
}

bool sprite_IsLinkSource(const Sprite *sprite)
{
    for (ObjectNode *n = spriteList; n; n = n->next)
        if (linksTo(reinterpret_cast<Sprite *>(n), sprite))
            return true;
    return false;
}

void sprite_DeleteSprite(VMState *vm, Sprite *s)
{
    // Unlinking comes first so that the scan below cannot meet this sprite again, while its frames
    // stay alive until it is off the screen.
    unlink(s);
    sprite_RemoveFromScreen(vm, s);
    if (!s->links) {
        // A link sprite made from this one loses frames it would still point into.
        for (Sprite *l = reinterpret_cast<Sprite *>(spriteList); l;) {
            if (linksTo(l, s)) {
                // The nested call changes the list, so a next pointer saved beforehand could point
                // at freed memory. The scan restarts at the head instead, and it ends because each
                // restart has at least one sprite fewer.
                sprite_DeleteSprite(vm, l);
                l = reinterpret_cast<Sprite *>(spriteList);
            } else {
                l = nextOf(l);
            }
        }
    }
    freeData(vm, s);
    os_Free(s);
}

int32_t sprite_FreeById(VMState *vm, const ObjectId *id, uint32_t strict)
{
    Sprite *s;
    // With strict 0 a missing sprite counts as success, which lets the creating commands clear a
    // number that may not be in use.
    if (int32_t e = sprite_FindSprite(id, &s, LOOKUP_MODIFY))
        return strict || e == ERR_LOCKEDOBJ ? e : 0;
    sprite_DeleteSprite(vm, s);
    return 0;
}

void sprite_FreeAll(VMState *vm)
{
    while (spriteList) {
        auto *s = reinterpret_cast<Sprite *>(spriteList);
        // The head moves on before the sprite is freed. Link sprites need no special order here,
        // as freeData never looks into their sources.
        spriteList = s->header.next;
        freeData(vm, s);
        os_Free(s);
    }
}

int32_t sprite_BuildPendingFrames(VMState *)
{
    int32_t first = 0;
    for (ObjectNode *n = spriteList; n; n = n->next) {
        auto *s = reinterpret_cast<Sprite *>(n);
        // A link sprite has no frames of its own and is skipped; its sources are built when the
        // loop reaches their own nodes.
        for (int32_t i = 0; s->frames && i < s->frameCount; i++) {
            AnimFrame &f = s->frames[i];
            if (!f.pendingPixels)
                continue;
            const int32_t e = gfx_CreateBitmapsFromARGB(f.pendingPixels, f.transparentPen, s->width, s->height,
                                                        s->width, 0, 0, nullptr, &f.pixels, &f.mask, nullptr);
            if (e) {
                if (!first)
                    first = e;
                // A frame that fails keeps its pending pixels, so a later call tries it again, and
                // the remaining frames are still built now.
                continue;
            }
            // The pixels must go back the way they came: through the stream's format code if there
            // is a stream, else to the general allocator.
            if (s->pending)
                fmt_FreeAnimFrame(s->pending, f.pendingPixels);
            else
                os_Free(f.pendingPixels);
            f.pendingPixels = nullptr;
            f.depth = f.mask || f.alpha ? 32 : 24;
            img_Release(f.image);
            f.image = nullptr;
        }
        // Counts again after the building, because a failed frame still needs the stream to free
        // its pixels. The reference is dropped only when no frame is pending.
        bool stillPending = false;
        for (int32_t i = 0; s->frames && i < s->frameCount; i++)
            stillPending = stillPending || s->frames[i].pendingPixels;
        if (s->pending && !stillPending) {
            fmt_ReleaseAnimStream(s->pending);
            s->pending = nullptr;
        }
    }
    return first;
}

int32_t sprite_GetAttribute(VMState *vm, int32_t attribute, ObjectId *id)
{
    Sprite *s;
    // Without flags a locked sprite can still be read, but a copy kept for layers is not found.
    if (int32_t e = sprite_FindSprite(id, &s, 0))
        return e;
    SpriteOnScreen on{};
    // Not being on screen is no error yet; only the attributes that call needShown turn it into
    // one.
    const bool shown = sprite_FindOnScreen(id, &on, 0) == 0;
    auto needShown = [&]() -> int32_t {
        if (shown)
            return 0;
        // The lookup above set the error's number.
        return sprite_FindOnScreen(id, &on, 0);
    };
    // Scripts count frames from 1 in argument 4, so 3 becomes index 2 and a missing argument means
    // the first frame. Anything below 1 or above frameCount gives ERR_ANIMFRAME.
    auto frameArg = [&](AnimFrame **f) -> int32_t {
        const int32_t n = vm_TruncInt32(aux_OptNumber(vm, 4, 1));
        *f = n >= 1 && n <= s->frameCount ? sprite_GetFrame(s, n - 1) : nullptr;
        return *f ? 0 : ERR_ANIMFRAME;
    };
    AnimFrame *f = nullptr;
    switch (attribute) {
    case SPRITEATTR_WIDTH: vm_PushNumber(vm, s->width); return 1;
    case SPRITEATTR_HEIGHT: vm_PushNumber(vm, s->height); return 1;
    case SPRITEATTR_NUMFRAMES: vm_PushNumber(vm, s->frameCount); return 1;
    case SPRITEATTR_ONSCREEN: vm_PushNumber(vm, shown ? 1 : 0); return 1;
    case SPRITEATTR_XPOS:
    case SPRITEATTR_YPOS:
    case SPRITEATTR_CURFRAME:
    case SPRITEATTR_ZPOS:
        if (int32_t e = needShown())
            return e;
        // The entry's index starts at 0 for the bottom sprite, so the z position is one more: the
        // bottom sprite reads 1.
        vm_PushNumber(vm, attribute == SPRITEATTR_XPOS       ? on.x
                          : attribute == SPRITEATTR_YPOS     ? on.y
                          : attribute == SPRITEATTR_CURFRAME ? on.frame
                                                             : on.index + 1);
        return 1;
    case SPRITEATTR_HASMASK:
    case SPRITEATTR_HASALPHA:
        // The first frame answers for the whole sprite; if there is none, the result is 0.
        f = sprite_GetFrame(s, 0);
        vm_PushNumber(vm, f && (attribute == SPRITEATTR_HASMASK ? f->mask : f->alpha) ? 1 : 0);
        return 1;
    case SPRITEATTR_TRANSPARENTCOLOR:
    case SPRITEATTR_DEPTH:
    case SPRITEATTR_PALETTE:
    case SPRITEATTR_TRANSPARENTPEN:
        if (int32_t e = frameArg(&f))
            return e;
        if (attribute == SPRITEATTR_DEPTH) {
            vm_PushNumber(vm, f->depth);
        } else if (attribute == SPRITEATTR_PALETTE) {
            // Returns the palette call's own result instead of falling through to the single
            // pushed number.
            return pal_PushPaletteTable(vm, f->palette, f->depth);
        } else {
            // "None" reads as the unsigned word of -1.
            const bool pens = f->palette != nullptr;
            // A frame with a palette answers only the pen attribute, and one without answers only
            // the colour attribute. Asking a palette frame for its colour compares false with true
            // and pushes 4294967295.
            const bool wanted = (attribute == SPRITEATTR_TRANSPARENTPEN) == pens;
            vm_PushNumber(vm, wanted ? double(uint32_t(f->transparentPen)) : 4294967295.0);
        }
        return 1;
    default: return ERR_UNKNOWNATTR;
    }
}

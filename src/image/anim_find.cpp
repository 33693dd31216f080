// The lookup of anims and the late building of preloaded frames. They live apart from the rest
// of the anim engine because the graphics tests put their own lookup in place.
#include <cstring>

#include "core/os/os.h"
#include "formats/anim/fmt_anim.h"
#include "gfx/gfx_bitmap.h"
#include "gfx/pixel/gfx_argb.h"
#include "image/anim.h"
#include "vm/err/err.h"
#include "vm/err/err_codes.h"

namespace {

// The copy the layers that show an anim are given before it changes: it goes to its automatic
// id, and disappears with its last layer.
int32_t copyForLayers(VMState *vm, void *node, void **copy)
{
    ObjectId id{0, node};
    if (int32_t e = anim_CopyAnim(vm, static_cast<AnimNode *>(node), &id))
        return e;
    auto *c = static_cast<AnimNode *>(id.handle);
    c->keptAlive = 1;
    *copy = c;
    return 0;
}

}  // namespace

int32_t anim_FindAnim(VMState *vm, const ObjectId *id, AnimNode **node, uint32_t flags)
{
    *node = nullptr;
    for (ObjectNode *n = *anim_ListHead(); n; n = n->next) {
        if (!obj_NodeMatches(n, id))
            continue;
        auto *a = reinterpret_cast<AnimNode *>(n);
        if (!(flags & LOOKUP_KEPTALIVE) && a->keptAlive)
            continue;
        if ((flags & LOOKUP_MODIFY) && a->locked)
            return ERR_LOCKEDOBJ;
        if ((flags & LOOKUP_MODIFY) && !(flags & LOOKUP_NOLAYERCOPY)) {
            const ObjectId own{a->header.id, a->header.handle};
            void *copy = nullptr;
            if (int32_t e = anim_LayerHooks()->detach(vm, OBJ_ANIM, &own, copyForLayers, a, &copy))
                return e;
        }
        *node = a;
        return 0;
    }
    if (id->handle)
        return ERR_FINDARRAY;
    err_SetNumberArg(id->id);
    return ERR_FINDANIM;
}

int32_t anim_RebuildFrameBitmaps(VMState *)
{
    for (ObjectNode *n = *anim_ListHead(); n; n = n->next) {
        auto *a = reinterpret_cast<AnimNode *>(n);
        if (a->diskBased)
            continue;
        for (int32_t i = 0; i < a->frameCount; i++) {
            AnimFrame &f = a->frames[i];
            if (!f.pendingPixels)
                continue;
            EngineBitmap *px = nullptr, *mask = nullptr;
            if (int32_t e = gfx_CreateBitmapsFromARGB(f.pendingPixels, f.transparentPen, a->width, a->height,
                                                      a->width, 0, 0, nullptr, &px, &mask, nullptr))
                return e;
            f.pixels = px;
            f.mask = mask;
            if (a->stream)
                fmt_FreeAnimFrame(a->stream, f.pendingPixels);
            else
                os_Free(f.pendingPixels);
            f.pendingPixels = nullptr;
            f.depth = (f.alpha || f.mask) ? 32 : 24;
        }
        if (a->animType != ANIMTYPE_VECTOR && a->stream) {
            fmt_ReleaseAnimStream(a->stream);
            a->stream = nullptr;
        }
    }
    return 0;
}


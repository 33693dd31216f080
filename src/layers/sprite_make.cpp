// Making and changing sprites: frames cut from a brush, taken from an anim or a loaded file
// (both through the anim code), link sprites over other sprites, copies, flips and scaling.
#include <cstring>

#include "core/os/os.h"
#include "display/disp.h"
#include "formats/anim/fmt_anim.h"
#include "gfx/gfx_bitmap.h"
#include "gfx/gfx_copy.h"
#include "gfx/transform/gfx_scale.h"
#include "image/img.h"
#include "image/img_flip.h"
#include "layers/sprite_make.h"
#include "vm/err/err_codes.h"
#include "vm/vm.h"

namespace {

bool anyPending(const AnimFrame *frames, int32_t count)
{
    // A null frames array stops the loop before its first step and so counts as having nothing
    // pending.
    for (int32_t i = 0; frames && i < count; i++)
        if (frames[i].pendingPixels)
            return true;
    return false;
}

// The frames of an anim become a new sprite's: an anim in memory at its stored size hands its
// frame records over, any other gives a copy of each frame as it would be shown.
int32_t framesOfAnim(VMState *vm, AnimNode *a, bool takeOver, AnimFrame **out, AnimStream **pending)
{
    *out = nullptr;
    *pending = nullptr;
    // Records can only be handed over when the stored and the shown size agree, since the new
    // sprite takes a->width and a->height as the size of these very images. An anim stored at
    // 100x100 but set to 200x100 takes the copying path below.
    if (takeOver && !a->diskBased && a->frames && a->storedWidth == a->width && a->storedHeight == a->height) {
        *out = a->frames;
        if (anyPending(a->frames, a->frameCount)) {
            // Words not built yet go back to the stream they came from.
            *pending = a->stream;
            a->stream = nullptr;
        }
        // The anim must let go of the records here, or freeing it later, as
        // sprite_AdoptTemporaryAnim does, would free images the sprite now owns.
        a->frames = nullptr;
        a->frameCount = 0;
        return 0;
    }
    AnimFrame *frames = anim_InitFrames(a->frameCount);
    if (!frames)
        return ERR_MEM;
    for (int32_t i = 0; i < a->frameCount; i++) {
        AnimFrame &f = frames[i];
        uint32_t isNew = 0;
        // An error gives up the whole array, the frames already fetched included, so the caller
        // gets either a complete set or, with *out still null, nothing.
        if (int32_t e = anim_GetFrameImage(vm, a, i, 1, 0, &f.pixels, &f.mask, &f.alpha, &f.pens, &f.palette,
                                           &f.depth, &f.transparentPen, &f.image, &isNew)) {
            anim_FreeFrames(nullptr, frames, a->frameCount);
            return e;
        }
        f.delay = anim_GetFrameDelay(a, i);
    }
    *out = frames;
    return 0;
}

}  // namespace

int32_t sprite_FromAnim(VMState *vm, AnimNode *a, bool takeOver, ObjectId *target)
{
    AnimFrame *frames;
    AnimStream *pending;
    // Read before framesOfAnim, which sets a->frameCount to 0 when it hands the records over.
    const int32_t count = a->frameCount;
    if (int32_t e = framesOfAnim(vm, a, takeOver, &frames, &pending))
        return e;
    // On success the new sprite holds the frames and the pending stream; on failure both are still
    // owned here and must be released. The frames go first because anim_FreeFrames is given the
    // stream as well.
    if (int32_t e = sprite_AddSprite(target, a->width, a->height, pending, frames, count, nullptr, nullptr)) {
        anim_FreeFrames(pending, frames, count);
        if (pending)
            fmt_ReleaseAnimStream(pending);
        return e;
    }
    return 0;
}

int32_t sprite_AdoptTemporaryAnim(VMState *vm, void *handle, ObjectId *target)
{
    const ObjectId tmp{0, handle};
    AnimNode *a;
    int32_t e = anim_FindAnim(vm, &tmp, &a, LOOKUP_KEPTALIVE | LOOKUP_NOLAYERCOPY);
    if (!e)
        e = sprite_FromAnim(vm, a, true, target);
    // Runs after a failed lookup or a failed sprite too. After a takeover the anim has no frames
    // left, so this leaves the sprite's images alone.
    anim_FreeAnim(vm, &tmp, 0);
    return e;
}

int32_t sprite_CreateLink(const ObjectId *sources, int32_t count, ObjectId *target)
{
    if (count < 1)
        return ERR_WRONGUSAGE;
    // One slot more than there are sources: the last one is never filled and stays null, which is
    // the end mark sprite_Copy looks for when it counts the links.
    auto **links = static_cast<Sprite **>(os_Alloc(uint32_t(sizeof(Sprite *)) * uint32_t(count + 1), 1));
    if (!links)
        return ERR_MEM;
    int32_t frames = 0;
    for (int32_t i = 0; i < count; i++) {
        int32_t e = sprite_FindSprite(&sources[i], &links[i], 0);
        // Refusing link sprites as sources keeps links one level deep, so a source always has its
        // own frames or none, never further links.
        if (!e && links[i]->links)
            e = ERR_SPRITELINK;
        // Each source is measured against the first, which passes against itself. The link sprite
        // takes that one size.
        if (!e && (links[i]->width != links[0]->width || links[i]->height != links[0]->height))
            e = ERR_WRONGSPRITESIZE;
        if (e) {
            os_Free(links);
            return e;
        }
        // The link sprite is as long as its sources together: sources of 3 and 5 frames give 8.
        frames += links[i]->frameCount;
    }
    // The array belongs to the new sprite once this succeeds, so it is freed here only on an
    // error.
    if (int32_t e = sprite_AddSprite(target, links[0]->width, links[0]->height, nullptr, nullptr, frames, links,
                                     nullptr)) {
        os_Free(links);
        return e;
    }
    return 0;
}

int32_t sprite_Copy(VMState *vm, Sprite *s, ObjectId *target)
{
    Sprite **links = nullptr;
    AnimFrame *frames = nullptr;
    ObjectDataEntry *data = nullptr;
    // Undoes whatever has been built so far; the three variables are captured by reference, so it
    // sees their values at the time of the failure.
    auto fail = [&](int32_t e) {
        os_Free(links);
        anim_FreeFrames(nullptr, frames, s->frameCount);
        obj_FreeDataList(vm, data);
        return e;
    };
    if (s->links) {
        int32_t n = 0;
        while (s->links[n])
            n++;
        if (!(links = static_cast<Sprite **>(os_Alloc(uint32_t(sizeof(Sprite *)) * uint32_t(n + 1), 1))))
            return ERR_MEM;
        std::memcpy(links, s->links, sizeof(Sprite *) * size_t(n));
    } else if (s->frames) {
        if (!(frames = anim_InitFrames(s->frameCount)))
            return ERR_MEM;
        // The plain copy brings over delays and other simple fields, but also the source's image
        // pointers. All frames are cleared of those before the first bitmap is copied, because a
        // failure in the next loop frees the whole new array and must not reach the source's
        // images.
        std::memcpy(frames, s->frames, sizeof(AnimFrame) * size_t(s->frameCount));
        for (int32_t i = 0; i < s->frameCount; i++)
            anim_ClearFrameImages(&frames[i]);
        for (int32_t i = 0; i < s->frameCount; i++) {
            const AnimFrame &f = s->frames[i];
            AnimFrame &c = frames[i];
            if (f.pixels || f.mask || f.alpha || f.pens)
                if (int32_t e = gfx_CopyBitmapSet(f.pixels, f.mask, f.alpha, f.pens, f.palette, 0, 0, s->width,
                                                  s->height, 0, 0, nullptr, nullptr, &c.pixels, &c.mask, &c.alpha,
                                                  &c.pens, &c.palette))
                    return fail(e);
            if (f.pendingPixels) {
                // Pending pixels are one 32-bit word each: a 320x200 frame takes 256000 bytes.
                const uint32_t bytes = uint32_t(s->width) * uint32_t(s->height) * 4;
                if (!(c.pendingPixels = static_cast<uint32_t *>(os_Alloc(bytes, 0))))
                    return fail(ERR_MEM);
                std::memcpy(c.pendingPixels, f.pendingPixels, bytes);
            }
        }
    }
    if (int32_t e = obj_CopyDataList(vm, s->header.data, &data))
        return fail(e);
    Sprite *c;
    if (int32_t e = sprite_AddSprite(target, s->width, s->height, nullptr, frames, s->frameCount, links, &c))
        return fail(e);
    // Attached only now, when nothing can fail any more; until then fail() is responsible for the
    // list.
    c->header.data = data;
    return 0;
}

int32_t sprite_CheckChangeable(const ObjectId *id, Sprite **out)
{
    SpriteOnScreen on;
    // A result of 0 means the sprite was found on screen, which is the case to refuse.
    if (sprite_FindOnScreen(id, &on, 0) == 0)
        return ERR_MODIFYSPRITE;
    if (int32_t e = sprite_FindSprite(id, out, LOOKUP_MODIFY))
        return e;
    if ((*out)->links || sprite_IsLinkSource(*out))
        return ERR_MODIFYSPRITE2;
    return 0;
}

int32_t sprite_Flip(Sprite *s, int32_t horizontal)
{
    for (int32_t i = 0; s->frames && i < s->frameCount; i++) {
        AnimFrame &f = s->frames[i];
        // A frame with pens has only those flipped; otherwise pixels, mask and alpha go through
        // one call so that they keep matching. Frames before a failing one remain flipped.
        const int32_t e = f.pens ? img_FlipImage(nullptr, nullptr, f.pens, s->width, s->height, horizontal)
                                 : img_FlipImage(f.pixels, f.mask, f.alpha, s->width, s->height, horizontal);
        if (e)
            return e;
    }
    return 0;
}

int32_t sprite_Scale(Sprite *s, int32_t width, int32_t height, uint32_t smooth)
{
    if (width == s->width && height == s->height)
        return 0;
    // Without frames of its own the sprite has no images to scale, so only the size is recorded.
    if (!s->frames) {
        s->width = width;
        s->height = height;
        return 0;
    }
    auto *scaled = static_cast<BitmapSet *>(os_Alloc(uint32_t(sizeof(BitmapSet)) * uint32_t(s->frameCount), 1));
    if (!scaled)
        return ERR_MEM;
    int32_t e = 0;
    int32_t made = 0;
    // The increment also runs after a failing call, so made includes the failed frame: if the
    // frame at index 2 fails, made is 3 and slots 0 to 2 are released.
    for (; made < s->frameCount && !e; made++) {
        const AnimFrame &f = s->frames[made];
        BitmapSet &n = scaled[made];
        e = gfx_ScaleBitmapSet(f.pixels, f.mask, f.alpha, f.pens, 0, 0, nullptr, nullptr, s->width, s->height, width,
                               height, smooth, nullptr, &n.pixels, &n.mask, &n.alpha, &n.pens);
    }
    if (e) {
        // Nothing changes until every frame is scaled.
        for (int32_t i = 0; i < made; i++)
            gfx_FreeBitmapSetSlots(&scaled[i]);
        os_Free(scaled);
        return e;
    }
    for (int32_t i = 0; i < s->frameCount; i++) {
        AnimFrame &f = s->frames[i];
        // The palette is passed as null and stays with the frame, since scaling makes new pens but
        // no new palette.
        gfx_FreeBitmapSet(&f.pixels, &f.mask, &f.alpha, &f.pens, nullptr);
        f.pixels = scaled[i].pixels;
        f.mask = scaled[i].mask;
        f.alpha = scaled[i].alpha;
        f.pens = scaled[i].pens;
    }
    os_Free(scaled);
    s->width = width;
    s->height = height;
    return 0;
}

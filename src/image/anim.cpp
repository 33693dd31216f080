// The anim list: making and freeing nodes, anims kept alive for layers, frames handed out and
// decoded from disk, delays and the attributes scripts read.
#include <cstring>

#include "core/os/os.h"
#include "core/util/util.h"
#include "display/disp.h"
#include "formats/anim/fmt_anim.h"
#include "gfx/gfx_bitmap.h"
#include "gfx/gfx_copy.h"
#include "gfx/gfx_target.h"
#include "gfx/palette/pal_standard.h"
#include "gfx/transform/gfx_scale.h"
#include "image/anim.h"
#include "image/img.h"
#include "layers/layer.h"
#include "layers/layer_display.h"
#include "plugins/plug.h"
#include "vm/aux/aux.h"
#include "vm/aux/aux_args_conv.h"
#include "vm/err/err.h"
#include "vm/err/err_codes.h"
#include "vm/vm.h"

namespace {

// Owns the list of anims and the list of open animation writers, and does the node-level work on
// them. A node enters at the tail through anim_AllocNode, is read frame by frame through
// anim_GetFrameImage, and leaves through freeNode. Frames in memory are lent or copied, while a
// disk anim decodes each frame on request and keeps only its palette and figures in the node's
// diskFrame. Freeing an anim that layers still show only moves it to an automatic id; a later call
// of anim_FreeUnusedKeptAlive frees it once no layer needs it. Layers are reached only through
// layerHooks.
ObjectNode *animList = nullptr;
ObjectNode *streamList = nullptr;

const AnimLayerHooks kLayersLibrary = {layer_DetachObject, layer_RetargetLayers, layer_IsObjectUsed};
const AnimLayerHooks *layerHooks = &kLayersLibrary;

// Walks the addresses of the next pointers, so that removing the first node needs no special case.
// A node that is not in the list is left untouched.
void unlink(AnimNode *node)
{
    for (ObjectNode **p = &animList; *p; p = &(*p)->next)
        if (*p == &node->header) {
            *p = node->header.next;
            node->header.next = nullptr;
            return;
        }
}

// Frees what the node took over in anim_AllocNode. The node leaves the list first, so no lookup
// can meet it half freed.
void freeNode(VMState *vm, AnimNode *a)
{
    unlink(a);
    // Must run before the stream is released, because pending pixels are handed back through that
    // stream.
    anim_FreeFrames(a->stream, a->frames, a->frameCount);
    os_Free(a->fileName);
    // Between calls the scratch frame holds nothing but its palette: anim_GetFrameImage passes the
    // bitmaps and the image on to its caller.
    os_Free(a->diskFrame.palette);
    if (a->stream)
        fmt_ReleaseAnimStream(a->stream);
    aux_FreeUserTags(a->userTags);
    obj_FreeDataList(vm, a->header.data);
    os_Free(a);
}

// A new frame's bitmaps replaced by their scaling to the anim's size.
int32_t scaleToAnim(AnimNode *a, EngineBitmap **pixels, EngineBitmap **mask, EngineBitmap **alpha,
                    EngineBitmap **pens)
{
    // The scaled set is built in locals first. On an error the caller's bitmaps are unchanged and
    // still the caller's to free.
    EngineBitmap *px = nullptr, *mk = nullptr, *al = nullptr, *pn = nullptr;
    if (int32_t e = gfx_ScaleBitmapSet(*pixels, *mask, *alpha, *pens, 0, 0, nullptr, nullptr, a->storedWidth,
                                       a->storedHeight, a->width, a->height, a->smoothScale, nullptr, &px, &mk,
                                       &al, &pn))
        return e;
    // No palette is passed here, since scaling leaves the colours alone and the caller goes on
    // using the same palette.
    gfx_FreeBitmapSet(pixels, mask, alpha, pens, nullptr);
    *pixels = px;
    *mask = mk;
    *alpha = al;
    *pens = pn;
    return 0;
}

// Makes an output optional. Calls that store nullptr name T themselves, because it cannot be
// deduced from a nullptr argument.
template <typename T> void put(T *out, T value)
{
    if (out)
        *out = value;
}

}  // namespace

// Whether the current output draws into a frame of this anim: its pixels, mask or alpha channel.
bool anim_IsActiveOutput(const AnimNode *a)
{
    DisplayRecord *d = disp_GetCurrentDisplay();
    const RenderTarget *t = disp_GetCurrentOutput();
    // Only a selection that is the current output and is not the display itself can belong to an
    // anim.
    if (!d || !t || t != d->selectionTarget || d->selection.targetType == SELTARGET_DISPLAY)
        return false;
    // Both parts are compared because automatic ids all have the number 0 and differ only in their
    // handle.
    return t->ownerKind == OBJ_ANIM && t->owner.id == a->header.id && t->owner.handle == a->header.handle;
}


ObjectNode **anim_ListHead()
{
    return &animList;
}

ObjectNode **anim_StreamListHead()
{
    return &streamList;
}

// The table is kept by pointer, not copied, so it must outlive its use.
void anim_SetLayerHooks(const AnimLayerHooks *hooks)
{
    layerHooks = hooks ? hooks : &kLayersLibrary;
}

const AnimLayerHooks *anim_LayerHooks()
{
    return layerHooks;
}

int32_t anim_AllocNode(ObjectId *id, uint32_t animType, int32_t width, int32_t height, AnimFrame *frames,
                       int32_t frameCount, uint32_t paletteAnim, uint32_t loadAlpha, uint32_t loadPalette,
                       uint32_t loadTransparency, uint32_t fromDisk, int32_t deinterlace, uint32_t vectorScaled,
                       char *fileName, const char *adapter, UserTag *userTags, AnimStream *stream,
                       PluginBase *loader, const char *formatName, AnimNode **out)
{
    if (out)
        *out = nullptr;
    auto *a = static_cast<AnimNode *>(os_Alloc(sizeof(AnimNode), 1));
    // This is the only way to fail, and it comes before anything is taken over. That is why the
    // caller still owns its arguments on an error.
    if (!a)
        return ERR_MEM;
    a->header.type = OBJ_ANIM;
    // An automatic id is the node's own address, pushed to the script as light userdata.
    if (id->handle) {
        a->header.handle = a;
        id->id = 0;
        id->handle = a;
    } else {
        // With a numeric id the handle stays NULL from the zeroed allocation.
        a->header.id = id->id;
    }
    a->animType = animType;
    // Shown and stored size start out equal. anim_CopyAnim sets the stored size again afterwards,
    // for anims where the two differ.
    a->width = a->storedWidth = width;
    a->height = a->storedHeight = height;
    a->frames = frames;
    a->frameCount = frameCount;
    a->paletteAnim = paletteAnim;
    a->loadAlpha = loadAlpha;
    a->loadPalette = loadPalette;
    a->loadTransparency = loadTransparency;
    a->diskBased = fromDisk;
    a->deinterlace = deinterlace;
    a->vectorScaled = vectorScaled;
    a->fileName = fileName;
    a->userTags = userTags;
    a->stream = stream;
    a->loader = loader;
    if (adapter)
        util_StrCopy(a->adapter, sizeof a->adapter, adapter);
    if (formatName)
        util_StrCopy(a->formatName, sizeof a->formatName, formatName);
    // Zero would be a real pen and a real delay, so the unset state has to be written over the
    // zeroed memory.
    a->diskFrame.transparentPen = -1;
    a->diskFrame.delay = -1;
    ObjectNode **tail = &animList;
    while (*tail)
        tail = &(*tail)->next;
    *tail = &a->header;
    if (out)
        *out = a;
    return 0;
}

AnimFrame *anim_InitFrames(int32_t count)
{
    // A count below 1 gives NULL as well, which the creating code reports as ERR_MEM.
    if (count < 1)
        return nullptr;
    auto *f = static_cast<AnimFrame *>(os_Alloc(uint32_t(sizeof(AnimFrame)) * uint32_t(count), 1));
    if (!f)
        return nullptr;
    for (int32_t i = 0; i < count; i++) {
        f[i].transparentPen = -1;
        f[i].delay = -1;
    }
    return f;
}

// The transparent colour, depth and delay of the copied record stay in place.
void anim_ClearFrameImages(AnimFrame *f)
{
    f->pixels = f->mask = f->alpha = f->pens = nullptr;
    f->pendingPixels = nullptr;
    f->image = nullptr;
    f->palette = nullptr;
}

void anim_FreeFrames(AnimStream *owner, AnimFrame *frames, int32_t count)
{
    if (!frames)
        return;
    for (int32_t i = 0; i < count; i++) {
        AnimFrame &f = frames[i];
        // Runs on partly built frames too, as when creating an anim fails midway; slots not yet
        // filled are NULL from anim_InitFrames.
        gfx_FreeBitmapSet(&f.pixels, &f.mask, &f.alpha, &f.pens, &f.palette);
        img_Release(f.image);
        f.image = nullptr;
        if (f.pendingPixels) {
            // Words read from a stream are the stream's to take back.
            if (owner)
                fmt_FreeAnimFrame(owner, f.pendingPixels);
            else
                os_Free(f.pendingPixels);
            f.pendingPixels = nullptr;
        }
    }
    os_Free(frames);
}

int32_t anim_GetFrameImage(VMState *, AnimNode *a, int32_t index, int32_t copy, int32_t noScale,
                           EngineBitmap **pixels, EngineBitmap **mask, EngineBitmap **alpha, EngineBitmap **pens,
                           uint32_t **palette, int32_t *depth, int32_t *transparentPen, ImageHandle **image,
                           uint32_t *isNew)
{
    // The pointer outputs are cleared before any check, so a failed call leaves them NULL and
    // *isNew 0. The depth and transparentPen outputs are written only on success.
    put<EngineBitmap *>(pixels, nullptr);
    put<EngineBitmap *>(mask, nullptr);
    put<EngineBitmap *>(alpha, nullptr);
    put<EngineBitmap *>(pens, nullptr);
    put<uint32_t *>(palette, nullptr);
    put<ImageHandle *>(image, nullptr);
    put<uint32_t>(isNew, 0);
    if (!a || !a->frames || index < 0 || index >= a->frameCount)
        return ERR_ANIMFRAME;
    const AnimFrame &src = a->frames[index];
    ImageHandle *handle = nullptr;
    BitmapSet s{};
    int32_t d = src.depth, pen = src.transparentPen;
    if (a->diskBased) {
        AnimFrame &scratch = a->diskFrame;
        // The palette of the frame decoded before is released here, since the next line overwrites
        // the only pointer to it.
        os_Free(scratch.palette);
        scratch = AnimFrame{};
        // Goes in as the colour or pen asked for, and may come back changed by the decoder; it is
        // therefore read again below.
        scratch.transparentPen = src.transparentPen;
        scratch.delay = -1;
        if (int32_t e = anim_DecodeStreamFrame(a->stream, index, &scratch, a->storedWidth, a->storedHeight,
                                               a->loadAlpha, a->loadPalette, a->loadTransparency, a->fileName, 0))
            return e;
        s = BitmapSet{scratch.pixels, scratch.mask, scratch.alpha, scratch.pens, scratch.palette};
        handle = scratch.image;
        d = scratch.depth;
        pen = scratch.transparentPen;
        // The caller takes the decoded frame; the scratch keeps a copy of its palette, for the
        // attributes.
        scratch.pixels = scratch.mask = scratch.alpha = scratch.pens = nullptr;
        scratch.image = nullptr;
        scratch.palette = nullptr;
        // The scratch pointer is already NULL at this point, so running out of memory leaves
        // nothing stale for the next call to free. The 1024 bytes are 256 colours of 4 bytes.
        if (s.palette) {
            scratch.palette = static_cast<uint32_t *>(os_Alloc(1024, 0));
            if (!scratch.palette) {
                gfx_FreeBitmapSetSlots(&s);
                img_Release(handle);
                return ERR_MEM;
            }
            std::memcpy(scratch.palette, s.palette, 1024);
        }
        // Frames stored at 320 by 200 in an anim shown at 640 by 400 are scaled here; with noScale
        // they go out at 320 by 200.
        if (!noScale && (a->storedWidth != a->width || a->storedHeight != a->height))
            if (int32_t e = scaleToAnim(a, &s.pixels, &s.mask, &s.alpha, &s.pens)) {
                gfx_FreeBitmapSetSlots(&s);
                img_Release(handle);
                return e;
            }
        put<uint32_t>(isNew, 1);
    } else if (copy) {
        if (int32_t e = gfx_CopyBitmapSet(src.pixels, src.mask, src.alpha, src.pens, src.palette, 0, 0, a->width,
                                          a->height, 0, 0, nullptr, nullptr, &s.pixels, &s.mask, &s.alpha, &s.pens,
                                          &s.palette))
            return e;
        handle = src.image;
        // The copy carries an image reference of its own, so the caller can release it without
        // touching the anim's.
        img_AddRef(handle);
        put<uint32_t>(isNew, 1);
    } else {
        // Lent pointers: no reference is added and *isNew stays 0, so the caller must not free
        // them or use them after the anim is gone.
        s = BitmapSet{src.pixels, src.mask, src.alpha, src.pens, src.palette};
        handle = src.image;
    }
    // Holds in just the two branches that set *isNew.
    const bool owned = a->diskBased || copy;
    // What the caller owns but did not ask for goes at once.
    if (owned) {
        if (!pixels && s.pixels)
            gfx_FreePixelBitmap(s.pixels);
        if (!mask && s.mask)
            gfx_FreeMask(s.mask);
        if (!alpha && s.alpha)
            gfx_FreeAlpha(s.alpha);
        if (!pens && s.pens)
            gfx_FreePenPlane(s.pens);
        if (!palette)
            os_Free(s.palette);
        if (!image)
            img_Release(handle);
    }
    put(pixels, s.pixels);
    put(mask, s.mask);
    put(alpha, s.alpha);
    put(pens, s.pens);
    put(palette, s.palette);
    put(image, handle);
    put(depth, d);
    put(transparentPen, pen);
    return 0;
}

int32_t anim_GetFrameDelay(AnimNode *a, int32_t index)
{
    // A bad index gives 0, the same answer as a frame without a delay, so callers cannot tell the
    // two apart.
    if (!a || !a->frames || index < 0 || index >= a->frameCount)
        return 0;
    // Only -1 means unset; a stored 0 is returned as it is and the stream is not asked.
    if (a->frames[index].delay != -1)
        return a->frames[index].delay;
    if (a->diskBased && a->stream)
        return fmt_GetAnimFrameDelay(a->stream, index);
    return 0;
}

int32_t anim_FreeAnim(VMState *vm, const ObjectId *id, uint32_t strict)
{
    // The output check comes before the lookup and applies with or without strict. Kept-alive
    // nodes are passed over because they are not what a script frees by this call.
    for (ObjectNode *n = animList; n; n = n->next)
        if (obj_NodeMatches(n, id) && !reinterpret_cast<AnimNode *>(n)->keptAlive &&
            anim_IsActiveOutput(reinterpret_cast<AnimNode *>(n)))
            return ERR_MODIFYAANIM;
    AnimNode *a;
    // LOOKUP_NOLAYERCOPY stops the lookup from making a copy for the layers, as the node itself is
    // left to them below.
    if (int32_t e = anim_FindAnim(vm, id, &a, LOOKUP_MODIFY | LOOKUP_NOLAYERCOPY)) {
        if (strict || e == ERR_LOCKEDOBJ)
            return e;
        return 0;
    }
    // This is the automatic id the node takes if layers use it. They are pointed at it first, and
    // the node's header follows only when the hook reports a use.
    const ObjectId own{0, a};
    if (layerHooks->retarget(OBJ_ANIM, &own, a)) {
        // The layers keep the frames under the automatic id; the number is free at once.
        a->header.id = 0;
        a->header.handle = a;
        a->keptAlive = 1;
        return 0;
    }
    freeNode(vm, a);
    return 0;
}

void anim_FreeUnusedKeptAlive(VMState *vm)
{
    ObjectNode *n = animList;
    while (n) {
        auto *a = reinterpret_cast<AnimNode *>(n);
        // The next node is read before the current one can be freed.
        n = n->next;
        const ObjectId own{a->header.id, a->header.handle};
        if (a->keptAlive && !layerHooks->isUsed(OBJ_ANIM, &own, 0, nullptr, 0))
            freeNode(vm, a);
    }
}

void anim_FreeAll(VMState *vm)
{
    // freeNode unlinks the node, which moves the head on and ends the loop. Locked and kept-alive
    // anims go too.
    while (animList)
        freeNode(vm, reinterpret_cast<AnimNode *>(animList));
    while (streamList) {
        auto *s = reinterpret_cast<AnimStreamNode *>(streamList);
        // Unlinked by hand, since unlink searches the anim list only.
        streamList = s->header.next;
        if (s->writer)
            fmt_CloseAnimWriter(s->writer);
        obj_FreeDataList(vm, s->header.data);
        os_Free(s);
    }
}

int32_t anim_GetAttribute(VMState *vm, int32_t attribute, ObjectId *id)
{
    AnimNode *a;
    if (int32_t e = anim_FindAnim(vm, id, &a, LOOKUP_KEPTALIVE))
        return e;
    // This equals uint32_t(-1), so an attribute that does not apply to the kind of anim reads the
    // same as a frame with no transparency.
    constexpr double kNone = 4294967295.0;
    const AnimFrame &first = a->frames[0];
    // Attributes of the whole anim are answered here. The per-frame ones leave the switch, and
    // unknown ones are refused before argument 4 is read.
    switch (attribute) {
    case ANIMATTR_WIDTH: vm_PushNumber(vm, a->width); return 1;
    case ANIMATTR_HEIGHT: vm_PushNumber(vm, a->height); return 1;
    case ANIMATTR_TYPE: vm_PushNumber(vm, a->animType); return 1;
    case ANIMATTR_NUMFRAMES: vm_PushNumber(vm, a->frameCount); return 1;
    case ANIMATTR_HASMASK: vm_PushNumber(vm, first.mask ? 1 : 0); return 1;
    case ANIMATTR_HASALPHA: vm_PushNumber(vm, first.alpha ? 1 : 0); return 1;
    case ANIMATTR_FORMAT: vm_PushCString(vm, a->formatName); return 1;
    case ANIMATTR_LOADER: vm_PushCString(vm, plug_GetLoaderName(reinterpret_cast<uintptr_t>(a->loader))); return 1;
    case ANIMATTR_TRANSPARENTCOLOR:
    case ANIMATTR_TRANSPARENTPEN:
    case ANIMATTR_FRAMEDELAY:
    case ANIMATTR_DEPTH:
    case ANIMATTR_PALETTE: break;
    default: return ERR_UNKNOWNATTR;
    }
    // Answered before the frame number is checked, so even a number out of range gives this value
    // here.
    if ((attribute == ANIMATTR_TRANSPARENTCOLOR && a->paletteAnim) ||
        (attribute == ANIMATTR_TRANSPARENTPEN && !a->paletteAnim)) {
        vm_PushNumber(vm, kNone);
        return 1;
    }
    const int32_t frame = aux_OptInteger(vm, 4, 1);
    // Scripts count frames from 1: with 10 frames, 1 to 10 are valid and 10 reads entry 9.
    if (frame < 1 || frame > a->frameCount)
        return ERR_ANIMFRAME;
    // Comes before the disk branch because a delay needs no decoding.
    if (attribute == ANIMATTR_FRAMEDELAY) {
        vm_PushNumber(vm, anim_GetFrameDelay(a, frame - 1));
        return 1;
    }
    const AnimFrame *f = &a->frames[frame - 1];
    // A disk frame's depth, palette and transparency are known once it is decoded; the scratch
    // frame holds the frame decoded last, so the frame asked for is decoded first.
    if (a->diskBased) {
        uint32_t *palette = nullptr;
        // Scaling is turned off because the bitmaps are dropped unseen. The palette returned is a
        // separate block from the scratch frame's, so freeing it leaves f->palette usable.
        if (int32_t e = anim_GetFrameImage(vm, a, frame - 1, 0, 1, nullptr, nullptr, nullptr, nullptr, &palette,
                                           nullptr, nullptr, nullptr, nullptr))
            return e;
        os_Free(palette);
        f = &a->diskFrame;
    }
    switch (attribute) {
    case ANIMATTR_DEPTH: vm_PushNumber(vm, f->depth); return 1;
    case ANIMATTR_PALETTE: return pal_PushPaletteTable(vm, f->palette, f->depth);
    // The cast turns -1 into 4294967295, the value of kNone.
    default: vm_PushNumber(vm, double(uint32_t(f->transparentPen))); return 1;
    }
}

// Changing anims after they exist: frames inserted blank or removed, the whole anim scaled, and
// one frame copied out into a brush.
#include <cstring>

#include "core/os/os.h"
#include "gfx/gfx_bitmap.h"
#include "gfx/gfx_geometry.h"
#include "gfx/gfx_mask.h"
#include "gfx/gfx_types.h"
#include "gfx/pixel/gfx_plane.h"
#include "gfx/transform/gfx_scale.h"
#include "gfx/transform/gfx_transform.h"
#include "image/anim.h"
#include "image/anim_modify.h"
#include "image/brush/brush.h"
#include "image/img.h"
#include "vm/aux/aux.h"
#include "vm/aux/aux_args_conv.h"
#include "vm/err/err_codes.h"
#include "vm/vm.h"

namespace {

// Edits anims in place and copies a single frame out as a brush. Inserting, removing and scaling
// build the new frame array or bitmaps aside and swap them into the AnimNode only after the steps
// that can fail, so an error leaves the anim as it was. Copying a frame entry copies its pointers,
// so the images then have two holders, and one of them must be dropped or cleared without freeing
// them. ModifyAnimFrames and ScaleAnim refuse an anim that is the active output before they touch
// its frames.
constexpr int32_t kOpaque = 255;

// A blank frame in the anim's size of the same kind as the model: a cleared pen plane with a
// black palette, else black pixels with an all-visible mask or an opaque alpha channel where the
// model has one.
int32_t makeBlankFrame(const AnimNode *a, const AnimFrame &model, AnimFrame *f)
{
    // On a failed allocation the earlier ones stay in f, here and below; the caller frees them
    // together with the new frame array.
    if (model.pens) {
        if (!(f->pens = gfx_AllocPenPlane(a->width, a->height, 1)))
            return ERR_ALLOCCHUNKY;
        if (!(f->palette = static_cast<uint32_t *>(os_Alloc(256 * sizeof(uint32_t), 1))))
            return ERR_MEM;
        f->depth = 8;
        return 0;
    }
    if (!(f->pixels = gfx_AllocPixelBitmap(a->width, a->height, 0, nullptr)))
        return ERR_BITMAP;
    gfx_FillBitmapRect(f->pixels, 0, 0, a->width, a->height, 0);
    if (model.mask) {
        if (!(f->mask = gfx_AllocMask(f->pixels, a->width, a->height, 1, nullptr, 0)))
            return ERR_ALLOCMASK;
        gfx_FillMaskRect(f->mask, 0, 0, a->width, a->height, MASKVISIBLE);
    }
    if (model.alpha) {
        if (!(f->alpha = gfx_AllocAlpha(a->width, a->height, 0, nullptr, 0)))
            return ERR_ALLOCALPHA;
        gfx_FillPlaneRect(f->alpha, 0, 0, a->width, a->height, kOpaque);
    }
    // A mask raises the depth to 32 just as an alpha channel does; pixels alone give 24.
    f->depth = (f->mask || f->alpha) ? 32 : 24;
    return 0;
}

// The frames of an anim scaled into new bitmaps, all or none.
struct ScaledFrames {
    AnimFrame *frames = nullptr;
    int32_t count = 0;
    // Covers an early return halfway through scaling, when only some entries have bitmaps. Entries
    // whose images were handed to the anim must be cleared before this runs.
    ~ScaledFrames() { anim_FreeFrames(nullptr, frames, count); }
};

// Fills out with one scaled entry per frame and leaves the anim itself untouched. Vector frames
// are redrawn from their image through a matrix, the others have their bitmaps resampled to the
// requested size.
int32_t scaleFrames(VMState *vm, AnimNode *a, int32_t width, int32_t height, uint32_t smooth, ScaledFrames *out,
                    int32_t *newWidth, int32_t *newHeight, uint32_t *vectorScaled)
{
    if (!(out->frames = anim_InitFrames(a->frameCount)))
        return ERR_MEM;
    // Set only after the allocation, so the destructor sees a count of 0 when there is no array.
    out->count = a->frameCount;
    *newWidth = width;
    *newHeight = height;
    *vectorScaled = 0;
    double matrix[4] = {1.0, 0.0, 0.0, 1.0};
    int32_t naturalWidth = 0, naturalHeight = 0;
    for (int32_t i = 0; i < a->frameCount; i++) {
        const AnimFrame &f = a->frames[i];
        AnimFrame &n = out->frames[i];
        if (a->animType == ANIMTYPE_VECTOR) {
            // The first frame's natural size sets the matrix for the whole anim; later frames
            // reuse it.
            if (i == 0) {
                img_GetNaturalSize(f.image, &naturalWidth, &naturalHeight);
                if (naturalWidth < 1 || naturalHeight < 1)
                    return ERR_BADDIMENSIONS;
                // The factors are relative to the natural size, not to the anim's present size, so
                // repeated scaling does not add up: a natural 200 by 100 scaled to 100 by 150
                // gives 0.5 and 1.5.
                matrix[0] = double(width) / double(naturalWidth);
                matrix[3] = double(height) / double(naturalHeight);
                *vectorScaled = matrix[0] != 1.0 || matrix[3] != 1.0;
            }
            const double anchor[2] = {0.0, 0.0};
            int32_t x = 0, y = 0;
            // newWidth and newHeight are passed by pointer, so the size the caller stores is what
            // the transform leaves there, not necessarily the one requested.
            if (int32_t e = gfx_ScaleOrTransform(vm, XFORM_VECTOR, f.image, nullptr, nullptr, nullptr, nullptr, 0, 0,
                                                 0, 0, naturalWidth, naturalHeight, anchor, matrix, smooth, -1,
                                                 nullptr, &n.pixels, &n.mask, &n.alpha, &n.pens, &x, &y, newWidth,
                                                 newHeight))
                return e;
        } else if (int32_t e = gfx_ScaleBitmapSet(f.pixels, f.mask, f.alpha, f.pens, 0, 0, nullptr, nullptr,
                                                  a->width, a->height, width, height, smooth, nullptr, &n.pixels,
                                                  &n.mask, &n.alpha, &n.pens)) {
            return e;
        }
    }
    return 0;
}

}  // namespace

int32_t anim_ModifyFrames(VMState *vm, const ObjectId *id, int32_t count, int32_t position, int32_t forLayers)
{
    AnimNode *a;
    if (int32_t e = anim_FindAnim(vm, id, &a, forLayers > 0 ? LOOKUP_KEPTALIVE : LOOKUP_MODIFY))
        return e;
    if (a->diskBased)
        return ERR_ANIMDISK;
    if (a->animType == ANIMTYPE_VECTOR)
        return ERR_VECTORANIM;
    const int32_t n = a->frameCount;
    // At least one frame has to remain: with 5 frames a count of -4 passes and -5 is refused.
    if (count == 0 || count <= -n || position < 0)
        return ERR_WRONGUSAGE;
    // The removed run must end within the anim. With 5 frames and count -2, position 4 gives 6 and
    // passes, removing frames 4 and 5; position 5 gives 7 and fails.
    if (count < 0 && position - count > n + 1)
        return ERR_WRONGUSAGE;
    // Position n + 1 is allowed for inserting and means appending.
    if (count > 0 && position > n + 1)
        return ERR_WRONGUSAGE;
    // at is the zero-based index where the change starts, m the new frame count.
    int32_t at, m;
    if (position >= 1) {
        at = position - 1;
        m = n + count;
    } else if (count < 0) {
        // Position 0 removes from the end: 5 frames and count -2 give at 3 and m 3, so indices 3
        // and 4 go.
        at = n + count;
        m = at;
    } else {
        at = n;
        m = n + count;
    }
    AnimFrame *frames = anim_InitFrames(m);
    if (!frames)
        return ERR_MEM;
    if (count < 0) {
        const int32_t removed = -count;
        // Closes the gap: with 5 frames, count -2 and position 2, index 0 stays and indices 3 and
        // 4 move to 1 and 2.
        for (int32_t i = 0; i < at; i++)
            frames[i] = a->frames[i];
        for (int32_t i = at + removed; i < n; i++)
            frames[i - removed] = a->frames[i];
        // Allocated before anything is released. If it fails, only the new array is freed, because
        // its entries still share their images with the anim.
        AnimFrame *gone = anim_InitFrames(removed);
        if (!gone) {
            os_Free(frames);
            return ERR_MEM;
        }
        for (int32_t i = 0; i < removed; i++)
            gone[i] = a->frames[at + i];
        anim_FreeFrames(a->stream, gone, removed);
    } else {
        // The blanks are made before the old entries are copied in, so the cleanup on failure
        // finds no image of the anim in the new array. Frame 0 serves as the model for their kind.
        for (int32_t i = at; i < at + count; i++)
            if (int32_t e = makeBlankFrame(a, a->frames[0], &frames[i])) {
                for (int32_t j = 0; j < at; j++)
                    anim_ClearFrameImages(&frames[j]);
                anim_FreeFrames(nullptr, frames, m);
                return e;
            }
        for (int32_t i = 0; i < at; i++)
            frames[i] = a->frames[i];
        for (int32_t i = at; i < n; i++)
            frames[i + count] = a->frames[i];
    }
    // Only the array goes; the images of the frames that stay now belong to the new one.
    os_Free(a->frames);
    a->frames = frames;
    a->frameCount = m;
    return 0;
}

// ModifyAnimFrames(id, count[, position])
int32_t anim_CmdModifyAnimFrames(VMState *L)
{
    L = aux_CheckArgs(L, 2, 3, 0, 0);
    ObjectId id;
    aux_CheckObjectId(&id, L, 1);
    const int32_t count = aux_CheckInteger(L, 2);
    const int32_t position = aux_OptInteger(L, 3, 0);
    AnimNode *a;
    // A failed lookup is passed over here, since anim_ModifyFrames looks the anim up again and
    // returns the error.
    if (anim_FindAnim(L, &id, &a, LOOKUP_KEPTALIVE) == 0 && anim_IsActiveOutput(a))
        return ERR_MODIFYAANIM;
    return anim_ModifyFrames(L, &id, count, position, 0);
}

// ScaleAnim(id, width, height[, smooth])
int32_t anim_CmdScaleAnim(VMState *L)
{
    L = aux_CheckArgs(L, 3, 4, 0, 0);
    ObjectId id;
    aux_CheckObjectId(&id, L, 1);
    AnimNode *a;
    if (anim_FindAnim(L, &id, &a, LOOKUP_KEPTALIVE) == 0 && anim_IsActiveOutput(a))
        return ERR_MODIFYAANIM;
    if (int32_t e = anim_FindAnim(L, &id, &a, LOOKUP_MODIFY))
        return e;
    int32_t width = gfx_DoubleToInt32(aux_CheckSizeOrPercent(L, 2, a->width, 1, nullptr));
    int32_t height = gfx_DoubleToInt32(aux_CheckSizeOrPercent(L, 3, a->height, 1, nullptr));
    const uint32_t smooth = aux_OptFlag(L, 4, 0);
    // Has to come before the comparison below, which needs the final size.
    if (int32_t e = gfx_ApplyKeepAspect(a->width, a->height, &width, &height))
        return e;
    // An unchanged size ends the command early, so a different smooth flag alone is not stored.
    if (width == a->width && height == a->height)
        return 0;
    uint32_t vectorScaled = 0;
    // A disk-based anim has no frames scaled here: only its width, height and smooth flag change,
    // while the stored size, which playback reads, stays.
    if (!a->diskBased) {
        ScaledFrames scaled;
        int32_t newWidth, newHeight;
        if (int32_t e = scaleFrames(L, a, width, height, smooth, &scaled, &newWidth, &newHeight, &vectorScaled))
            return e;
        // Every frame has its new bitmaps: only now do the old ones go.
        for (int32_t i = 0; i < a->frameCount; i++) {
            AnimFrame &f = a->frames[i];
            AnimFrame &n = scaled.frames[i];
            // The palette is left out because scaling yields none; the frame keeps its own, and
            // its depth too.
            gfx_FreeBitmapSet(&f.pixels, &f.mask, &f.alpha, &f.pens, nullptr);
            f.pixels = n.pixels;
            f.mask = n.mask;
            f.alpha = n.alpha;
            f.pens = n.pens;
            // The bitmaps now belong to f; without this the destructor of scaled would free them
            // as well.
            anim_ClearFrameImages(&n);
        }
        width = newWidth;
        height = newHeight;
        // For a vector anim the stored size is left as it was and only width and height follow the
        // scaling.
        if (a->animType != ANIMTYPE_VECTOR) {
            a->storedWidth = width;
            a->storedHeight = height;
        }
    }
    a->width = width;
    a->height = height;
    a->smoothScale = smooth;
    a->vectorScaled = vectorScaled;
    return 0;
}

// GetAnimFrame(brushId, frame, animId)
int32_t anim_CmdGetAnimFrame(VMState *L)
{
    L = aux_CheckArgs(L, 3, 3, 0, 0);
    IntegerOrNil nid;
    aux_GetIntegerOrNil(&nid, L, 1);
    const int32_t frame = aux_CheckInteger(L, 2);
    ObjectId animId;
    aux_CheckObjectId(&animId, L, 3);
    AnimNode *a;
    if (int32_t e = anim_FindAnim(L, &animId, &a, 0))
        return e;
    // Checked before the brush is freed, so a bad frame number does not cost the caller an
    // existing brush.
    if (frame < 1 || frame > a->frameCount)
        return ERR_ANIMFRAME;
    // Without a number the id carries a non-null handle instead. brush_AllocNode takes the id by
    // pointer, and the handle found in it afterwards is what the script receives.
    ObjectId brushId = nid.isNil ? ObjectId{0, reinterpret_cast<void *>(uintptr_t{1})} : ObjectId{nid.value, nullptr};
    if (!nid.isNil)
        if (int32_t e = brush_FreeBrush(L, &brushId, 0))
            return e;
    EngineBitmap *pixels, *mask, *alpha, *pens;
    uint32_t *palette;
    int32_t depth, pen;
    uint32_t isNew;
    if (int32_t e = anim_GetFrameImage(L, a, frame - 1, 1, 0, &pixels, &mask, &alpha, &pens, &palette, &depth, &pen,
                                       nullptr, &isNew))
        return e;
    BrushNode *b;
    if (int32_t e = brush_AllocNode(&brushId, IMAGETYPE_RASTER, a->width, a->height, a->width, 0, nullptr, pixels, pen,
                                    mask, alpha, pens, depth, palette, nullptr, nullptr, 0, nullptr, &b)) {
        // The images were fetched for the brush, so they are released here when no brush takes
        // them over.
        gfx_FreeBitmapSet(&pixels, &mask, &alpha, &pens, &palette);
        return e;
    }
    // The return value counts the results pushed: none for a numbered brush, one for a handle.
    if (!nid.isNil)
        return 0;
    vm_PushLightUserdata(L, brushId.handle);
    return 1;
}

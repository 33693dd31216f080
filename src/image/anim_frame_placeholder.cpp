// The anim library's frame services while the library is not built: frames held in memory are
// handed out as they are; there are no disk anims and no anim layers.
// The issue that builds the anim library replaces this file.
#include "image/anim.h"

#include "vm/err/err_codes.h"

int32_t anim_GetFrameImage(VMState *, AnimNode *anim, int32_t frame, int32_t, int32_t, EngineBitmap **pixels,
                           EngineBitmap **mask, EngineBitmap **alpha, EngineBitmap **pens, uint32_t **palette,
                           int32_t *depth, int32_t *transparentPen, ImageHandle **image, uint32_t *isNew)
{
    *pixels = *mask = *alpha = *pens = nullptr;
    *palette = nullptr;
    *image = nullptr;
    *isNew = 0;
    if (!anim || !anim->frames || frame < 0 || frame >= anim->frameCount)
        return ERR_ANIMFRAME;
    const AnimFrame &f = anim->frames[frame];
    *pixels = f.pixels;
    *mask = f.mask;
    *alpha = f.alpha;
    *pens = f.pens;
    *palette = f.palette;
    *depth = f.depth;
    *transparentPen = f.transparentPen;
    return 0;
}

int32_t anim_GetFrameDelay(AnimNode *, int32_t)
{
    return 0;
}

int32_t anim_AddAnimLayer(VMState *, const ObjectId *, int32_t, int32_t, int32_t, int32_t, const DrawTransform *,
                          const DrawTags *, EngineBitmap *, EngineBitmap *, EngineBitmap *, EngineBitmap *,
                          uint32_t *, ImageHandle *, int32_t, int32_t, int32_t, intptr_t, uint32_t)
{
    return 0;
}

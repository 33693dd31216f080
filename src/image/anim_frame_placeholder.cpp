// Anim layers while they are not built: no layer is made, and what would have passed to it is
// let go.
// The issue that builds anim layers replaces this file.
#include "image/anim.h"

#include "gfx/gfx_bitmap.h"
#include "image/img.h"

int32_t anim_AddAnimLayer(VMState *, const ObjectId *, int32_t, int32_t, int32_t, int32_t, const DrawTransform *,
                          const DrawTags *, EngineBitmap *pixels, EngineBitmap *mask, EngineBitmap *alpha,
                          EngineBitmap *pens, uint32_t *palette, ImageHandle *image, int32_t, int32_t, int32_t,
                          intptr_t, uint32_t)
{
    gfx_FreeBitmapSet(&pixels, &mask, &alpha, &pens, &palette);
    img_Release(image);
    return 0;
}

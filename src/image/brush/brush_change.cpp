// The active-brush check and the replacement of a brush's bitmaps.
#include "image/brush/brush_change.h"

#include "gfx/gfx_bitmap.h"
#include "image/brush/brush.h"
#include "vm/err/err_codes.h"

int32_t brush_CheckNotActive(const ObjectId *id)
{
    return brush_IsActiveOutput(id) ? ERR_MODIFYABR : 0;
}

// The active-output test comes first because the lookup itself can have effects: with
// LOOKUP_MODIFY it may give layers their own copy of the brush. On either failure *node is NULL.
int32_t brush_FindForChange(VMState *vm, const ObjectId *id, BrushNode **node, uint32_t flags)
{
    *node = nullptr;
    if (int32_t e = brush_CheckNotActive(id))
        return e;
    return brush_FindBrush(vm, id, node, flags);
}

// The brush takes over the four new bitmaps; none may be one it already holds, since the old ones
// are freed first. Depth stays as it was.
void brush_ReplaceBitmaps(BrushNode *b, EngineBitmap *pixels, EngineBitmap *mask, EngineBitmap *alpha,
                          EngineBitmap *pens, int32_t width, int32_t height)
{
    BitmapSet &s = b->bitmaps;
    gfx_FreeBitmapSet(&s.pixels, &s.mask, &s.alpha, &s.pens, nullptr);
    s.pixels = pixels;
    s.mask = mask;
    s.alpha = alpha;
    s.pens = pens;
    b->width = width;
    b->height = height;
    // The brush is now whole at its new size: nothing of the loaded picture is cut out any more.
    b->cropX = b->cropY = 0;
    b->cropWidth = b->loadedWidth = width;
    b->cropHeight = b->loadedHeight = height;
    b->pixelsPerRow = width;
    brush_DropRenderings(b);
}

void brush_DropRenderings(BrushNode *b)
{
    // The head moves on before release, which frees the entry and its next pointer.
    while (BrushRenderCache *c = b->renderCache) {
        b->renderCache = c->next;
        c->release(c);
    }
}

void brush_SettleDepth(BrushNode *b)
{
    // A brush with only a pen plane keeps its depth of 1 to 8; pixels plus a mask give 32, pixels
    // alone 24.
    if (!(b->bitmaps.pens && !b->bitmaps.pixels))
        b->depth = (b->bitmaps.mask || b->bitmaps.alpha) ? 32 : 24;
}

void brush_FreeNewBitmaps(EngineBitmap *pixels, EngineBitmap *mask, EngineBitmap *alpha, EngineBitmap *pens)
{
    gfx_FreeBitmapSet(&pixels, &mask, &alpha, &pens, nullptr);
}

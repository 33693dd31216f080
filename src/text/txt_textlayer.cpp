// Text layers: the record a layer of a TextOut, a Print or a text object keeps, and its insertion.
#include "text/txt_textlayer.h"

#include <climits>

#include "core/os/os.h"
#include "gfx/gfx_bitmap.h"
#include "gfx/gfx_style.h"
#include "layers/layer_model.h"
#include "text/txt.h"
#include "vm/err/err_codes.h"

namespace {

// Narrows the position to 32 bits without wrapping: 5000000000 becomes INT32_MAX, while a value
// below INT32_MIN becomes -1 and not the smallest integer.
int32_t insertPosition(intptr_t layer)
{
    return layer < INT32_MIN ? -1 : layer > INT32_MAX ? INT32_MAX : int32_t(layer);
}

}  // namespace

int32_t txt_AddTextLayer(VMState *vm, int32_t kind, int32_t x, int32_t y, int32_t width, int32_t height,
                         const DrawTransform *transform, DrawTags *tags, EngineBitmap *pixels, EngineBitmap *mask,
                         EngineBitmap *alpha, EngineBitmap *pens, uint32_t *palette, const TextDrawData *text,
                         intptr_t layer, int32_t depth, int32_t transparentPen, uint32_t flags)
{
    TextDrawData *copy = layer_CopyTextDrawData(text);
    if (!copy) {
        // The bitmaps belong to this call from its start, so a failure before the insertion has to
        // free them here.
        gfx_FreeBitmapSet(&pixels, &mask, &alpha, &pens, &palette);
        return ERR_MEM;
    }
    copy->extentWidth = width;
    copy->extentHeight = height;
    // The image's place is kept relative to the record: an image drawn at x 90 for a record at x
    // 100 gets the offset -10.
    copy->image.imageOffsetX = x - text->image.x;
    copy->image.imageOffsetY = y - text->image.y;
    copy->image.sourceWidth = width;
    copy->image.sourceHeight = height;
    copy->image.borderTransparentPen = -1;
    return layer_AddLayer(vm, kind, nullptr, x, y, width, height, transform, tags, pixels, mask, alpha, pens, palette,
                          &copy->image, insertPosition(layer), flags, depth, transparentPen, nullptr);
}

int32_t txt_InsertTextLayer(VMState *vm, const ObjectId *id, int32_t imageX, int32_t imageY, int32_t sx, int32_t sy,
                            int32_t x, int32_t y, int32_t width, int32_t height, const DrawTransform *transform,
                            DrawTags *tags, intptr_t layer, uint32_t flags)
{
    // Only the head of a TextDrawData: the layers engine takes the image from the object.
    auto *data = static_cast<TextDrawData *>(os_Alloc(sizeof(TextDrawData), 1));
    if (!data)
        return ERR_MEM;
    // The memory comes cleared, so the fields not set here stay zero.
    data->image.x = imageX;
    data->image.y = imageY;
    data->image.partX = sx;
    data->image.partY = sy;
    data->image.sourceWidth = width;
    data->image.sourceHeight = height;
    // The distance from the image to the layer, the reverse direction of the offsets above: a
    // layer at 120 with its image at 100 gets 20.
    data->image.layerOffsetX = x - imageX;
    data->image.layerOffsetY = y - imageY;
    data->image.borderTransparentPen = -1;
    // No bitmaps are handed over, hence depth 0 and no transparent pen (-1).
    return layer_AddLayer(vm, OBJ_TEXTOBJECT, id, x, y, width, height, transform, tags, nullptr, nullptr, nullptr,
                          nullptr, nullptr, &data->image, insertPosition(layer), flags, 0, -1, nullptr);
}

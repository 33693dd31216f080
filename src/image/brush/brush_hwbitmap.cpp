// The brush service of the plug-in programming interface that maps between hardware brushes and
// the display adapter's own bitmaps, both ways.
#include "gfx/gfx_bitmap.h"
#include "image/brush/brush.h"

void *brush_GetHardwareBitmap(ObjectId *id, void *nativeBitmap)
{
    if (!nativeBitmap) {
        BrushNode *node = nullptr;
        // No VM is needed: the lookup only uses one to copy brushes for layers before a change.
        if (brush_FindBrush(nullptr, id, &node, LOOKUP_ALLOWHARDWARE) || !node)
            return nullptr;
        if (!node->hardware || !node->bitmaps.pixels)
            return nullptr;
        return gfx_GetBitmapInner(node->bitmaps.pixels);
    }
    for (ObjectNode *n = *brush_ListHead(); n; n = n->next) {
        auto *b = reinterpret_cast<BrushNode *>(n);
        if (b->hardware && b->bitmaps.pixels && gfx_GetBitmapInner(b->bitmaps.pixels) == nativeBitmap) {
            id->id = b->header.id;
            id->handle = b->header.handle;
            return nativeBitmap;
        }
    }
    return nullptr;
}

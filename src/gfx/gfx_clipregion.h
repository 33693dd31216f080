// Clip regions (object type 35): a rectangle of an output, optionally shaped by a mask, that
// limits drawing on the output it is active on. The record is here so that clipping, collision
// and the blitter can read it; the clipregion library adds the commands.
#pragma once

#include <cstdint>

#include "core/obj.h"
#include "gfx/gfx_types.h"

struct ClipRegion {
    ObjectNode header;        // type 35, id, handle, object data, next
    int32_t x, y;             // in output pixels, never negative once created
    int32_t width, height;
    EngineBitmap *shape;      // a BITMAP_MASK of width x height, NULL for a plain rectangle
    uint32_t keptForLayers;   // freed by the script but still shown by a layer
    uint32_t locked;
    uint32_t privateCopy;     // a layer's transformed copy, owned by the layer, not in the list
};

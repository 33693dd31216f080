// The brush library's services that other subsystems call: finding a brush by its identifier and
// rebuilding every brush's display bitmaps after a display change.
#pragma once

#include <cstdint>

#include "core/obj.h"
#include "gfx/gfx_types.h"

struct VMState;
struct DisplayRecord;
struct ImageHandle;

// A brush as other subsystems see it.
struct BrushNode {
    ObjectNode header;
    BitmapSet bitmaps;        // pixels, mask, alpha channel, pen plane, palette
    int32_t width, height;
    int32_t depth;
    int32_t transparentColor;  // the pen for palette brushes, -1 none
    const uint8_t *cycles;     // colour-cycle ranges of 6 bytes
    uint32_t cycleCount;
    int32_t imageType;         // IMAGETYPE_VECTOR 1
    uint32_t transformedVector;
    uint32_t hardware;
    DisplayRecord *hardwareDisplay;
    ImageHandle *vectorImage;
};

// 0 with the brush, ERR_FINDARRAY for an automatic id that matches none, ERR_FINDBRUSH with the
// number set, ERR_LOCKEDOBJ for a locked brush with LOOKUP_MODIFY.
int32_t brush_FindBrush(VMState *L, const ObjectId *id, BrushNode **out, uint32_t flags);
// Rebuilds the display bitmaps of every brush: 0 or an error code.
int32_t brush_RebuildBitmaps(VMState *L);

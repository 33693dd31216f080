// Text as layers: a rendered TextOut or Print block handed to the layers engine with its record,
// and a text object placed on a background picture as a layer that takes its image from the object.
#pragma once

#include <cstdint>

#include "core/objects/obj.h"
#include "gfx/gfx_types.h"

struct VMState;
struct DrawTransform;
struct DrawTags;
struct TextDrawData;

// Adds a layer of the kind (9 or 11) showing the bitmaps (the layer's from the call on, freed on
// failure too) at x, y, width x height. The layer keeps a copy of the record, holding the
// rendered size (what later redraws scale from) and where the image lies against the record's
// position. 0, ERR_MEM or the insertion's error.
int32_t txt_AddTextLayer(VMState *vm, int32_t kind, int32_t x, int32_t y, int32_t width, int32_t height,
                         const DrawTransform *transform, DrawTags *tags, EngineBitmap *pixels, EngineBitmap *mask,
                         EngineBitmap *alpha, EngineBitmap *pens, uint32_t *palette, const TextDrawData *text,
                         intptr_t layer, int32_t depth, int32_t transparentPen, uint32_t flags);

// The two rules every command that changes a brush follows: it never changes the brush that the
// current output draws into, and it builds the brush's new bitmaps beside the old ones, putting
// them in place only once all exist, so that a failure leaves the brush as it was.
#pragma once

#include <cstdint>

#include "core/objects/obj.h"

struct VMState;
struct BrushNode;
struct EngineBitmap;

// ERR_MODIFYABR when SelectBrush, SelectMask or SelectAlphaChannel of the current display draws
// into the brush of that id (number and handle both compared); 0 otherwise, also without a
// current display.
int32_t brush_CheckNotActive(const ObjectId *id);
// The active-brush check, then brush_FindBrush with the flags.
int32_t brush_FindForChange(VMState *vm, const ObjectId *id, BrushNode **node, uint32_t flags);

// The new pixel bitmap, mask, alpha channel and pen plane (any NULL) in place of the old four,
// freed together; the palette stays. The size becomes width x height, renderings made from the
// old pixels are dropped.
void brush_ReplaceBitmaps(BrushNode *node, EngineBitmap *pixels, EngineBitmap *mask, EngineBitmap *alpha,
                          EngineBitmap *pens, int32_t width, int32_t height);
// Drops the renderings made from the brush's old pixels or transparency.
void brush_DropRenderings(BrushNode *node);
// A true-colour brush's depth after its transparency changed: 32 with a mask or alpha channel,
// else 24. A palette brush keeps its depth.
void brush_SettleDepth(BrushNode *node);
// Frees the bitmaps a failed change had made (any NULL).
void brush_FreeNewBitmaps(EngineBitmap *pixels, EngineBitmap *mask, EngineBitmap *alpha, EngineBitmap *pens);

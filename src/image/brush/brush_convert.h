// Turning any drawable object into a new brush: the worker behind ConvertToBrush, GetBrushLink
// and the paths library's PathToBrush.
#pragma once

#include <cstdint>

#include "core/objects/obj.h"

struct VMState;

// Converts the object of that type (the source id; for layers its number in source.id) into a
// brush under target (a handle set: an automatic id). frame counts from 1; tableIndex is the
// stack index of the path list for VECTORPATH. Pushes the automatic id and returns 1 when one
// was made, 0 for a numeric target, else an error code (nothing pushed, no brush made).
int32_t brush_ConvertObjectToBrush(VMState *vm, int32_t type, const ObjectId *source, const ObjectId *target,
                                   int32_t frame, uint32_t selected, uint32_t vector, int32_t tableIndex);

// The script commands (rows of the brush library's table).
int brush_CmdConvertToBrush(VMState *L);
int brush_CmdGetBrushLink(VMState *L);

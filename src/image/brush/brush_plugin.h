// The brushes as plug-ins reach them through the graphics table: a brush's pixels read as ARGB,
// locked for direct access, and brushes made from a plug-in's pixels or drawn by its routines.
#pragma once

#include <cstdint>

#include "plugins/plug_api.h"

struct VMState;
struct ObjectId;
struct EngineBitmap;

// The bitmaps and facts of a brush (any output may be NULL): 1, or 0 when the brush does not
// exist, is a vector brush, a hardware brush or kept alive.
int32_t brush_GetBrushForPlugin(VMState *vm, const ObjectId *id, EngineBitmap **pixelBitmap, EngineBitmap **mask,
                                EngineBitmap **alpha, EngineBitmap **penPlane, uint32_t **palette, int32_t *width,
                                int32_t *height, int32_t *depth, int32_t *transparentColour);
// A new width x height ARGB buffer (os_Alloc, PIXFMT_NATIVE words, rows packed) of the brush
// flattened with its transparency, or NULL. Tags: PluginBrushReadTag.
uint32_t *brush_GetBrushPixelsCopy(VMState *vm, const ObjectId *id, const PluginTag *tags);
// Locks the brush's pixels (true colour) or pen plane (palette brushes, with PLUGBRUSH_LOCK_PALETTE)
// and fills *lock: a handle for brush_UnlockBrushForPlugin, or NULL with nothing locked.
void *brush_LockBrushForPlugin(VMState *vm, const ObjectId *id, const PluginTag *tags, PluginBrushLock *lock);
void brush_UnlockBrushForPlugin(void *handle);
// A width x height brush from the plug-in's description under *id (a handle set: an automatic
// id, written back); a vector brush belongs to owner. 0 or an error code with nothing made.
int32_t brush_CreateBrushFromPlugin(VMState *vm, ObjectId *id, int32_t width, int32_t height,
                                    const PluginBrushDesc *desc, PluginBase *owner);

// Offscreen selections: all drawing of the current display redirected into a brush, an anim frame,
// a background picture, a layer, or the mask or alpha channel of one of them, until the selection
// ends. A selection sets the display's SelectionState (which bitmaps the blitter draws into) and
// the current render target (what drawing clips and draws against).
#pragma once

#include <cstdint>

#include "core/objects/obj.h"
#include "gfx/gfx_target.h"

struct VMState;
struct DisplayRecord;

// Selects an object of the owner kind (1, 3, 4 or 22) for drawing into its pixels (target 3), its
// mask (28) or its alpha channel (30); frame counts from 1 for anims. Selecting what is selected
// already does nothing; another selection is ended first. 0 or an error code, with the previous
// selection as it was when the object is refused.
int32_t gfx_BeginSelection(VMState *vm, int32_t ownerKind, const ObjectId *id, int32_t targetType, int32_t frame,
                           int32_t mode, int32_t comboAlphaMode);
// SelectBGPic in SELMODE_LAYERS: drawing adds layers to the picture, refreshes collect rectangles
// that the end of the selection redraws.
int32_t gfx_BeginLayersSelection(VMState *vm, const ObjectId *id);
// The prepare hook: once per selection, gives a selected mask or alpha channel its plane (an
// object keeps a mask or an alpha channel, not both) and checks the draw pen of a palette image.
int32_t gfx_PrepareSelection(VMState *vm);
// The end hook: writes back what needs it and makes the display's own picture the output again.
int32_t gfx_EndSelection(VMState *vm, DisplayRecord *display, uint32_t noRedraw);

// Adds the layer (once) to the display's layers that the end of a background-picture selection
// rebuilds: 0 or ERR_MEM. gfx_FreeCollectedLayers empties that list.
struct mvLayer;
int32_t gfx_CollectLayer(DisplayRecord *display, mvLayer *layer);
void gfx_FreeCollectedLayers(DisplayRecord *display);

// Saves the selection (when saved is given) and resets it to the display itself.
void gfx_ResetSelection(DisplayRecord *display, SelectionState *saved);
void gfx_RestoreSelection(DisplayRecord *display, const SelectionState *saved);

// Saves the text cursor, margins and layers value; unless keepLayers is 1 the layers go off; the
// cursor goes to 0, 0 and the margins to 0 and width - 1.
void gfx_SaveCursorState(DisplayRecord *display, CursorState *state, uint32_t keepLayers, int32_t width);
void gfx_RestoreCursorState(DisplayRecord *display, const CursorState *state);

// The offscreen library.
struct ConstantRow;
int32_t offscreen_InitLibrary(VMState *vm);
const ConstantRow *offscreen_GetConstants();

// The graphics library: colour arithmetic, the fill and form style of drawn shapes, the default
// draw style, 2D matrices, intersection and collision tests, and image information; with the
// shared state its initialiser sets up and two services for other libraries.
#pragma once

#include <cstdint>

#include "display/disp.h"
#include "vm/vm_const.h"

struct VMState;
struct UserTag;

// sin and cos of (360 - a) degrees: a = i for entries 0..360, -90, -180, -270 for 361..363.
constexpr int32_t GFX_TRIGTABLE_SIZE = 364;
extern double gfx_SinTable[GFX_TRIGTABLE_SIZE];
extern double gfx_CosTable[GFX_TRIGTABLE_SIZE];
// The layers library's rectangle list (room for 1024 entries) and the display the general blit
// uses when there is none (its output type is SELTARGET_PIXELS); NULL before the initialiser.
constexpr int32_t GFX_LAYERRECTS = 1024;
extern DirtyRectList gfx_LayerRectList;
extern DisplayRecord *gfx_StaticDisplay;

const ConstantRow *graphics_GetConstants();
// Sets up the library's state and registers its commands: 0, ERR_MEM or the start hook's error.
int32_t graphics_Init(VMState *L);
// Frees what the initialiser allocated.
void graphics_FreeState();

// The options of an image save from the argument at index: a number (or nil) is the quality, a
// table gives "format", "fillcolor", "quality", "dither", "depth" or "colors", "adapter" and the
// user tags. 0, or ERR_DEPTHRANGE for a depth outside 1..8. Callers preset quality 90, depth 8.
int32_t gfx_ReadSaveOptions(VMState *L, int32_t index, int32_t *format, uint32_t *fillColor, int32_t *quality,
                            int32_t *depth, int32_t *dither, char adapter[256], UserTag **userTags);
// After a display change: the bitmaps of every brush, then BGPic, anim and sprite are rebuilt;
// the first error stops it.
int32_t gfx_RebuildObjectBitmaps(VMState *L);

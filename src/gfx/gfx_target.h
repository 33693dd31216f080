// Where drawing goes: the render target (a background picture's node begins with it; a display
// owns one for selections), a display's current offscreen selection, the cursor state saved
// around drawing into a temporary target, and the global mask mode and alpha intensity that the
// blitter uses for selected masks and alpha channels.
#pragma once

#include <cstdint>

#include "core/objects/obj.h"
#include "core/util/util.h"
#include "gfx/gfx_types.h"

struct VMState;
struct DisplayRecord;
struct ClipRegion;

// Four slots of one image of a render target.
struct TargetBitmaps {
    EngineBitmap *pixels;
    EngineBitmap *mask;
    EngineBitmap *alpha;
    EngineBitmap *pens;
};

struct RenderTarget {
    uint32_t valid;              // 1
    ObjectId owner;              // identifier and handle of the owner
    TargetBitmaps shown;         // the image shown
    TargetBitmaps scaled;        // the scaled image
    TargetBitmaps source;        // the image drawn into
    int32_t shownWidth, shownHeight;
    int32_t scaledWidth, scaledHeight;
    int32_t sourceWidth, sourceHeight;
    int32_t depth;               // bits per pen of a palette target (2^depth pens)
    uint32_t *palette;           // the target's 256 colours
    ListHeader layers;           // the layers on the target
    int32_t ownerKind;           // ObjectType: 1 background picture, 3 brush, 4 animation, 22 layer
    int32_t frame;               // animation frame from 1, else 0
    void *ownerNode;
    uint32_t prepared;           // drawn into since the selection began
    uint32_t modified;           // the end of a selection changed a background picture
    ClipRegion *clipRegion;      // the active clip region of this output, or NULL
};

// Output types of a selection (the SelectionState's target type).
enum SelectionTarget : int32_t {
    SELTARGET_BGPIC = 1,        // a background picture in layers mode
    SELTARGET_PIXELS = 3,       // the pixels of the selected object
    SELTARGET_DISPLAY = 21,     // the display itself
    MASK = 28,
    ALPHACHANNEL = 30,          // also the pens of a palette image
};

enum SelectionMode : int32_t {
    SELMODE_NORMAL = 0,
    SELMODE_COMBO = 1,
    SELMODE_LAYERS = 2,
};

// The alpha intensity that means "copy the alpha as it is".
constexpr int32_t VANILLACOPY = -1;

using SelectionPrepareHook = int32_t (*)(VMState *vm);
using SelectionEndHook = int32_t (*)(VMState *vm, DisplayRecord *display, uint32_t noRedraw);

// A display's current selection.
struct SelectionState {
    int32_t targetType;          // SelectionTarget
    uint32_t video;              // the selected object is a video ("hardware") brush
    int32_t depth;               // of the selected object
    int32_t mode;                // SELMODE_NORMAL or SELMODE_COMBO
    int32_t comboAlphaMode;      // 0 copy colours and alpha, 1 where alpha != 0, 2 composite
    EngineBitmap *pixels;
    EngineBitmap *mask;
    EngineBitmap *alpha;
    EngineBitmap *pens;
    uint32_t *palette;
    SelectionPrepareHook prepare;  // called by drawing commands before they draw
    SelectionEndHook end;          // ends the selection
};

// Saved around drawing into a temporary target.
struct CursorState {
    int32_t cursorX, cursorY;
    int32_t marginLeft, marginRight;
    uint32_t layersEnabled;
};

// Global draw settings of the offscreen library: SetMaskMode (MASKVISIBLE at start) and
// SetAlphaIntensity (VANILLACOPY or 0-255, 128 at start).
extern int32_t gfx_MaskMode;
extern int32_t gfx_AlphaIntensity;

// Fills a render target: with clear the whole record is zeroed and its layer list set up; then
// valid = 1, the owner fields, the four slots into all three images and the size into all three
// sizes. owner may be NULL (no identifier).
void gfx_InitRenderTarget(RenderTarget *target, int32_t ownerKind, void *ownerNode, int32_t frame,
                          const ObjectId *owner, EngineBitmap *pixels, EngineBitmap *mask, EngineBitmap *alpha,
                          EngineBitmap *pens, int32_t width, int32_t height, int32_t depth, uint32_t clear);

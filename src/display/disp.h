// The display record and the display library's globals that other subsystems read: the current
// display and the current output. No display is current at start; the display library makes and
// selects displays.
#pragma once

#include <cstdint>

#include "core/evt_hosts.h"
#include "core/obj.h"
#include "core/os.h"
#include "core/util.h"
#include "display/disp_desc.h"
#include "gfx/gfx_target.h"
#include "gfx/gfx_types.h"

struct BGPicNode;
struct UserTag;
struct VMState;

// Rectangles to refresh; entries are inclusive corners {x1, y1, x2, y2}. An entry whose x1 is
// 100000 was merged into another. count == capacity means: refresh the whole display.
struct DirtyRect {
    int32_t x1, y1, x2, y2;
};
struct DirtyRectList {
    DirtyRect *entries;
    int32_t count;
    int32_t capacity;
};

// A pixel bitmap with the pen plane that stands for it on a palette display.
struct DisplayBuffer {
    EngineBitmap *pixels;
    EngineBitmap *pens;
};

enum DisplayState : uint32_t {
    DISPSTATE_CLOSED = 0,
    DISPSTATE_OPEN = 1,
    DISPSTATE_MINIMIZED = 2,
};

enum : int32_t { DISP_MAXDIRTYRECTS = 1024 };

// One display. Allocated zeroed by CreateDisplay; the window's input state, position, size and
// handlers live in the embedded EvtDisplayInput that the event system reads.
struct DisplayRecord {
    ObjectNode header;                 // type 21; next is the next display of the list
    SelectionState selection;          // what drawing currently goes to (type 21: the display)
    void (*clearHook)(VMState *vm, DisplayRecord *display);  // Cls of mask and plane outputs
    uint32_t layersOn;
    BGPicNode *bgpic;                  // the picture shown; its node begins with a RenderTarget
    uint32_t ownBGPic;
    uint32_t doubleBuffering;
    uint32_t manualDoubleBuffer;
    uint32_t adapterDoubleBuffer;
    uint32_t refreshBatched;
    uint32_t doubleBufferSuspended;
    uint32_t savedAdapterDoubleBuffer;
    uint32_t backfillDisplay;
    uint32_t resourceMonitor;
    EvtDisplayInput input;             // position, size, state, scaling, buttons, keys, handlers
    int32_t fillStyle;
    uint32_t fillColor;
    Gradient gradient;
    ObjectId textureBrush;
    int32_t textureX, textureY;
    uint32_t flags;                    // DisplayFlags
    uint32_t extraFlags;               // DisplayExtraFlags
    char title[256];
    int32_t borderLeft, borderTop, borderWidth, borderHeight;
    DisplayRegion dragRegions[DISP_MAXREGIONS];
    DisplayRegion unscaledDragRegions[DISP_MAXREGIONS];
    DisplayRegion sizeRegions[DISP_MAXREGIONS];
    DisplayRegion unscaledSizeRegions[DISP_MAXREGIONS];
    uint32_t dragCount, sizeCount;
    uint32_t dragGiven, sizeGiven;
    DisplayBuffer backgroundCopy;      // the picture without layers and sprites
    DisplayBuffer backBuffer;          // the composed picture that goes to the window
    DisplayBuffer frontBuffer;         // double buffering: what the window shows
    DisplayBuffer doubleBuffer;        // double buffering: what the script draws into
    int32_t marginLeft, marginTop, marginRight, marginBottom;  // bars around a kept-proportion picture
    int32_t scaledWidth, scaledHeight; // 0 = not scaled
    uint32_t smoothScale;
    TimeVal lastVWait;
    DirtyRectList dirty;
    RenderTarget *selectionTarget;     // used while another output is selected on this display
    RenderTarget *doubleBufferTarget;
    int32_t cursorX, cursorY, textMarginLeft, textMarginRight;
    void *pointer;
    uint32_t pointerHidden;
    EngineBitmap *shapeMask, *shapeAlpha;
    int32_t selCursorX, selCursorY, selMarginLeft, selMarginRight;
    int32_t density, keyboardState, systemBars;
    ListHeader satellites;
    void *refreshingSatellite;
    int32_t lastPointerX, lastPointerY;
    uint32_t lastQualifiers;
    Mutex pendingRefreshLock;
    ListHeader pendingRefresh;
    int32_t xdpi, ydpi;
    uint32_t fullscreenModeSwitch, fullscreenScale, fakeFullscreen;
    int32_t monitor, returnMonitor;
    int32_t savedX, savedY;
    uint32_t savedFlags, savedExtraFlags, savedKept;
    void *menu;
    void *menuSnapshot;
    DisplayModeSpec mode;
    uint32_t monitorRelativeX, monitorRelativeY;
    uint32_t windowHasAlpha;
    uint32_t bordersKnown;
    void *placementData;
    uint32_t placementLength;
    int32_t restoreWidth, restoreHeight;
    uint32_t adapterNeeds, adapterFullRefresh;
    uint32_t systemScaleKept;
    double effectiveScale, scriptScale;
    int32_t immersiveMode;
    uint32_t attributesBusy;
    ObjectId backfillDisplayId;
    void *backfillDisplayRecord;
    ObjectId backfillBGPicId;
    void *backfillBGPic;
    ObjectId backfillBrushId;
    void *backfillBrush;
    DisplayRecord *servedDisplay;      // of a backfill display
    char xServer[256];
    UserTag *userTags;

    // Selection bookkeeping of the graphics core and the display library.
    uint32_t palettePicture;           // the display shows a palette picture
    uint32_t innerSelection;           // an inner selection of the display library is active
    uintptr_t innerSaved1, innerSaved2;
    uint32_t innerSuspended;           // suspended by an offscreen selection, restored at its end
    uintptr_t innerSuspendedValue;
    RenderTarget *innerSelectionTarget;
    ListHeader collectedLayers;        // layers to rebuild when a picture selection ends
    CursorState savedCursor;
    uintptr_t adapterPalette;          // the window's palette handle for the display adapter
};

// The display drawing commands address, NULL while there is none.
DisplayRecord *disp_GetCurrentDisplay();
void disp_SetCurrentDisplay(DisplayRecord *display);

// The render target drawing goes to: the current display's picture, a selection's target or the
// double buffer's; NULL while there is none.
RenderTarget *disp_GetCurrentOutput();
void disp_SetCurrentOutput(RenderTarget *target);

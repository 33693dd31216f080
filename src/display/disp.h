// The display record and the display library's globals that other subsystems read: the current
// display and the current output. No display is current at start; the display library makes and
// selects displays.
#pragma once

#include <cstdint>

#include "core/events/evt_hosts.h"
#include "core/objects/obj.h"
#include "core/os/os.h"
#include "core/util/util.h"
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

enum : int32_t { DISP_MAXDIRTYRECTS = 1024, DISP_MAXTABS = 32 };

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
    int32_t tabStops[DISP_MAXTABS];    // Print's tab stops, ascending
    int32_t tabCount;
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
    uint32_t directWindowOutput;       // blits that ask for it go straight to the window output
};

// The display drawing commands address, NULL while there is none.
DisplayRecord *disp_GetCurrentDisplay();
void disp_SetCurrentDisplay(DisplayRecord *display);

// The render target drawing goes to: the current display's picture, a selection's target or the
// double buffer's; NULL while there is none.
RenderTarget *disp_GetCurrentOutput();
void disp_SetCurrentOutput(RenderTarget *target);

// DisplayFlags (the flags field), set by the CreateDisplay options of the same names.
enum DisplayFlags : uint32_t {
    DISPF_BORDERLESS = 0x1,
    DISPF_SIZEABLE = 0x2,
    DISPF_FIXED = 0x4,
    DISPF_NOMODESWITCH = 0x8,
    DISPF_HIDEPOINTER = 0x10,
    DISPF_NOHIDE = 0x20,
    DISPF_SCALEAUTO = 0x40,
    DISPF_SMOOTHSCALE = 0x80,
    DISPF_SCALELAYER = 0x100,
    DISPF_ACTIVE = 0x400,
    DISPF_HIDDEN = 0x800,
    DISPF_LAYERS = 0x1000,
    DISPF_USEQUARTZ = 0x2000,
    DISPF_NOCLOSE = 0x4000,
    DISPF_KEEPPROPORTIONS = 0x8000,
    DISPF_FITSCALE = 0x10000,
    DISPF_NOLIVERESIZE = 0x20000,
    DISPF_KEEPSCREENON = 0x40000,
    DISPF_HIDEFROMTASKBAR = 0x80000,
    DISPF_HIDEOPTIONSMENU = 0x100000,
    DISPF_NOHARDWARESCALE = 0x200000,
    DISPF_ALWAYSONTOP = 0x400000,
    DISPF_SINGLEMENU = 0x800000,
    DISPF_DISABLEBLANKER = 0x1000000,
    DISPF_NOBACKFILL = 0x2000000,
    DISPF_REMEMBERPOSITION = 0x8000000,
    DISPF_MAXIMIZED = 0x10000000,
    DISPF_TRAPRMB = 0x20000000,
    DISPF_NOSCALEENGINE = 0x40000000,
    DISPF_NATIVEUNITS = 0x80000000,
};

// DisplayExtraFlags (the extraFlags field). The "given" bits record that the script set the
// option itself, so that full-screen modes leave it alone.
enum DisplayExtraFlags : uint32_t {
    DISPXF_NOCYCLERMENU = 0x1,
    DISPXF_SCALESWITCH = 0x2,
    DISPXF_SCALESWITCHGIVEN = 0x4,
    DISPXF_KEEPPROPGIVEN = 0x8,
    DISPXF_SMOOTHGIVEN = 0x10,
    DISPXF_SOFTWARERENDERER = 0x20,
    DISPXF_VSYNC = 0x40,
    DISPXF_BACKDROP = 0x80,
};

// ---- the display list ----

// The list of every display in creation order; registered with the object registry as type 21.
ObjectNode **disp_DisplayListHead();
// The display-list mutex: every insertion and removal happens under it, so that threads that
// walk the list (plug-ins finding a satellite's display) see it whole. Created before the first
// display, freed last; NULL before the library starts.
Mutex *disp_DisplayListMutex();
// Creates the mutex and installs the display layer's table of the event system.
int32_t disp_StartList();
// A zeroed record with the initial values of a new display (type 21, the id, position CENTER,
// 640 x 480, title "Marivelle", no handlers). NULL when memory runs out. Not linked yet.
DisplayRecord *disp_NewDisplayRecord(const ObjectId *id);
// Appends the record at the tail of the list under the mutex.
void disp_LinkDisplay(DisplayRecord *display);

// 0 and the display, ERR_FINDARRAY for an automatic id not found, ERR_FINDDISPLAY (the id as
// number argument) for a numeric one.
int32_t disp_FindDisplay(const ObjectId *id, DisplayRecord **out);
// Frees a display: with report 0 a display that does not exist is no error. A display that is
// current, has asynchronous draws, satellites or a playing video is refused and left as it is.
int32_t disp_FreeDisplay(VMState *vm, const ObjectId *id, uint32_t report);
// Frees what the record holds (not the record); shutdown leaves the own picture to its library.
void disp_FreeDisplayContents(VMState *vm, DisplayRecord *display, uint32_t shutdown);
// Shutdown: frees every display and closes the X11 connection.
void disp_FreeAll(VMState *vm);
// Test builds follow the steps of disp_FreeAll through this (NULL: none).
void disp_SetFreeAllTrace(void (*trace)(const char *step));

// Clears the display's key, raw-key and mouse-button states and the back end's input state, so
// that what was held down before a requester or a loss of input does not count as still held.
void disp_ResetInputState(DisplayRecord *display);

// GetAttribute for type 21 ({0, NULL}: the current display).
int32_t disp_GetAttribute(VMState *vm, int32_t attribute, ObjectId *id);

// Whether the display counts as full screen: a mode-switch, scaled or fake full screen, or a
// borderless window exactly the size of its monitor. Window state and pointer hiding ask it too.
bool disp_CountsAsFullscreen(DisplayRecord *display);

// One monitor: its place and size in screen coordinates.
struct DisplayMonitor {
    int32_t x, y, width, height;
};
// The monitors of the X server the display lives on (NULL: the default one); returns their
// count and points *list at them (count 0: no monitor known).
int32_t disp_GetMonitorList(DisplayRecord *display, const DisplayMonitor **list);
// The monitor (from 0) that has the largest overlap with the rectangle; 0 when none overlaps.
int32_t disp_FindBestMonitor(DisplayRecord *display, int32_t x, int32_t y, int32_t width, int32_t height);

// The background picture whose layer list holds the layer, NULL when none.
BGPicNode *disp_FindBGPicOfLayer(const void *layer);
// The display showing the picture that uses the video, NULL when none.
DisplayRecord *disp_FindVideoDisplay(const void *videoLayer);
// Where the adapter makes video bitmaps only on realized displays: the display of the id
// ({0, NULL} the current one), ERR_HWBMCLOSEDISP while it has no window; otherwise NULL and 0.
int32_t disp_GetVideoBitmapDisplay(const ObjectId *id, DisplayRecord **out);
// Called by the graphics core for every plotted point; nothing to do on this platform.
void disp_PlotHook(DisplayRecord *display, int32_t x, int32_t y, uint32_t value, uint32_t extra);

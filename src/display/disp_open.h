// Making displays and their windows: CreateDisplay's option table and record, opening and
// closing windows, and the displays that open at start-up.
#pragma once

#include <cstdint>

#include "core/objects/obj.h"
#include "display/disp_desc.h"

struct VMState;
struct DisplayRecord;

// Open flags of disp_OpenDisplay.
enum DisplayOpenFlags : uint32_t {
    DISPOPEN_STARTUP = 1,
    DISPOPEN_MODECHANGE = 2,
    DISPOPEN_NEWMONITOR = 4,
    DISPOPEN_MONITORGIVEN = 8,
    DISPOPEN_KEEPPROP = 16,
    DISPOPEN_SMOOTH = 32,
    DISPOPEN_PLAIN = 64,
    DISPOPEN_LAYERSCALE = 128,
};

// Close modes of disp_CloseWindow.
enum DisplayCloseModes : uint32_t {
    DISPCLOSE_REOPEN = 1,
    DISPCLOSE_KEEPSCREEN = 2,
    DISPCLOSE_FREEBACKFILL = 4,
    DISPCLOSE_SAVEMENU = 32,
};

// The mode number of a "mode" name (compared without case), 0 when it names none.
int32_t disp_ModeFromName(const char *name);
// The name of a mode number, "(not found)" for a number no name has.
const char *disp_ModeName(int32_t mode);

// CreateDisplay with the id at index 1 and the options (a table or absent) at index 2: pushes the
// automatic id and returns 1, or 0 for a numeric id; an error code with nothing made.
int32_t disp_CreateDisplayCommand(VMState *vm);

// The options of the table at index into an existing or new display (creating set).
int32_t disp_ParseDisplayOptions(VMState *vm, DisplayRecord *display, int32_t index, uint32_t creating);
// The mode keys and the "backfill" table of the option table at index.
int32_t disp_ReadModeOptions(VMState *vm, DisplayRecord *display, int32_t index);

int32_t disp_OpenDisplay(VMState *vm, DisplayRecord *display, uint32_t openFlags);
int32_t disp_OpenWindow(VMState *vm, DisplayRecord *display, uint32_t activate, uint32_t realize);
int32_t disp_CloseWindow(VMState *vm, DisplayRecord *display, DisplayRecord *other, uint32_t closeMode);
// The regions of a scaled display from their unscaled copies: corners rounded to the nearest
// integer (halves up).
void disp_ScaleRegions(const DisplayRegion *from, DisplayRegion *to, uint32_t count, double fx, double fy);
// Cuts the regions to a window of width x height; every region keeps at least one pixel.
void disp_ClampRegions(DisplayRegion *regions, uint32_t count, int32_t width, int32_t height);
// The frame sizes into the display's border fields: the adapter's DetermineBorderSizes with the
// window flags, else the X11 back end's. 0 or an error.
int32_t disp_DetermineBorders(DisplayRecord *display);
int32_t disp_OpenStartupDisplays(VMState *vm, uint32_t rebuild);
void disp_RebuildAllBuffers(VMState *vm, uint32_t rebuild, DisplayRecord *display, uint32_t backfill);
// Closes the platform window of a display that is being freed (the adapter's or the X11 one)
// and gives a switched monitor its mode back.
void disp_CloseDisplayWindow(VMState *vm, DisplayRecord *display, uint32_t mode);
// Shows (show 1) or hides the window through the adapter or the X11 back end: 0 or an error.
int32_t disp_ShowHideWindow(DisplayRecord *display, uint32_t show);
// Activates the window (activation 1 raises it and gives it the focus).
void disp_ActivateWindow(DisplayRecord *display, uint32_t activation);
// Makes the display current, after ending an unfinished selection of the current display (unless
// it double buffers); activates an open window unless noActivate. 0 or the end hook's error.
int32_t disp_SelectDisplay(VMState *vm, DisplayRecord *display, uint32_t noActivate);

struct BackfillSpec;
// The backfill of a full screen as a BGPic of the monitor's size (less the title-bar height,
// written out, unless the backfill hides the title bar) held in the display's backfill fields.
int32_t disp_RenderBackfill(VMState *vm, DisplayRecord *display, const BackfillSpec *backfill,
                            int32_t *titleBarHeight);
// Renders the backfill and makes the internal display that shows it (through the global
// createdisplay), pointing back at the display; on failure nothing of it is left.
int32_t disp_MakeBackfillDisplay(VMState *vm, DisplayRecord *display, const BackfillSpec *backfill);
// Frees the backfill display, its picture and brush, and clears the references.
void disp_FreeBackfillObjects(VMState *vm, DisplayRecord *display);
// Around a change of the screen mode, which may rearrange the desktop: the other open full
// screens on monitors beyond the first get places relative to their monitor, and afterwards
// their monitor's (new) origin back, open windows moved there.
void disp_AnchorFullscreensToMonitors(DisplayRecord *display);
void disp_ReturnFullscreensToDesktop(DisplayRecord *display);
// ERR_MONITORFULLSCREEN (the 1-based monitor as number argument) when another open display
// holds the display's monitor in full screen, else 0.
int32_t disp_CheckMonitorFree(DisplayRecord *display);

// The monitor's place and size (0-based index; each out value only when its pointer is given):
// 0, or ERR_GETMONITORINFO when there is no monitor list or no such monitor.
int32_t disp_GetMonitorGeometry(DisplayRecord *display, int32_t monitor, int32_t *x, int32_t *y, int32_t *width,
                                int32_t *height);

// The pointer's place in the display: asked from the window while it is open, else the place
// the display last saw.
void disp_GetPointerPos(DisplayRecord *display, int32_t *x, int32_t *y);
// The qualifier mask of the keys held on the display (bit 0x80000000 always): from the window's
// modifier fields while it is open, else the last stored state.
uint32_t disp_GetQualifiers(DisplayRecord *display);

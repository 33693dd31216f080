// Changing displays after they were made: their size and position, their attributes, the three
// scaling regimes (the picture itself resized, autoscale, layer scale), keeping proportions with
// black bars, system scaling, full-screen scale, and the monitors and screen modes they may use.
#pragma once

#include <cstdint>

#include "display/disp_refresh.h"  // disp_AllocBuffers

struct VMState;
struct DisplayRecord;
struct BGPicNode;

// A coordinate that keeps its current value.
constexpr int32_t DISP_KEEPPOSITION = 100000;

// Flags of disp_SetDisplayGeometry.
enum DisplayGeometryFlags : uint32_t {
    DISPGEO_SIZE = 0x1,          // the size given is the new size of the picture area
    DISPGEO_NOWINDOW = 0x2,      // no window change and no refresh (closed, or the caller does that)
    DISPGEO_NOSATELLITES = 0x4,  // satellites are not told about the new size
    DISPGEO_SHOWNSET = 0x8,      // layer scale: the rendered picture also replaces the shown set
    DISPGEO_LOGICAL = 0x20,      // a logical size under system scaling: the window gets it times the factor
    DISPGEO_SYSTEMSCALE = 0x40,  // the size is a window size: divided by the system factor first
};

// Moves and/or resizes the display. x or y DISP_KEEPPOSITION keeps that coordinate (both: the
// window stays where it is); other values are resolved against the display's monitor like
// CreateDisplay's (CENTER and the other special positions). smooth scales the picture with
// interpolation; scaledWidth and scaledHeight (0: none) are the window size of a scaled display.
// A size whose bitmaps cannot be had gives ERR_MEM and leaves the display as it was (its size,
// position, bitmaps and window); for a display that is not scaled that holds for every
// allocation of the change. Any other step that fails returns its error and leaves the steps
// before it done.
int32_t disp_SetDisplayGeometry(VMState *vm, DisplayRecord *display, int32_t x, int32_t y, int32_t width,
                                int32_t height, uint32_t smooth, int32_t scaledWidth, int32_t scaledHeight,
                                uint32_t flags);

// Fits the picture into a window of windowWidth x windowHeight: with "keepproportions" (and a
// picture that is not transparent) the largest size of the picture's proportions plus the black
// margins around it, else the whole window and no margins. Writes the display's scaled size and
// margins only.
void disp_SetScaledSize(DisplayRecord *display, BGPicNode *bgpic, int32_t windowWidth, int32_t windowHeight);

// The buffers of a display about to open; a scaled display with "fitscale" takes its monitor's
// area less the frame, and a scaled size is applied to the window. 0 or an error.
int32_t disp_PrepareBuffers(VMState *vm, DisplayRecord *display);

// Full-screen scale. switching 0: prepares a display that opens in mode 7 (it becomes a
// borderless fixed window of its monitor's size showing the picture scaled) and pushes nothing.
// switching 1: pushes the option table that switches the open display in (when its full-screen
// scale is off) or back out (when on), saving or restoring what the switch changes; the caller
// hands that table to disp_ApplyDisplayAttributes and pops it. layers: switch in with layer scale.
// 0 or an error (nothing pushed on error).
int32_t disp_PrepareFullscreenScale(VMState *vm, DisplayRecord *display, uint32_t switching, uint32_t layers);

// Under system scaling: a positive x or y that is no special value (100000, 200000) is
// multiplied by the display's effective factor (truncated). Either pointer may be NULL.
void disp_ApplySystemScale(DisplayRecord *display, int32_t *x, int32_t *y);

// Whether a mode-switch request (Alt+Return) may toggle the display: 0 for a backfill or
// resource-monitor display, 1 for a full-screen one, else 1 unless another display is full
// screen on the monitor the window touches.
uint32_t disp_MayToggleFullscreen(DisplayRecord *display);

// SetDisplayAttributes' work: the option table at tableIndex changes the display (window kept
// where it can be, made again where it must be). noRefresh leaves the refresh to the caller. A
// failing step returns its error with the earlier changes applied.
int32_t disp_ApplyDisplayAttributes(VMState *vm, int32_t tableIndex, DisplayRecord *display, uint32_t noRefresh);

// One screen mode of a monitor.
struct DisplayModeInfo {
    int32_t width, height;
    uintptr_t extra;  // the back end's further value (unused by the display library)
};

// The screen modes of the display's monitor (NULL display: the first monitor of the default
// server), distinct sizes sorted by width, then height: 0 with a new array (os_Free) and its
// count, or ERR_NODISPMODES / ERR_MEM.
int32_t disp_GetDisplayModes(DisplayRecord *display, DisplayModeInfo **array, int32_t *count);

// The number of monitors of the display's server (0 when none can be listed).
int32_t disp_CountMonitors(DisplayRecord *display);
// The last monitor (from 0) whose rectangle touches the window's inner rectangle; 0 when none.
int32_t disp_FindMonitorOfWindow(DisplayRecord *display);
// The error that explains an empty monitor list: the X11 connection's error (ERR_XDISPLAY when
// the server cannot be reached), else ERR_MEM.
int32_t disp_MonitorListError(DisplayRecord *display);

// Moves and resizes the open window to the display's position and size and gives it the default
// drag and size regions where the script set none (scaled regions follow the scale factors).
void disp_UpdateWindowRegions(DisplayRecord *display);

// A window coordinate against the display's monitor (origin and size of one axis): a special
// position (CENTER, LEFT, BOTTOMOUT, ...) is resolved for a window of that outer size and placed
// on the monitor; a plain coordinate is a screen coordinate already, unless the display's
// position is relative to its monitor for that axis.
int32_t disp_ResolveWindowPosition(DisplayRecord *display, int32_t value, uint32_t vertical, int32_t outerSize,
                                   int32_t monitorOrigin, int32_t monitorSize);

// Reads the position field key ("x" or "y") of the table at tableIndex: 1 with *value set when
// the field is there (multiplied by the system factor under system scaling), else 0.
uint32_t disp_ReadPositionArg(VMState *vm, int32_t tableIndex, const char *key, DisplayRecord *display,
                              int32_t *value);

// The script commands of changing displays, for the display library's table.
int display_ChangeDisplaySize(VMState *L);
int display_SetDisplayAttributes(VMState *L);
int display_ChangeDisplayMode(VMState *L);
int display_GetMonitors(VMState *L);
int display_GetDisplayModes(VMState *L);

// Display satellites: plug-in callbacks attached to a display that hear about its refreshes,
// fills, vertical blanks, size and pointer changes, and that may post input and ask for refreshes.
#pragma once

#include <cstdint>

#include "core/util/util.h"
#include "gfx/gfx_adapter.h"

struct DisplayRecord;
struct EngineBitmap;
struct VMState;
struct DisplaySatellite;

typedef intptr_t (*SatelliteCallback)(DisplaySatellite *satellite, uint32_t code, void *data, void *userData);

struct DisplaySatellite {
    ListNode node;             // next satellite of the display
    SatelliteCallback callback;
    void *userData;
    uint32_t flags;            // given at attach time, kept
    uint32_t told;             // called in the current pass
    uint32_t verticalBlank;    // tag 3: wants code 5
    DisplayRecord *display;
    uint32_t batching;         // tag 4
    uint32_t unscaled;         // tag 5: wants the unscaled picture in code 0
    uint32_t keepPens;         // tag 8
    uint32_t value;            // tag 9
};

// Callback codes.
enum SatelliteCode : uint32_t {
    SATCODE_REFRESH = 0,
    SATCODE_RECTFILL = 1,
    SATCODE_LINE = 2,
    SATCODE_POINT = 3,
    SATCODE_SIZE = 4,
    SATCODE_VWAIT = 5,
    SATCODE_SETPOINTER = 6,
    SATCODE_SHOWHIDEPOINTER = 7,
    SATCODE_MOVEPOINTER = 8,
};

// Attach tags.
enum : uintptr_t {
    SATTAG_SCALEDWIDTH = 1,   // out
    SATTAG_SCALEDHEIGHT = 2,  // out
    SATTAG_VERTICALBLANK = 3,
    SATTAG_BATCHING = 4,
    SATTAG_UNSCALED = 5,
    SATTAG_SHOWNWIDTH = 6,    // out
    SATTAG_SHOWNHEIGHT = 7,   // out
    SATTAG_KEEPPENS = 8,
    SATTAG_VALUE = 9,
};

// Data of code 2: a line drawn straight into the window, end points included.
struct SatelliteLine {
    intptr_t x1, y1, x2, y2;
    uintptr_t color;
};

// Data of code 3: one pixel drawn straight into the window.
struct SatellitePoint {
    intptr_t x, y;
    uintptr_t color;
};

// Kinds of the pixel data of a code 0 call.
enum : uintptr_t {
    SATPIX_LOCKED = 1,
    SATPIX_BITMAP = 2,
    SATPIX_NATIVE = 3,
    SATPIX_PENS = 4,
};

// Data of code 0: the rectangle, then the pixels. Out words are written through the pointers a
// tag value holds, so every word is pointer-sized.
struct SatellitePixels {
    intptr_t sx, sy, dx, dy, width, height;
    uintptr_t kind;
    uintptr_t data;            // pixel pointer, bitmap or native handle
    intptr_t bitmapWidth, bitmapHeight;
    intptr_t bytesPerRow, format;  // kind 1
    uintptr_t videoMask;       // locked mask of the playing videos, 0 for none
    uintptr_t palette;
};

// Data of code 1, code 4 ({unset, unset, width, height}) and codes 6 and 8 (two words).
struct SatelliteRect {
    intptr_t x, y, width, height;
    uintptr_t color;
};

// Query tags.
enum : uintptr_t {
    SATQUERY_WIDTH = 1,
    SATQUERY_HEIGHT = 2,
    SATQUERY_SHOWNWIDTH = 3,
    SATQUERY_SHOWNHEIGHT = 4,
    SATQUERY_WINDOWFLAGS = 5,
    SATQUERY_SCALEDWIDTH = 6,
    SATQUERY_SCALEDHEIGHT = 7,
    SATQUERY_SMOOTH = 8,
    SATQUERY_DROPFILE = 9,
    SATQUERY_SATELLITE = 10,
    SATQUERY_SCALEFACTOR = 11,  // the value points at a double
};

// NULL when the display does not exist, its picture is transparent, the adapter double buffers,
// a video plays on it or memory runs out.
DisplaySatellite *disp_AttachSatellite(int32_t displayId, SatelliteCallback callback, void *userData,
                                       const AdapterTag *tags, uint32_t flags);
void disp_DetachSatellite(DisplaySatellite *satellite);
// The number of tags answered, -1 when no display matches.
int32_t disp_QueryDisplayTags(uintptr_t handleOrSatellite, const AdapterTag *tags);
int32_t disp_RefreshByHandle(VMState *vm, uintptr_t handle);
void disp_RefreshSatellite(VMState *vm, DisplaySatellite *satellite);
int32_t disp_ResizeSatelliteDisplay(VMState *vm, DisplaySatellite *satellite, int32_t width, int32_t height,
                                    const AdapterTag *tags);
// Any thread. A NULL satellite means the first display.
void disp_PostSatelliteEvent(DisplaySatellite *satellite, uint32_t kind, const intptr_t *data);

// One pass over the display's satellites with the code and data: each qualifying satellite is
// called once, the walk restarting from the head after every call. Only the satellite being
// refreshed, when one is set; for code 5 only those that asked for vertical blanks. The result
// is that of the last call, 0 when none was made.
intptr_t disp_TellSatellites(DisplayRecord *display, uint32_t code, void *data);
bool disp_HasSatellites(const DisplayRecord *display);
// Whether a satellite of the display asks for batching, or one wants the scaled picture.
bool disp_SatelliteWantsBatching(const DisplayRecord *display);
bool disp_SatelliteWantsScaled(const DisplayRecord *display);
// A rectangle of a bitmap that went to the window: a pixel bitmap, else a pen plane.
struct SatelliteSource {
    EngineBitmap *pixels;
    EngineBitmap *pens;
    const uint32_t *palette;
    int32_t sx, sy, dx, dy, width, height;
};
// Code 0 after a window output: satellites that want the scaled picture get the scaled source,
// the others the unscaled one; pen planes become pixels for satellites that do not keep pens.
void disp_TellSatellitesOutput(DisplayRecord *display, const SatelliteSource &scaled,
                               const SatelliteSource &unscaled, EngineBitmap *videoMask);

// The X11 back end's connection services that the display library calls: starting and stopping
// the back end, the monitor list, and the window record a display holds while it is open.
#pragma once

#include <cstdint>

#include "display/disp.h"

struct VMState;

enum : int32_t { X11_MAXMONITORS = 32 };

// The monitors the back end knows (filled when displays open); count 0 while none is known.
struct X11MonitorList {
    DisplayMonitor monitors[X11_MAXMONITORS];
    int32_t count;
};

// Reads the system scale factor and opens the optional X extension libraries: 0 or an error.
int32_t x11_Init();
// Closes every connection to an X server and the extension libraries.
void x11_Shutdown();
// The monitor list of the X server the display's window lives on (the default server without
// a display).
X11MonitorList *x11_GetMonitorList(DisplayRecord *display);
// Frees the display's X11 window record (its platformHandle); the window is already closed.
void x11_FreeWindowRecord(DisplayRecord *display);
// Closes the display's window (mode: the close mode of the caller); nothing without one.
void x11_CloseDisplayWindow(VMState *vm, DisplayRecord *display, uint32_t mode);

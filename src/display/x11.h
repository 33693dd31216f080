// The X11 back end's services that the graphics core calls.
#pragma once

#include <cstdint>

struct DisplayRecord;

// The window answers of gfx_GetBitmapAttr: 1 the depth (32), 2 and 3 the pointer's x and y in the
// display's window, 4 and 5 give 16, any other code 0.
int32_t x11_GetWindowAttr(DisplayRecord *display, uint32_t attr);

// The X11 back end's window answers while the back end is not built: no window to ask, so the
// pointer is where the display last saw it (nowhere without a display).
#include "display/disp.h"
#include "display/x11.h"

int32_t x11_GetWindowAttr(DisplayRecord *display, uint32_t attr)
{
    switch (attr) {
    case 1: return 32;
    case 2: return display ? display->lastPointerX : 0;
    case 3: return display ? display->lastPointerY : 0;
    case 4:
    case 5: return 16;
    default: return 0;
    }
}

// The window answers of the X11 back end that need no bitmap: the graphics core asks them for
// the depth, the pointer's place in the window and the size of the pointer image.
#include <X11/Xlib.h>

#include "display/disp.h"
#include "display/x11.h"
#include "display/x11/x11_conn.h"

int32_t x11_GetWindowAttr(DisplayRecord *display, uint32_t attr)
{
    switch (attr) {
    case 1: return 32;
    case 2:
    case 3: {
        if (!display)
            return 0;
        auto *w = reinterpret_cast<X11Window *>(display->input.platformHandle);
        // A window that is not there keeps the place the display last saw.
        if (!w || !w->display || !w->window)
            return attr == 2 ? display->lastPointerX : display->lastPointerY;
        Window root, child;
        int rootX, rootY, x = 0, y = 0;
        unsigned mask;
        if (!XQueryPointer(w->display, w->window, &root, &child, &rootX, &rootY, &x, &y, &mask))
            return attr == 2 ? display->lastPointerX : display->lastPointerY;
        return attr == 2 ? x : y;
    }
    case 4:
    case 5: return 16;
    default: return 0;
    }
}

// Forgetting what the user held down: after a requester, or when a window loses its input, keys
// and buttons that were down must not count as still held.
#include <cstring>

#include "display/disp.h"
#include "display/x11/x11_conn.h"
#include "gfx/gfx_adapter.h"
#include "image/bgpic/bgpic_buttons.h"

void disp_ResetInputState(DisplayRecord *display)
{
    if (!display)
        return;
    EvtDisplayInput &in = display->input;
    std::memset(in.keyState, 0, sizeof in.keyState);
    std::memset(in.rawKeyState, 0, sizeof in.rawKeyState);
    in.leftButton = in.rightButton = in.midButton = 0;
    if (!gfx_GetDisplayAdapter())
        x11_ResetInputState(display);
    evt_ResetButtonStates(display->bgpic);
}

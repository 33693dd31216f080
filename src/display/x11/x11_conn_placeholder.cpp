// The X11 connection services until the back end is built: no server, no windows, no monitors.
#include "display/disp.h"
#include "display/x11/x11_conn.h"

namespace {
X11MonitorList g_monitors{};
}  // namespace

int32_t x11_Init()
{
    return 0;
}

void x11_Shutdown() {}

X11MonitorList *x11_GetMonitorList(DisplayRecord *)
{
    return &g_monitors;
}

void x11_FreeWindowRecord(DisplayRecord *display)
{
    display->input.platformHandle = 0;
}

void x11_CloseDisplayWindow(VMState *, DisplayRecord *display, uint32_t)
{
    display->input.state = DISPSTATE_CLOSED;
}

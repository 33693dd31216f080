// The window output while the display refresh is not built: there is no window to show anything
// in, so nothing is shown.
#include "display/disp_refresh.h"

void disp_RefreshRect(EngineBitmap *, int32_t, int32_t, DisplayRecord *, int32_t, int32_t, int32_t, int32_t,
                      EngineBitmap *, const uint32_t *, uint32_t)
{
}

void disp_BlitToWindow(EngineBitmap *, int32_t, int32_t, DisplayRecord *, int32_t, int32_t, int32_t, int32_t, int32_t,
                       int32_t, uint32_t, EngineBitmap *, EngineBitmap *, EngineBitmap *, const uint32_t *, int32_t,
                       void *)
{
}

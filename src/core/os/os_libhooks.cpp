// The libraries' platform hooks of this platform.
#include "core/os/os_libhooks.h"

int32_t gfx_PlatformInit()
{
    return 0;
}
void gfx_PlatformShutdown() {}
int32_t math_PlatformInit()
{
    return 0;
}
void math_PlatformShutdown() {}
int32_t tmr_PlatformInit()
{
    return 0;
}
void tmr_PlatformFree() {}
int32_t net_PlatformFree()
{
    return 1;
}

// No native animation decoder on Linux: every hook gives the answer that sends the front end to
// its own readers and plug-ins.
#include "formats/fmt_platform.h"

int32_t fmt_PlatformAnimInit()
{
    return 0;
}

void fmt_PlatformAnimShutdown() {}

void *fmt_PlatformOpenAnim(const char *, const char *, const UserTag *, uint32_t, uint32_t, uintptr_t *, uintptr_t *,
                           uintptr_t *)
{
    return nullptr;
}

void *fmt_PlatformDecodeAnimFrame(void *, int32_t, uintptr_t *)
{
    return nullptr;
}

int32_t fmt_PlatformGetAnimFrameDelay()
{
    return 0;
}

const char *fmt_PlatformGetAnimFormatName()
{
    return nullptr;
}

void fmt_PlatformCloseAnim() {}

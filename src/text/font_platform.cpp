// No native font engine on Linux: fonts go through the built-in engine and plug-ins, so these
// hooks only give the neutral answers the font manager relies on.
#include "text/font_platform.h"

int32_t font_PlatformInit()
{
    return 0;
}

void font_PlatformShutdown() {}

void font_PlatformCloseFont(FontHandle *) {}

void font_PlatformSetFontScale(FontHandle *) {}

int32_t font_PlatformMeasureText(FontHandle *, const char *, int32_t, uint32_t, const void *, TextMetrics *)
{
    return 0;
}

int32_t font_PlatformRenderText(FontHandle *, EngineBitmap *, int32_t, int32_t, const char *, int32_t, uint32_t,
                                const void *)
{
    return 0;
}

int32_t font_PlatformGetKerning()
{
    return 0;
}

uint32_t font_PlatformHasStyle()
{
    return 0;
}

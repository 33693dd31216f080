// No native video decoder on Linux: the native open refuses every file with the error the engine
// reports when no loader took it, and the hooks of native videos are never reached.
#include "video/vid_platform.h"

#include "vm/err/err.h"
#include "vm/err/err_codes.h"

int32_t vid_PlatformInit()
{
    return 0;
}

void vid_PlatformShutdown() {}

int32_t vid_PlatformOpenVideo(const char *file, const char *, const UserTag *, void **, int32_t *, int32_t *)
{
    err_SetStringArg(file ? file : "");
    return ERR_LOADVIDEO;
}

void vid_PlatformCloseVideo() {}

int32_t vid_PlatformPlay()
{
    return 0;
}

void vid_PlatformPause() {}

void vid_PlatformResume() {}

void vid_PlatformStop() {}

int32_t vid_PlatformSeek()
{
    return 0;
}

void vid_PlatformSetVolume() {}

void vid_PlatformSetGeometry() {}

int32_t vid_PlatformGetPosition()
{
    return 0;
}

int32_t vid_PlatformGetFrameCount()
{
    return 0;
}

const char *vid_PlatformGetFormatName()
{
    return nullptr;
}

int32_t vid_PlatformGetFrame()
{
    return 0;
}

int32_t vid_PlatformDump()
{
    return ERR_WRONGUSAGE;
}

void vid_PlatformAttachDisplay(DisplayRecord *, uintptr_t) {}

void vid_PlatformDetachDisplay(DisplayRecord *) {}

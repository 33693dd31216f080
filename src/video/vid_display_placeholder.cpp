// No videos exist until the video library is built: the list is empty unless a test hangs nodes
// on it, and there is nothing to mask or present again.
#include "video/vid_display.h"

namespace {

VideoNode *g_videos = nullptr;

}  // namespace

uint32_t vid_IsVideoOnDisplay(DisplayRecord *, uint32_t, uint32_t)
{
    return 0;
}

void vid_SuspendOnDisplay(VMState *, DisplayRecord *) {}

void vid_ResumeOnDisplay(VMState *, DisplayRecord *) {}

VideoNode **vid_VideoListHead()
{
    return &g_videos;
}

EngineBitmap *vid_BuildVideoMask(EngineBitmap *, DisplayRecord *)
{
    return nullptr;
}

void vid_RedrawVideosOnDisplay(DisplayRecord *) {}

void vid_RescaleVideosOnDisplay(VMState *, DisplayRecord *) {}

void vid_StopVideosOnDisplay(VMState *, DisplayRecord *) {}

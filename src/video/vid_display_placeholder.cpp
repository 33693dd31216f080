// No videos exist until the video library is built.
#include "video/vid_display.h"

uint32_t vid_IsVideoOnDisplay(DisplayRecord *, uint32_t, uint32_t)
{
    return 0;
}

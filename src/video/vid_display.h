// The video library's answers about displays.
#pragma once

#include <cstdint>

struct DisplayRecord;

// 1 when a video plays on the display (states 1, 2 and 4).
uint32_t vid_IsVideoOnDisplay(DisplayRecord *display, uint32_t skipLayerVideos, uint32_t includeDisplayLayerVideos);

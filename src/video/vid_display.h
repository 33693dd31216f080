// The video library's answers about displays.
#pragma once

#include <cstdint>

struct DisplayRecord;
struct EngineBitmap;

// 1 when a video plays on the display (states 1, 2 and 4).
uint32_t vid_IsVideoOnDisplay(DisplayRecord *display, uint32_t skipLayerVideos, uint32_t includeDisplayLayerVideos);
// Videos playing on a display whose window closes pause, and go on when it opens again.
void vid_SuspendOnDisplay(struct VMState *vm, DisplayRecord *display);
void vid_ResumeOnDisplay(struct VMState *vm, DisplayRecord *display);

// What the window output reads of a video object: where it plays and whether it is on screen.
struct VideoNode {
    VideoNode *next;
    int32_t x, y, width, height;
    uint32_t state;            // 1, 2, 3 and 4 are on screen
    DisplayRecord *display;    // the display it plays on
    uint32_t layer;            // 1: shown through a layer, drawn with the picture
};

// The head of the video list (the video library's nodes; tests may hang their own).
VideoNode **vid_VideoListHead();
// A mask of the source's size with the rectangles of the non-layer videos playing on the display
// set; NULL when there are none or on failure. The caller frees it.
EngineBitmap *vid_BuildVideoMask(EngineBitmap *source, DisplayRecord *display);
// Every non-layer video playing on the display presents its current frame again.
void vid_RedrawVideosOnDisplay(DisplayRecord *display);
struct VMState;
// The videos playing on the display take its new scaling (after a size change).
void vid_RescaleVideosOnDisplay(VMState *vm, DisplayRecord *display);
// Stops every video playing on the display (before it shows another picture).
void vid_StopVideosOnDisplay(VMState *vm, DisplayRecord *display);

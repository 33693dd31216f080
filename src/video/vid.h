// The video library's services to the player core and the renderer.
#pragma once

#include <cstdint>

#include "core/events/evt_types.h"

struct VMState;
struct VideoRecord;

// 0 and the video, or 1041, 1449 or 1314.
int32_t vid_FindVideo(const ObjectId *id, VideoRecord **out, uint32_t lookupFlags);
// The video's width and height.
void vid_GetVideoSize(const VideoRecord *video, int32_t *width, int32_t *height);
void vid_FreeAll(VMState *L);

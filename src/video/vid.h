// The video library's services to the player core and the renderer.
#pragma once

#include <cstdint>

#include "core/events/evt_types.h"

struct VMState;
struct VideoRecord;
struct mvLayer;

// 0 and the video, or 1041, 1449 or 1314.
int32_t vid_FindVideo(const ObjectId *id, VideoRecord **out, uint32_t lookupFlags);
// The video's width and height.
void vid_GetVideoSize(const VideoRecord *video, int32_t *width, int32_t *height);
void vid_FreeAll(VMState *L);
// Frees the videos that were kept alive only for layers and that no layer shows any more.
void vid_FreeUnusedKeptAlive(VMState *vm);
// Stops the video that plays in a video layer (the video's id, or NULL for the layer's own) and
// frees its frame bitmap; with noRedraw the display is left as it is. 0 or an error code.
int32_t vid_StopVideo(VMState *vm, const ObjectId *id, uint32_t noRedraw, mvLayer *layer);
// While the video library is not built: how often vid_StopVideo was called and the layer of the
// last call (the layers engine's tests watch when it stops a video).
extern uint32_t vid_StopVideoCalls;
extern const mvLayer *vid_LastStoppedLayer;

// What the layer commands ask of the video of a video layer (the video's id, or NULL for the
// layer's own): play it, pause, resume, seek to a position, set the volume (0 to 64; channel -1
// the video's own). 0 or an error code.
int32_t vid_Play(VMState *vm, const ObjectId *id, mvLayer *layer);
int32_t vid_Pause(const ObjectId *id, mvLayer *layer);
int32_t vid_Resume(const ObjectId *id, mvLayer *layer);
int32_t vid_Seek(const ObjectId *id, int32_t position, mvLayer *layer);
int32_t vid_SetVolume(const ObjectId *id, int32_t volume, mvLayer *layer, int32_t channel);
// While the video library is not built: the last of those calls (the layers engine's tests watch
// which one a layer command made, for which layer and with what value).
enum VidLayerCall : int32_t {
    VIDCALL_NONE = 0,
    VIDCALL_PLAY,
    VIDCALL_PAUSE,
    VIDCALL_RESUME,
    VIDCALL_SEEK,
    VIDCALL_SETVOLUME,
};
struct VidCallRecord {
    int32_t call;
    const mvLayer *layer;
    int32_t value;
};
extern VidCallRecord vid_LastLayerCall;

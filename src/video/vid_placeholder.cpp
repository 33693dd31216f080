// The video library's services while it is not built: no videos exist.
// The issue that builds the video library replaces this file.
#include "video/vid.h"
#include "vm/err/err_codes.h"

// Answers each lookup with an error and lets the playback calls succeed without playing anything.
// Play, pause, resume, seek and volume calls pass through record, which overwrites one shared
// record, so only the latest can be read back. Stops are counted and their layer kept separately,
// leaving that record untouched.
int32_t vid_FindVideo(const ObjectId *id, VideoRecord **out, uint32_t)
{
    if (out)
        *out = nullptr;
    // An identifier with a handle, {0, pointer}, gives ERR_FINDARRAY; a plain number such as {5,
    // NULL}, or no identifier, gives ERR_FINDVIDEO.
    return id && id->handle ? ERR_FINDARRAY : ERR_FINDVIDEO;
}

void vid_GetVideoSize(const VideoRecord *, int32_t *width, int32_t *height)
{
    *width = *height = 0;
}

void vid_FreeAll(VMState *) {}

uint32_t vid_StopVideoCalls = 0;
const mvLayer *vid_LastStoppedLayer = nullptr;

int32_t vid_StopVideo(VMState *, const ObjectId *, uint32_t, mvLayer *layer)
{
    ++vid_StopVideoCalls;
    vid_LastStoppedLayer = layer;
    return 0;
}

VidCallRecord vid_LastLayerCall = {VIDCALL_NONE, nullptr, 0};

namespace {

int32_t record(int32_t call, const mvLayer *layer, int32_t value)
{
    vid_LastLayerCall = VidCallRecord{call, layer, value};
    return 0;
}

}  // namespace

int32_t vid_Play(VMState *, const ObjectId *, mvLayer *layer)
{
    return record(VIDCALL_PLAY, layer, 0);
}

int32_t vid_Pause(const ObjectId *, mvLayer *layer)
{
    return record(VIDCALL_PAUSE, layer, 0);
}

int32_t vid_Resume(const ObjectId *, mvLayer *layer)
{
    return record(VIDCALL_RESUME, layer, 0);
}

int32_t vid_Seek(const ObjectId *, int32_t position, mvLayer *layer)
{
    return record(VIDCALL_SEEK, layer, position);
}

int32_t vid_SetVolume(const ObjectId *, int32_t volume, mvLayer *layer, int32_t)
{
    return record(VIDCALL_SETVOLUME, layer, volume);
}

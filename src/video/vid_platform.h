// The hooks through which the video engine would play videos with the operating system's own
// decoders (the "native" loader kind). This platform has none: the native open always fails, so
// only the start and end hooks and the display hooks are ever reached.
#pragma once

#include <cstdint>

struct DisplayRecord;
struct UserTag;

// The video library's initialiser: 0.
int32_t vid_PlatformInit();
// The video library's clean-up at shutdown.
void vid_PlatformShutdown();
// The engine's try of the loader-list entry "native" (OpenVideo, IsVideo, playback): the file,
// the file-adapter list, the user tags and the out words of the open (the native handle, width,
// height). Sets the file as the error's string argument and answers ERR_LOADVIDEO; any non-zero
// answer makes the engine try the next loader.
int32_t vid_PlatformOpenVideo(const char *file, const char *adapter, const UserTag *userTags, void **handle,
                              int32_t *width, int32_t *height);
void vid_PlatformCloseVideo();
// Starting playback: 0.
int32_t vid_PlatformPlay();
void vid_PlatformPause();
void vid_PlatformResume();
void vid_PlatformStop();
// SeekVideo: 0.
int32_t vid_PlatformSeek();
void vid_PlatformSetVolume();
// The picture moved or changed size (SetVideoPosition, SetVideoSize, display size changes).
void vid_PlatformSetGeometry();
// The playback position in milliseconds: 0.
int32_t vid_PlatformGetPosition();
// The frame count: 0.
int32_t vid_PlatformGetFrameCount();
// The format name: NULL.
const char *vid_PlatformGetFormatName();
// GetVideoFrame: 0.
int32_t vid_PlatformGetFrame();
// DumpVideo: ERR_WRONGUSAGE.
int32_t vid_PlatformDump();
// A display window opened (native videos would attach to it) / closes.
void vid_PlatformAttachDisplay(DisplayRecord *display, uintptr_t value);
void vid_PlatformDetachDisplay(DisplayRecord *display);

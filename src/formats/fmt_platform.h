// The hooks through which the animation-stream front end would reach the operating system's own
// animation decoders (the "native" loader kind). This platform has none: the open finds nothing,
// so no native stream ever exists and the other hooks are never reached.
#pragma once

#include <cstdint>

struct UserTag;

// The animio library's initialiser returns this: 0.
int32_t fmt_PlatformAnimInit();
// The animio clean-up at shutdown.
void fmt_PlatformAnimShutdown();
// fmt_OpenAnimStream's try of the loader-list entry "native": the file, the file-adapter list,
// the user tags, the stream's two open flags, and the frame width, height and count of the stream
// header as out words. NULL: no native decoder took the file, and the front end goes on with the
// next loader of the list.
void *fmt_PlatformOpenAnim(const char *file, const char *adapter, const UserTag *userTags, uint32_t flag1,
                           uint32_t flag2, uintptr_t *width, uintptr_t *height, uintptr_t *frameCount);
// One frame of a native stream: the reader, the frame (from 0) and the out words of the decode.
// NULL: no frame.
void *fmt_PlatformDecodeAnimFrame(void *reader, int32_t frame, uintptr_t *outWords);
// The delay of the current frame of a native stream: 0.
int32_t fmt_PlatformGetAnimFrameDelay();
// The format name of a native stream: NULL.
const char *fmt_PlatformGetAnimFormatName();
// A native stream dies.
void fmt_PlatformCloseAnim();

// The IFF ANIM reader and writer: animations in an IFF FORM ANIM container, an ILBM key frame and
// delta frames after it. The animation streams hand them the file once its first twelve bytes
// said "FORM" ... "ANIM", and start a writer at the first frame written to format 2.
#pragma once

#include <cstdint>

struct FileHandle;
struct UserTag;
struct EngineBitmap;
struct IffAnimState;

// Takes the file: on failure everything is freed and the file closed. pens: frames as pens with
// a palette; transparency: the transparent pen or colour is wanted. Each output may be NULL.
IffAnimState *fmt_AnimOpenReader(FileHandle *file, int32_t deinterlace, int32_t pens, int32_t transparency,
                                 int32_t *width, int32_t *height, int32_t *frameCount);
// A new frame buffer of width x height x bytes per pixel (the caller frees it), or NULL.
uint8_t *fmt_AnimReadFrame(IffAnimState *state, int32_t frame, uint32_t **palette, uint32_t *depth,
                           int32_t *transparent);
// Milliseconds: the frame's jiffies x 1000 / 60.
uint32_t fmt_AnimGetFrameDelay(const IffAnimState *state, int32_t frame);
// Frees the state and closes its file.
void fmt_AnimFree(IffAnimState *state);

// Creates the file and writes the container's start. 0, ERR_MEM or ERR_WRITEFILE.
int32_t fmt_AnimCreateWriter(const char *name, const char *adapter, UserTag *userTags, int32_t width,
                             int32_t height, IffAnimState **state);
// Appends one frame of pens. 0 or an error code.
int32_t fmt_AnimWriteFrame(IffAnimState *state, EngineBitmap *pens, int32_t delay, const uint32_t *palette,
                           int32_t depth, int32_t transparentPen);
// Completes the container, closes the file and frees the state; 0 or the error of the last writes
// or of the close.
int32_t fmt_AnimCloseWriter(IffAnimState *state);

// The AVI reader and writer: RIFF AVI files with raw or MJPEG frames. The animation streams hand
// the reader the file once its first twelve bytes said "RIFF" ... "AVI ", and start a writer
// (MJPEG frames) at the first frame written to format 1.
#pragma once

#include <cstdint>

struct FileHandle;
struct UserTag;
struct AviReader;
struct AviWriter;

// Takes the file, positioned at offset 0: on failure the reader closes it. Each output may be NULL.
AviReader *avi_OpenReader(FileHandle *file, int32_t *width, int32_t *height, int32_t *frameCount);
// A new width x height ARGB buffer (the caller frees it), or NULL.
uint32_t *avi_ReadFrame(AviReader *reader, int32_t frame);
// 0 for every frame: the animation's own speed sets the timing.
uint32_t avi_GetFrameDelay(AviReader *reader, int32_t frame);
// Frees the reader and closes its file.
void avi_CloseReader(AviReader *reader);

// Opens the file and writes the provisional header. 0 or an error code.
int32_t avi_CreateWriter(const char *name, const char *adapter, UserTag *userTags, int32_t fps, int32_t width,
                         int32_t height, int32_t quality, const char *title, AviWriter **writer);
// Appends one frame of width x height ARGB words. 0 or an error code.
int32_t avi_WriteFrame(AviWriter *writer, const uint32_t *argb);
// Completes the indexes and the header, closes the file and frees the writer; 0 or the error of
// the last writes or of the close.
int32_t avi_FinishWriter(AviWriter *writer);

// The AVI reader and writer: RIFF AVI files with raw or MJPEG frames. The animation streams hand
// the reader the file once its first twelve bytes said "RIFF" ... "AVI ", and start a writer
// (MJPEG frames) at the first frame written to format 1.
#pragma once

#include <cstdint>

struct FileHandle;
struct UserTag;
struct AviReader;
struct AviWriter;

// The DHT segment (marker, length and the four tables: DC 0, DC 1, AC 0, AC 1) put in front of
// the scan of a Motion-JPEG frame that brings no Huffman tables of its own.
constexpr uint32_t AVI_DEFAULT_DHT_SIZE = 420;
extern const uint8_t avi_DefaultDht[AVI_DEFAULT_DHT_SIZE];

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
// Appends one frame of width x height ARGB words. 0 or an error code; a frame that fails leaves
// the frames before it whole.
int32_t avi_WriteFrame(AviWriter *writer, const uint32_t *argb);
// Completes the indexes and the header, closes the file and frees the writer; 0 or the error of
// the last writes (ERR_WRITE) or of the close (ERR_CLOSEFILE).
int32_t avi_FinishWriter(AviWriter *writer);

// The sizes past which a recording starts a new RIFF segment: the first RIFF's and each later
// one's. 0 restores the usual limits (about 1 GB and 2 GB). Tests lower them to reach segments
// with small files.
void avi_SetSegmentLimits(uint64_t first, uint64_t later);

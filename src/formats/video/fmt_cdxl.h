// The built-in CDXL reader: fixed-size frames, each with its own 32-byte header, a 12-bit colour
// map, bit planes (palette pens or hold-and-modify) and 8-bit sound. It offers the video engine
// the eleven operations of a video-decoder plug-in and fills the same records, so the engine
// treats it as one more decoder.
//
// The file does not store a frame rate: it follows from the frame size (cdxl_FramesPerSecond).
#pragma once

#include <cstdint>

#include "plugins/mvp_plugin.h"

struct FileHandle;

constexpr uint32_t CDXL_HEADER_BYTES = 32;
constexpr uint32_t CDXL_PALETTE_ENTRIES = 256;

struct CdxlReader {
    FileHandle *file;
    uint32_t width, height, bytesPerRow, planes;
    uint32_t frameCount, currentFrame;
    uint32_t frameSize, colourMapSize, soundSize;
    uint64_t videoSize, padding;
    uint32_t ham;
    uint32_t canSeek;
    double framesPerSecond;
    uint32_t soundPending;  // the current frame's sound packet is still to be handed out
};

// One packet of cdxl_NextPacket: the frame's header as read, the palette, the stamp, and the
// data behind the record (a video packet: planes, then a zeroed pen buffer of width x height
// bytes; a sound packet: the samples).
struct CdxlPacket {
    uint8_t type, info;
    uint32_t words[3];
    uint16_t width, height;
    uint8_t reserved, planes;
    uint16_t colourMapSize, soundSize;
    uint8_t *planar;
    uint8_t *pens;
    int8_t *sound;
    uint32_t palette[CDXL_PALETTE_ENTRIES];  // 0x00RRGGBB
    double pts;                              // seconds
};

// Frames per second of a frame of frameBytes bytes (not 0).
double cdxl_FramesPerSecond(uint32_t frameBytes);
// A colour map entry 0x0RGB as 0x00RRGGBB.
uint32_t cdxl_Colour(uint16_t entry);

// The reader, or NULL for a file it does not take; fills the format's picture, sound and seek
// words and leaves the adapter list, the user tags and the size presets as they are.
CdxlReader *cdxl_OpenVideo(const char *fileName, MvpVideoFormat *format);
void cdxl_CloseVideo(CdxlReader *reader);
// 0 with a packet; -1 at the end, on a short read or at a frame whose sizes differ from the
// first; -2 when out of memory.
int32_t cdxl_NextPacket(CdxlReader *reader, MvpVideoPacketInfo *info);
void cdxl_FreePacket(void *packet);
// The picture as width x height 0x00RRGGBB words into planes[0]; pitches[0] becomes width x 4.
int32_t cdxl_DecodeVideoFrame(CdxlReader *reader, CdxlPacket *packet, MvpVideoFrameInfo *info);
// Every sample byte as the high byte of a 16-bit sample; the packet is used up in one call.
int32_t cdxl_DecodeAudioFrame(CdxlReader *reader, CdxlPacket *packet, MvpAudioFrameInfo *info);
// To the frame of a time in milliseconds (the last frame past the end): 0, or -1 when the stream
// cannot seek or the seek fails.
int32_t cdxl_SeekVideo(CdxlReader *reader, uint32_t ms);
void cdxl_FlushAudio(CdxlReader *reader);
void cdxl_FlushVideo(CdxlReader *reader);
int32_t cdxl_GetVideoFrames(CdxlReader *reader);
const char *cdxl_GetVideoFormat(CdxlReader *reader);

// The record the IFF ANIM reader and writer share. It lives in its own header so that the
// tests can see how often deltas were decoded; nothing outside the animation code reads it.
#pragma once

#include <cstdint>

struct FileHandle;

struct IffAnimState {
    FileHandle *file;

    // Reading
    uint8_t *firstPlanes;        // frame 0, separate planes
    uint8_t *pens;               // width x height
    uint8_t *fieldCopy;          // the planes the other field's rows come from
    uint8_t *fieldPens;
    uint32_t palette[256];       // 0x00RRGGBB, changed by every CMAP
    uint32_t firstPalette[256];
    int32_t frameCount;
    int32_t counter;             // the frame the next read yields without rewinding
    uint32_t width, height;
    uint32_t depth;              // the plane count, or 24 for hold-and-modify
    uint32_t planes;
    uint32_t bytesPerPixel;
    uint32_t bytesPerRow;
    uint32_t compression, masking, transparentColour;
    uint32_t halfBright, ham6, ham8;
    int64_t secondFrameOffset;
    uint64_t fileSize;           // FILE_UNKNOWNSIZE when nobody knows
    uint8_t *delta[2];
    uint32_t deltaIndex;
    uint32_t *delays;            // jiffies; 0 until the frame's ANHD was read
    uint32_t delayCapacity;
    uint32_t fieldState;         // 0 none; 2 the first interlaced change was on an even row, 1 odd
    uint32_t fieldParity;
    uint32_t deinterlace, penMode, transparency;
    uint8_t *dlta;               // the DLTA chunk being applied, kept between frames
    uint32_t dltaCapacity;
    uint32_t deltasDecoded;

    // Writing
    uint8_t *scratch;
    uint32_t scratchSize;
    uint8_t *framePlanes;
    uint32_t previousPalette[256];
    uint32_t framesWritten;
    int64_t wholeFramesEnd;      // where the last frame written completely ends
};

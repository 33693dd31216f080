// The combine loops behind every place where the graphics core lays one plane or image over
// another, each steered by a mode: plane into plane, an 8-bit source into mask bits, 32-bit pixels
// through a plane, a colour or texture through a coverage plane, pens through a palette, and the
// clip-mask builder of the blitter. Callers lock the memory, clip the rectangle and choose the
// mode; the loops never fail and check no bounds. Addressing and the two blend formulas are those
// of gfx_mix.h.
#pragma once

#include <cstdint>

#include "gfx/gfx_types.h"

// How gfx_CombinePlanes lays a source byte s over a target byte d (key = param & 0xFF,
// value = (param >> 8) & 0xFF). Where a mode has a condition, bytes failing it stay.
enum PlaneCombineMode : int32_t {
    PLANECOMBINE_COPY = 0,          // d = s (also every number not listed)
    PLANECOMBINE_NONZERO = 1,       // s != 0: d = s
    PLANECOMBINE_INVERT = 2,        // s != 0: d = 255 - s
    PLANECOMBINE_FULL = 3,          // s != 0: d = 255
    PLANECOMBINE_SCALE = 4,         // s != 0: d = s * param / 255 (param signed)
    PLANECOMBINE_INVERTBOTH = 5,    // s != 0 and d != 0: d = 255 - s
    PLANECOMBINE_KEY = 6,           // s != 0: d = key
    PLANECOMBINE_INTERSECT = 7,     // s != 0 and d != 0: d = s; every other byte 0
    PLANECOMBINE_MATCHKEY = 8,      // s == key: d = key
    PLANECOMBINE_COVER = 9,         // two coverages laid over each other
    PLANECOMBINE_NOTKEY = 10,       // s != key: d = s
    PLANECOMBINE_NOTKEYVALUE = 11,  // s != key: d = value
    PLANECOMBINE_PATTERN = 12,      // s != 0: d = the pattern byte
};

// How gfx_PlaneBlit draws 32-bit pixels through an 8-bit plane.
enum PlaneBlitMode : int32_t {
    PLANEBLIT_BLEND = 0,      // gfx_BlendThroughPlane
    PLANEBLIT_DRAW = 1,       // gfx_DrawThroughPlane
    PLANEBLIT_COMPOSITE = 2,  // gfx_CompositeOver
};

// How gfx_DrawCoverage treats a coverage byte.
enum CoverageMode : int32_t {
    COVERAGE_SOLID = 0,       // c != 0 draws (also every number not listed)
    COVERAGE_BLEND = 1,       // coverage 0-255
    COVERAGE_ALPHA = 2,       // coverage 0-255 updating a target alpha plane
    COVERAGE_16BIT = 3,       // coverage from a wide plane (32-bit entries), with a target alpha plane
    COVERAGE_64 = 4,          // coverage 0-64
};

// The rectangle and test of gfx_PlaneToMaskBits: a source byte counts as set when it differs
// from key, or with equal set when it equals key.
struct PlaneMaskRect {
    int32_t sx, sy;
    int32_t maskX, maskY;
    int32_t width, height;
    uint32_t equal;
    int32_t key;
};

// One plane into another by a PlaneCombineMode; the pattern (mode 12) is addressed from the
// rectangle's corner with its own bytes per row.
void gfx_CombinePlanes(const uint8_t *source, int32_t sx, int32_t sy, int32_t sourceBytesPerRow, uint8_t *target,
                       int32_t dx, int32_t dy, int32_t targetBytesPerRow, int32_t width, int32_t height,
                       int32_t mode, int32_t param, const uint8_t *pattern, int32_t patternBytesPerRow);

// An 8-bit source into mask bits by a MaskMode; MASKVISIBLE and MASKVANILLACOPY write every bit
// of the rectangle, MASKAND clears the bits where the source is not set (as gfx_BlitMask does),
// modes above 5 change nothing.
void gfx_PlaneToMaskBits(const uint8_t *source, int32_t sourceBytesPerRow, uint8_t *mask, int32_t maskBytesPerRow,
                         int32_t mode, const PlaneMaskRect *rect);

// 32-bit pixels through an 8-bit plane. The plane is addressed at the source position, the
// target alpha plane at the target position; color is packed for the format without alpha and
// stands in for missing source pixels (modes 1 and 2).
void gfx_BlendThroughPlane(const uint32_t *source, int32_t sx, int32_t sy, int32_t sourcePerRow,
                           const uint8_t *plane, int32_t planeBytesPerRow, uint32_t *target, int32_t dx, int32_t dy,
                           int32_t targetPerRow, uint8_t *targetAlpha, int32_t targetAlphaBytesPerRow, int32_t width,
                           int32_t height, int32_t format, uint32_t color, int32_t strength);
void gfx_DrawThroughPlane(const uint32_t *source, int32_t sx, int32_t sy, int32_t sourcePerRow,
                          const uint8_t *plane, int32_t planeBytesPerRow, uint32_t *target, int32_t dx, int32_t dy,
                          int32_t targetPerRow, uint8_t *targetAlpha, int32_t targetAlphaBytesPerRow, int32_t width,
                          int32_t height, int32_t format, uint32_t color, int32_t strength);
void gfx_CompositeOver(const uint32_t *source, int32_t sx, int32_t sy, int32_t sourcePerRow, const uint8_t *plane,
                       int32_t planeBytesPerRow, uint32_t *target, int32_t dx, int32_t dy, int32_t targetPerRow,
                       uint8_t *targetAlpha, int32_t targetAlphaBytesPerRow, int32_t width, int32_t height,
                       int32_t format, uint32_t color, int32_t strength);
// The loop of a PlaneBlitMode for pixels of bytesPerPixel bytes: only 4-byte pixels and modes
// 0-2 draw (mode 0 needs source pixels and a plane, mode 1 a plane, mode 2 a target alpha plane).
void gfx_PlaneBlit(int32_t mode, int32_t bytesPerPixel, const uint32_t *source, int32_t sx, int32_t sy,
                   int32_t sourcePerRow, const uint8_t *plane, int32_t planeBytesPerRow, uint32_t *target, int32_t dx,
                   int32_t dy, int32_t targetPerRow, uint8_t *targetAlpha, int32_t targetAlphaBytesPerRow,
                   int32_t width, int32_t height, int32_t format, uint32_t color, int32_t strength);

// A colour (packed for the format) or a texture (32-bit pixels at the coverage position) through
// a coverage plane by a CoverageMode. Modes 2 and 3 update the target alpha plane at (dx, dy);
// mode 3 reads the wide 32-bit plane at (cx, cy) instead of the 8-bit one and needs the alpha plane;
// mode 2 without an alpha plane draws as mode 1. An alpha value above 255 from a wide coverage
// is held at 255.
void gfx_DrawCoverage(const uint8_t *coverage, int32_t cx, int32_t cy, int32_t coverageBytesPerRow, uint32_t *target,
                      int32_t dx, int32_t dy, int32_t targetPerRow, int32_t width, int32_t height, int32_t format,
                      uint32_t color, const uint32_t *texture, int32_t texturePerRow, uint8_t *targetAlpha,
                      int32_t targetAlphaBytesPerRow, int32_t strength, int32_t mode, const uint32_t *coverage16,
                      int32_t coverage16PerRow);

// Pens through a palette of 256 engine colours into 32-bit pixels, both already at the corner.
// Masks start at their row with a bit x; the target alpha plane shares the target mask's x; the
// one bytes-per-row serves whichever mask is used. With a source mask only the target pixels
// change; without one a target mask (before a target alpha plane) records what was drawn: with
// opaque set every pixel is written, the transparent pen's colour included, but only the other
// pens set their bit or alpha byte (alphaValue's low byte).
void gfx_ExpandPensToPixels(const uint8_t *pens, int32_t pensBytesPerRow, uint32_t *target, int32_t targetPerRow,
                            int32_t width, int32_t height, int32_t transparentPen, int32_t format,
                            const uint32_t *palette, const uint8_t *sourceMask, int32_t sourceMaskX,
                            uint8_t *targetMask, int32_t targetMaskX, uint8_t *targetAlpha, int32_t maskBytesPerRow,
                            int32_t alphaBytesPerRow, uint32_t opaque, int32_t alphaValue);

// The blitter's clip mask of a rectangle. The region's bit of output position (i, j) lies at
// (rx + i - originX, ry + j - originY). Without a source alpha plane the output is 1-bit: the
// region's bit, ANDed with the source mask's bit at the output position when there is one. With
// one the output is 8-bit: the alpha byte at the output position where the region's bit is set,
// the fill value elsewhere.
void gfx_CombineClipMask(const uint8_t *regionBits, int32_t regionBytesPerRow, int32_t originX, int32_t originY,
                         int32_t rx, int32_t ry, uint8_t *output, int32_t ox, int32_t oy, int32_t outputBytesPerRow,
                         int32_t width, int32_t height, const uint8_t *sourceMask, const uint8_t *sourceAlpha,
                         int32_t sourceAlphaBytesPerRow, int32_t fill);

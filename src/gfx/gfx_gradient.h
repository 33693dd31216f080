// Gradient fills: linear, radial and conical colour ramps rendered into 32-bit pixels, and the
// readers that fill a Gradient from a gradient command's arguments and from option tables.
#pragma once

#include <cstdint>

#include "gfx/gfx_style.h"
#include "gfx/gfx_types.h"

struct VMState;

// What the renderer fills: a rectangle of a locked target. The pointer words are pointer-sized.
struct GradientJob {
    uint8_t *pixels;          // the target's first row
    int32_t bytesPerPixel;    // only 4 is drawn
    int32_t format;           // a PixelFormat
    int32_t x, y;             // the rectangle within the target
    int32_t width, height;
    int32_t pixelsPerRow;     // the target's row length
    const Gradient *gradient;
};

// One stop of a ramp: a 16.16 position and 16-bit channels (the 8-bit value times 257).
struct RampStop {
    int32_t position;
    uint16_t red, green, blue;
};

enum GradientSpread : int32_t {
    GRADIENT_PAD = 2,
    GRADIENT_REFLECT = 3,
};

// The lookup state of a ramp. The segment bounds are 64-bit: a pad segment reaches from or to the
// ends of the 32-bit range, and a reflected segment is moved into the position's period.
struct GradientRamp {
    uint32_t green0;     // the segment's first colour: green 0-255
    uint32_t redBlue0;   //   red << 16 | blue
    uint32_t green1;     // its second colour
    uint32_t redBlue1;
    int64_t start;       // 16.16
    int64_t end;
    int64_t slope;       // 2^24 / (end - start), rounded; 0 for a segment of one colour
    int64_t validLow;    // positions in [validLow, validHigh) reuse the segment
    int64_t validHigh;
    const RampStop *stops;
    int32_t count;
    int32_t spread;      // GradientSpread
    uint32_t stale;      // 1: no segment cached yet
};

// The stops a gradient renders with (at most 64): its own stops in list order, or without any
// the start and end colour (LINEAR, RADIAL), or end, start at the balance, end (CONICAL). Returns
// the count.
int32_t gfx_BuildRampStops(const Gradient *g, RampStop stops[GFX_MAXGRADIENTSTOPS]);
// A ramp over the stops with no segment cached.
void gfx_InitGradientRamp(GradientRamp *ramp, const RampStop *stops, int32_t count, int32_t spread);
// The colour 0x00RRGGBB of a 16.16 position.
uint32_t gfx_GradientRampColor(GradientRamp *ramp, int32_t position);

// The start and end point (16.16, y down) of a LINEAR gradient over a width x height rectangle:
// the angle turns the direction from top-to-bottom (0) through left-to-right (90), and the line
// runs from the first corner the direction meets to the last (one of the two points is that
// corner, the other the foot of the opposite corner on the line).
void gfx_LinearGradientLine(int32_t width, int32_t height, int32_t angle, int32_t *startX, int32_t *startY,
                            int32_t *endX, int32_t *endY);

// Renders the job; styles other than LINEAR, RADIAL and CONICAL and targets of other than 4 bytes
// per pixel are left alone. The caller has made sure the rectangle lies inside the target.
void gfx_RenderGradient(const GradientJob *job);
// Fills the rectangle of a pixel bitmap, opened for writing; the part outside the bitmap is not
// drawn (the gradient keeps the whole rectangle's geometry). A bitmap that cannot be opened is
// left alone: ERR_LOCKBMAP, else 0.
int32_t gfx_DrawGradient(EngineBitmap *bitmap, int32_t x, int32_t y, int32_t width, int32_t height,
                         const Gradient *g);

// The arguments of a gradient command after its two colours, from index on: the style (already
// stored) decides whether index holds an angle; an options table may follow it. 0 or an error
// code; wrong argument types raise.
int32_t gfx_ParseGradientArgs(VMState *L, int32_t index, Gradient *g);
// The "gradient..." keys of the option table at index (reset: start again from gfx_InitGradient
// with the keep flag). 0 or an error code.
int32_t gfx_ParseGradientTags(VMState *L, int32_t index, Gradient *g, uint32_t keep, uint32_t reset);
// Centre, balance and border (RADIAL and CONICAL only, each 0..1) and the colour list under the
// given keys; *changed (when given) becomes 1 when any of them was set. 0, ERR_WRONGUSAGE,
// ERR_TABEXPECTED, ERR_NUMTABLEARG, ERR_MISSINGPARAMTR or ERR_INTERNAL; the gradient keeps what
// was read before a failure, and the stack is left as it was.
int32_t gfx_ReadGradientFields(VMState *L, int32_t index, Gradient *g, const char *centerXKey,
                               const char *centerYKey, const char *balanceKey, const char *borderKey,
                               const char *colorsKey, uint32_t *changed);

// The water ripple and swirl renderers, written once for the brush and draw-style effects, which
// change one picture in place, and for the transitions that render one step of an animation from
// a new picture and an old one, warping both and fading between them. The transitions fill the
// same records and allocate the same tables (img_WaterRippleImage and img_SwirlImage of img_fx.h
// are the in-place callers).
#pragma once

#include <cstdint>

// Entries of the sine and cosine tables: x advances by 0.001 from 0, accumulated.
constexpr int32_t WARP_TABLESIZE = 6300;

// The floor of the square root of n for 0 <= n < 2^31; -1 for a negative n.
int32_t img_IntSqrt(int32_t n);

// One ripple, zero-filled before use. Pixel pointers are the first bytes of locked rows; strides
// count pixels for 32-bit buffers and bytes for planes, masks and pens.
struct RippleContext {
    const uint8_t *source;      // 32-bit pixels, or pens with sourcePalette; NULL: the destination, from a copy
    const uint8_t *oldImage;    // the picture faded out (32-bit, or pens with oldIsPens); NULL: no cross-fade
    uint8_t *destination;       // 32-bit pixels written; NULL when only masks or planes move
    int32_t sourceStride;       // of source and of the in-place copy
    int32_t oldStride;
    int32_t oldIsPens;
    int32_t destinationStride;
    uint32_t *distanceTable;    // width x height, filled by img_PrepareRipple
    double *sineTable;          // WARP_TABLESIZE, filled by img_PrepareRipple
    double wavelength;
    double amplitude;           // the current amplitude
    double amplitudeStep;       // gained per step of a transition
    int32_t halfSteps;          // N: a transition runs steps 0 ... 2N
    int32_t width;
    int32_t height;
    int32_t pixelFormat;
    int32_t fadeOut;            // alpha mode: the alpha falls over the steps instead of rising
    const uint8_t *alphaSource; // alpha read in alpha mode; set selects alpha mode
    int32_t alphaSourceStride;  // also the stride of the plane copy in colour mode
    uint8_t *planeOut;          // alpha channel or pen plane written, or NULL
    int32_t planeOutStride;
    int32_t centreX;
    int32_t centreY;
    const uint32_t *distanceCursor;
    int32_t radius;             // the larger of centreX and centreY
    int32_t sourceX;            // the last displacement worked out
    int32_t sourceY;
    int32_t phase;              // radians, for the still ripple (step -1)
    const uint8_t *maskSource;  // NULL: a copy of maskOut is read
    int32_t maskSourceStride;
    uint8_t *maskOut;
    int32_t maskOutStride;
    const uint32_t *sourcePalette;  // 256 ARGB colours for a pen source, or NULL
    const uint32_t *oldPalette;     // the same for a pen old picture
};

// One swirl; every field means what the ripple's field of that name means.
struct SwirlContext {
    const uint8_t *source;
    const uint8_t *oldImage;
    uint8_t *destination;
    int32_t sourceStride;
    int32_t oldStride;
    int32_t sourceBytesPerPixel;  // as the source's access reports it; not read by the renderer
    int32_t oldIsPens;
    int32_t destinationStride;
    double *sineTable;
    double *cosineTable;
    int32_t pixelFormat;
    int32_t width;
    int32_t height;
    int32_t fadeOut;
    const uint8_t *alphaSource;
    int32_t alphaSourceStride;
    uint8_t *planeOut;
    int32_t planeOutStride;
    const uint8_t *maskSource;
    int32_t maskSourceStride;
    uint8_t *maskOut;
    int32_t maskOutStride;
    const uint32_t *sourcePalette;
    const uint32_t *oldPalette;
};

// The sine table and the distance of every pixel from the centre.
void img_PrepareRipple(RippleContext *context);
// Step -1 renders the still ripple of the context's phase; steps 0 ... 2N a transition step.
// 0, or ERR_MEM when the working copies cannot be had (then nothing is drawn).
int32_t img_RenderRipple(RippleContext *context, int32_t step);
// The sine and cosine tables.
void img_PrepareSwirl(SwirlContext *context);
// A transition step of 0 ... 720, or for a still swirl the angle in degrees (-359 ... 359).
// 0 or ERR_MEM, as for the ripple.
int32_t img_RenderSwirl(SwirlContext *context, int32_t step);

// The convolution engine: Gaussian-based blur, sharpen, edge and emboss kernels over 32-bit pixels
// and 8-bit planes, in place, and the soft masks behind shadows and borders that are made with it.
//
// Every pass reads a padded copy of the image (the edge pixels repeated outward, so the inner
// loops test no bounds), sums in doubles and writes back clamped, truncated bytes. Only pixels of
// 4 bytes are filtered; their written words carry the colour channels and an alpha byte of 0.
#pragma once

#include <cstdint>

#include "gfx/gfx_types.h"

// The four kernels, by the letters the callers pass.
enum ConvolutionKind : int32_t {
    CONVOLVE_BLUR = 'b',     // 98: separable, a row pass then a column pass
    CONVOLVE_EMBOSS = 'e',   // 101
    CONVOLVE_EDGE = 'g',     // 103
    CONVOLVE_SHARPEN = 's',  // 115
};

// One filter run on locked memory. Either pointer may be NULL; pixels of other than 4 bytes are
// left alone. Pixel (x, y) lies at pixels + (y * pixelsPerRow + x) * bytesPerPixel.
struct ConvolutionJob {
    uint8_t *pixels;
    int32_t width;
    int32_t height;
    int32_t pixelsPerRow;
    int32_t format;           // a PixelFormat of 10-13
    int32_t bytesPerPixel;
    uint8_t *plane;
    int32_t planeBytesPerRow;
    double radius;
    double sigma;
    int32_t kind;             // a ConvolutionKind; any other value does nothing
};

// Filters the pixels (through the given access when they are locked already, else locked here
// for writing) and the 8-bit plane (locked here) over width x height, in place; both are cut to
// the bitmaps' own sizes. A negative radius counts as 0, and a radius of 0 filters with sigma 1.
// 0, ERR_LOCKBMAP with nothing left locked, or ERR_MEM when a kernel or work buffer could not be
// had (the image then keeps what the passes before produced).
int32_t gfx_ConvolveBitmap(int32_t kind, EngineBitmap *pixels, EngineBitmap *plane, int32_t width, int32_t height,
                           PixelAccess *access, double radius, double sigma);
// The engine behind it: 0, or ERR_MEM as above. Blur with |sigma| <= 1e-10 does nothing, and so
// do the other kinds when their width exceeds the image's width or height.
int32_t gfx_RunConvolution(const ConvolutionJob *job);

// Kernel widths: 2 * ceil(radius) + 1 for a radius above 0, else the width at which the
// Gaussian's edge weight stops counting (1-D: 255 t truncated below 1; 2-D: t below 1/255).
// The 1-D rule gives 1 for |sigma| <= 1e-10. Sigma counts by its absolute value.
int32_t gfx_GaussWidth1D(double radius, double sigma);
int32_t gfx_GaussWidth2D(double radius, double sigma);

// The kernel a run uses, as os_Alloc memory the caller frees, with its width: width doubles for
// blur (normalised by their sum), width x width row by row for the others. NULL when out of
// memory, and for a blur with |sigma| <= 1e-10 (width 0).
double *gfx_MakeConvolutionKernel(int32_t kind, double radius, double sigma, int32_t *width);

// For tests and benchmarks: with on set the filters run their baseline loops even where the
// processor has wider ones (the results are the same).
void gfx_ConvolvePlainLoops(uint32_t on);

// The work buffers: the image at (kernelWidth / 2, kernelWidth / 2) of (height + kernelWidth)
// rows of (width + kernelWidth) pixels or bytes, rows rounded up to a multiple of 4, with every
// pixel outside the image repeating the nearest edge pixel. Into the given buffer, or a new one
// (os_Alloc; NULL when it cannot be had); *rowLength receives the row length in pixels or bytes.
uint32_t *gfx_PadPixelEdges(const uint32_t *pixels, int32_t width, int32_t height, int32_t pixelsPerRow,
                            int32_t kernelWidth, uint32_t *buffer, int32_t *rowLength);
uint8_t *gfx_PadPlaneEdges(const uint8_t *plane, int32_t width, int32_t height, int32_t bytesPerRow,
                           int32_t kernelWidth, uint8_t *buffer, int32_t *rowLength);

// A new, blurred 8-bit plane of (width + 2p) x (height + 2p), p = the radius truncated, holding
// the shape at (p, p) drawn with the value: from the pen plane where its pens differ from the
// transparent pen (when no mask is given; a pen outside 0-255 makes every pixel count), else
// from the alpha plane's non-zero bytes, else from the mask's set bits, else the whole rectangle;
// the sources are read from (sx, sy). With harden every non-zero byte then becomes 255 and, with
// secondPass and the alpha plane as the source, the plane is blurred again with radius / 2 and
// sigma radius / 6. The caller frees it with gfx_FreeAlpha; NULL when anything failed.
EngineBitmap *gfx_BuildSoftMask(EngineBitmap *alpha, EngineBitmap *mask, EngineBitmap *pens, int32_t transparentPen,
                                int32_t sx, int32_t sy, int32_t width, int32_t height, int32_t value,
                                uint32_t harden, uint32_t secondPass, double radius, double sigma);

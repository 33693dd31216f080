// Affine transforms of image sets by a 2 x 2 matrix (m0, m1, m2, m3: x' = m0 x + m2 y,
// y' = m1 x + m3 y): exact full, half and quarter turns by copying, everything else through a span
// rasteriser with nearest or bilinear sampling; and where a transformed image lands and how large
// it is, so that callers place it before it is made. gfx_ScaleOrTransform is the one entry that
// styled drawing, clip regions, brushes and text use: pure scales go to the scaler, the identity
// to the copier.
#pragma once

#include <cstdint>

#include "gfx/gfx_types.h"

struct DisplayRecord;
struct ImageHandle;
struct VMState;

// The record of the two inner loops. Pointers and numbers are pointer-sized words; absent ones 0.
struct TransformJob {
    const uint8_t *pixelSource;       // first pixel of the source rectangle (row and column applied)
    uint8_t *pixelDestination;        // first pixel of the result
    const uint8_t *maskSource;        // the source mask's row sourceY; the column comes from sourceX
    uint8_t *maskDestination;         // first row of the result's mask; NULL: the result has none
    const uint8_t *planeSource;       // first byte of the source plane, row and column applied
    uint8_t *planeDestination;        // first byte of the result's plane
    intptr_t sourceX, sourceY;        // origin of the source rectangle
    intptr_t sourceWidth, sourceHeight;
    intptr_t sourcePerRow;            // source pixels per row
    intptr_t outputWidth, outputHeight;
    intptr_t destinationPerRow;       // result pixels per row
    intptr_t maskSourceBytesPerRow, maskDestinationBytesPerRow;
    intptr_t planeSourceBytesPerRow, planeDestinationBytesPerRow;
    const double *forward;            // m0, m1, m2, m3, tx, ty: x' = m0 x + m2 y + tx, y' = m1 x + m3 y + ty
    intptr_t smooth;                  // bilinear sampling
    intptr_t format;                  // PixelFormat of the pixels
    intptr_t bytesPerPixel;
    intptr_t rightAngle;              // 0 none; 1 or 2 a quarter turn
};

// The raster a width x height image needs under the matrix: the truncated corners (0, 0), (w, 0),
// (w, h), (0, h) mapped, ceil(extent + 1) each way. The minimum corner and the four mapped corners
// (eight doubles) on request (NULL: not wanted). A matrix that is not a number gives 0 x 0.
void gfx_TransformedSize(const double *matrix, double width, double height, int32_t *outWidth, int32_t *outHeight,
                         double *outMinX, double *outMinY, double *outCorners);
// The same with the shortcuts of pure scales: the unchanged size for the identity, the current
// display's scaled size for its own size at its own layer-scaling factors, else ceil(w m0) x
// ceil(h m3), each at least 1, with the corners of that rectangle.
void gfx_TransformOutputSize(const double *matrix, int32_t width, int32_t height, int32_t *outWidth,
                             int32_t *outHeight, double *outCorners);
// Classifies a matrix that is bitwise equal to one made by gfx_MakeTransformMatrix at scale 1
// for 360 (full turn), 180 or -180 (half turn), 90 or -270 (quarter code 1), 270 or -90 (quarter
// code 2). At most one output is set; 0 when one was, else 1.
int32_t gfx_DetectRightAngle(const double *matrix, int32_t *fullTurn, int32_t *halfTurn, int32_t *quarterCode);
// Where the transformed image lands (the box origin of gfx_TransformedBounds for the first eight
// arguments, the matrix and the anchor's two fractions) and its size: unchanged for full and half
// turns, exchanged for quarter turns, else gfx_TransformOutputSize, each at least 1. The corners
// may be NULL.
void gfx_TransformPlacement(int32_t baseX, int32_t baseY, int32_t x, int32_t y, int32_t width, int32_t height,
                            int32_t anchorWidth, int32_t anchorHeight, const double *anchor, const double *matrix,
                            int32_t *outX, int32_t *outY, int32_t *outWidth, int32_t *outHeight, double *outCorners);

// Transforms the source rectangle of a set (any slot NULL) into new bitmaps. A result keeps one
// plane: the alpha channel, else the pen plane; a set with both keeps both, the pens sampled
// nearest. A set without a plane gets a mask of where the image lies. Uncovered plane bytes hold
// the fill value (0 for a fill of 0 or -1, and for an alpha channel without pixels). Pens are
// never interpolated. A real video source goes to the adapter when it transforms (capability
// 16). 0, ERR_BITMAP, ERR_ALLOCMASK, ERR_ALLOCALPHA, ERR_ALLOCCHUNKY, ERR_LOCKBMAP, ERR_MEM,
// ERR_WRONGUSAGE (a rectangle outside its bitmap) or an error of the video read-back, the copy or
// the flip, with nothing made left behind and no output written. Outputs may be NULL.
int32_t gfx_TransformBitmapSet(EngineBitmap *pixels, EngineBitmap *mask, EngineBitmap *alpha, EngineBitmap *pens,
                               int32_t sx, int32_t sy, int32_t sourceWidth, int32_t sourceHeight,
                               const double *matrix, uint32_t smooth, int32_t fill, DisplayRecord *display,
                               EngineBitmap **outPixels, EngineBitmap **outMask, EngineBitmap **outAlpha,
                               EngineBitmap **outPens, int32_t *outWidth, int32_t *outHeight);

// The loops: a quarter turn by copying (4-byte pixels only; mask bits are only set), and the span
// rasteriser (pixels written only inside the spans).
void gfx_RotateRightAngle(TransformJob *job);
void gfx_TransformSpans(TransformJob *job);

// Modes of gfx_ScaleOrTransform.
enum ScaleOrTransformMode : int32_t {
    XFORM_BITMAPS = 0,  // the given set resized or transformed
    XFORM_VECTOR = 1,   // the vector image rendered afresh at the matrix
};

// Resizes or transforms an image for drawing at position x, y (width x height, the anchor two
// fractions of that size). The placement and size always go to outX, outY (always written) and
// outWidth, outHeight (on success). Mode 0: the source rectangle at sx, sy copied (identity),
// scaled (pure scales) or transformed; mode 1: the vector image rendered through its loader; any
// other mode only places. The errors of whichever routine did the work.
int32_t gfx_ScaleOrTransform(VMState *vm, int32_t mode, ImageHandle *vectorImage, EngineBitmap *pixels,
                             EngineBitmap *mask, EngineBitmap *alpha, EngineBitmap *pens, int32_t sx, int32_t sy,
                             int32_t x, int32_t y, int32_t width, int32_t height, const double *anchor,
                             const double *matrix, uint32_t smooth, int32_t fill, DisplayRecord *display,
                             EngineBitmap **outPixels, EngineBitmap **outMask, EngineBitmap **outAlpha,
                             EngineBitmap **outPens, int32_t *outX, int32_t *outY, int32_t *outWidth,
                             int32_t *outHeight);

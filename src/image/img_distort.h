// The distortion engine: a brush's bitmaps bent through a barrel, polar, arc or perspective
// mapping into new bitmaps of the size the mapping asks. It works backwards: every output pixel is
// mapped to the source point that lands there, and the source is sampled at that point, by the
// nearest pixel or by an elliptical weighted average that follows the local stretch.
#pragma once

#include <cstdint>

#include "gfx/gfx_types.h"

enum DistortMethod : int32_t {
    DISTORT_PERSPECTIVE = 4,
    DISTORT_ARC = 9,
    DISTORT_POLAR = 10,
    DISTORT_BARREL = 12,
};

// The source (any slot NULL, width x height) mapped by the method's count values, sampled
// smoothly when smooth is set; fill (-1 none) is the byte a new plane starts with. On success
// every given output receives its new bitmap (NULL for a kind not made) or the new size; the
// inputs are never touched. 0 or an error code.
int32_t img_DistortImage(EngineBitmap *pixels, EngineBitmap *mask, EngineBitmap *alpha, EngineBitmap *pens,
                         int32_t width, int32_t height, int32_t method, int32_t count, const double *values,
                         uint32_t smooth, int32_t fill, EngineBitmap **outPixels, EngineBitmap **outMask,
                         EngineBitmap **outAlpha, EngineBitmap **outPens, int32_t *outWidth, int32_t *outHeight);

// ---------------------------------------------------------------------------------------------
// The pieces of the engine, for the driver and for the tests that check them one by one.

struct DistortImageDesc {
    int32_t width, height;
    uint8_t *pixels;        // the first pixel of the locked bitmap
    int32_t pixelsPerRow;
};

constexpr int32_t DISTORT_MAXCOEFFICIENTS = 10;

// The working record of one distortion, zeroed before use.
struct DistortContext {
    int32_t method;
    uint32_t count;
    const double *values;
    DistortImageDesc *source;
    DistortImageDesc *output;
    double coefficients[DISTORT_MAXCOEFFICIENTS];  // filled by set-up
    int32_t outWidth, outHeight;
    int32_t offsetX, offsetY;  // where output pixel (0, 0) lies on the destination plane
    int32_t smooth;
    int32_t error;             // 0, or the code that ended the run
    uint8_t *sourceMask, *outMask, *sourcePlane, *outPlane;
    int32_t sourceMaskBytesPerRow, outMaskBytesPerRow, sourcePlaneBytesPerRow, outPlaneBytesPerRow;
    int32_t bytesPerPixel;     // of the source pixels; 0 without a pixel bitmap
    int32_t format;            // their PixelFormat
    int32_t outFormat;         // the output pixels' PixelFormat (equal to format unless a back end differs)
};

// Checks the values, fills the coefficients, the output size and its offsets; on failure sets
// the error (ERR_WRONGUSAGE, ERR_MEM).
void img_DistortSetup(DistortContext *context);

// What the inverse mapping gives for one output pixel: the source point, its four partial
// derivatives (ds.x/dd.x, ds.x/dd.y, ds.y/dd.x, ds.y/dd.y) and whether the pixel is valid.
struct DistortPoint {
    double sx, sy;
    double dux, duy, dvx, dvy;
    bool valid;
};
// Output pixel (i, j) of a context that set-up filled.
DistortPoint img_DistortMapPixel(const DistortContext *context, int32_t i, int32_t j);

// rows pointers to columns zero-filled doubles, or NULL with nothing left allocated.
double **img_AllocMatrix(int32_t rows, int32_t columns);
void img_FreeMatrix(double **matrix, int32_t rows);
// One equation added to the normal equations of a least-squares fit.
void img_LeastSquaresAddTerms(double **matrix, double **vectors, const double *terms, const double *results,
                              int32_t size, int32_t vectorCount);
// Solves in place (the solutions replace the vectors); 1, or 0 for a singular matrix.
int32_t img_GaussJordan(double **matrix, double **vectors, int32_t size, int32_t vectorCount);
// The eight coefficients of the inverse of a perspective mapping.
void img_InvertPerspective(const double *c, double *inverse);

// The smooth sampler's state.
struct EwaFilter {
    const DistortImageDesc *source;
    int32_t area;                    // W x H
    int32_t limitReached, interpolate;
    double a, b, c;                  // the ellipse, scaled to the weight table
    double rowReach, columnReach, rowHalfWidth, slope;
    double weights[1024];            // 2^(-q/256)
};
void img_InitEwaFilter(EwaFilter *filter, const DistortImageDesc *source);
void img_ScaleEwaFilter(EwaFilter *filter, double dux, double duy, double dvx, double dvy);

// The source planes a sample reads.
struct DistortViews {
    const uint8_t *pixels;
    int32_t pixelsPerRow;
    int32_t bytesPerPixel, format;
    const uint8_t *mask;
    int32_t maskBytesPerRow;
    const uint8_t *plane;
    int32_t planeBytesPerRow;
    int32_t width, height;
};
// Red, green, blue and alpha at the point (u, v) of the source, pixel centres at whole numbers.
void img_SampleBilinear(const DistortViews *views, double out[4], double u, double v);
// The elliptical weighted average at (u, v); false when the point lies beyond the filter's reach
// (an empty pixel).
bool img_SampleEwa(const DistortViews *views, const EwaFilter *filter, double out[4], double u, double v);

// Fills the locked outputs of a context; on failure sets its error.
void img_DistortResample(DistortContext *context);

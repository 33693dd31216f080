// The one entry through which drawing code resizes or transforms an image: the identity copies,
// pure scales go to the scaler, every other matrix to the transformer, and vector images are
// rendered afresh at the matrix.
#include "gfx/gfx_bitmap.h"
#include "gfx/gfx_copy.h"
#include "gfx/gfx_geometry.h"
#include "gfx/transform/gfx_scale.h"
#include "gfx/transform/gfx_transform.h"
#include "image/img.h"

// Works out where the transformed image lands, then picks the cheapest way to make it: copy,
// scale, general transform or a fresh vector rendering. The position is handed out before the work
// starts, so it is set even when that work fails, while the size is written on success alone. A
// mode that is neither of the two known ones makes no image and still reports the placement.
int32_t gfx_ScaleOrTransform(VMState *vm, int32_t mode, ImageHandle *vectorImage, EngineBitmap *pixels,
                             EngineBitmap *mask, EngineBitmap *alpha, EngineBitmap *pens, int32_t sx, int32_t sy,
                             int32_t x, int32_t y, int32_t width, int32_t height, const double *anchor,
                             const double *m, uint32_t smooth, int32_t fill, DisplayRecord *display,
                             EngineBitmap **outPixels, EngineBitmap **outMask, EngineBitmap **outAlpha,
                             EngineBitmap **outPens, int32_t *outX, int32_t *outY, int32_t *outWidth,
                             int32_t *outHeight)
{
    int32_t px = 0, py = 0, pw = 0, ph = 0;
    gfx_TransformPlacement(x, y, 0, 0, width, height, width, height, anchor, m, &px, &py, &pw, &ph, nullptr);
    if (outX)
        *outX = px;
    if (outY)
        *outY = py;
    const bool identity = m[0] == 1.0 && m[1] == 0.0 && m[2] == 0.0 && m[3] == 1.0;
    // Negative factors are mirrors and go to the transformer. The identity passes this test too,
    // so it has to be tested first.
    const bool pureScale = m[1] == 0.0 && m[2] == 0.0 && m[0] >= 0.0 && m[3] >= 0.0;
    int32_t rc = 0;
    auto copy = [&] {
        return gfx_CopyBitmapSet(pixels, mask, alpha, pens, nullptr, sx, sy, width, height, 0, 0, nullptr, nullptr,
                                 outPixels, outMask, outAlpha, outPens, nullptr);
    };
    if (mode == XFORM_BITMAPS) {
        if (identity)
            rc = copy();
        else if (pureScale)
            rc = gfx_ScaleBitmapSet(pixels, mask, alpha, pens, sx, sy, nullptr, nullptr, width, height, pw, ph, smooth,
                                    display, outPixels, outMask, outAlpha, outPens);
        else
            rc = gfx_TransformBitmapSet(pixels, mask, alpha, pens, sx, sy, width, height, m, smooth, fill, display,
                                        outPixels, outMask, outAlpha, outPens, nullptr, nullptr);
    } else if (mode == XFORM_VECTOR) {
        // A vector image that already has bitmaps can be copied at the identity; without them it
        // must be rendered even then.
        if (identity && (pixels || pens)) {
            rc = copy();
        } else {
            // The bounds are taken around 0, 0, and their negated corner shifts the drawing into
            // the output. If a turn puts the left edge at -4, an offset of 4 brings it back to
            // column 0.
            int32_t ox = 0, oy = 0;
            gfx_TransformedBounds(0, 0, 0, 0, width, height, width, height, m, &ox, &oy, nullptr, nullptr, 0, 0);
            rc = img_RenderVectorImage(vm, vectorImage, m, -double(ox), -double(oy), pw, ph, nullptr, nullptr,
                                       outPixels, outMask, outAlpha, outPens, nullptr);
        }
    }
    if (rc)
        return rc;
    if (outWidth)
        *outWidth = pw;
    if (outHeight)
        *outHeight = ph;
    return 0;
}

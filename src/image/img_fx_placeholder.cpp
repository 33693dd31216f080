// The image effects that are not built yet: each leaves its picture as it is.
#include "image/img_fx.h"

// Stands in for the picture effects: each function here ignores its arguments and returns 0, the
// same code as success, so a caller gets back unchanged pixels, mask and plane and cannot tell
// from the result that nothing was done; null bitmaps and zero sizes are accepted too.
int32_t img_InvertImage(EngineBitmap *, int32_t, int32_t, PixelAccess *)
{
    return 0;
}

int32_t img_MonochromeImage(EngineBitmap *, int32_t, int32_t, int32_t)
{
    return 0;
}

int32_t img_SepiaToneImage(EngineBitmap *, int32_t, int32_t, int32_t)
{
    return 0;
}

int32_t img_CharcoalImage(EngineBitmap *, EngineBitmap *, int32_t, int32_t, double, double)
{
    return 0;
}

int32_t img_OilPaintImage(EngineBitmap *, int32_t, int32_t, double)
{
    return 0;
}

int32_t img_PixelateImage(EngineBitmap *, EngineBitmap *, EngineBitmap *, int32_t, int32_t, int32_t)
{
    return 0;
}

int32_t img_WaterRippleImage(EngineBitmap *, EngineBitmap *, EngineBitmap *, int32_t, int32_t, int32_t, int32_t,
                             int32_t, double, double)
{
    return 0;
}

int32_t img_SwirlImage(EngineBitmap *, EngineBitmap *, EngineBitmap *, int32_t, int32_t, int32_t)
{
    return 0;
}

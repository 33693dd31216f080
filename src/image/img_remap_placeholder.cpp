// The remapper while the images subsystem is not built: nothing is mapped and the destination
// pens stay as they are. The issue that builds palette remapping replaces this file.
#include "image/img_remap.h"

int32_t img_RemapToPalette(const uint8_t *, const uint32_t *, int32_t, int32_t, int32_t, int32_t, int32_t, uint8_t *,
                           int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, uint32_t *, int32_t, EngineBitmap *,
                           EngineBitmap *, int32_t *, int32_t, uint32_t, int32_t *transparentPenOut, int32_t)
{
    if (transparentPenOut)
        *transparentPenOut = -1;
    return 1;
}
